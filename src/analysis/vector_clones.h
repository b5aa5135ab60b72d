// Hot loops of the analysis are built for the widest vector unit the processor
// has; the arithmetic is the same in every version (no fused multiply-add), so
// the results do not depend on it. ThreadSanitizer builds leave the clones out:
// their ifunc resolvers are instrumented and run from the loader before the
// sanitizer has started.
#pragma once

#ifdef SELVANE_NO_VECTOR_CLONES
#define SELVANE_VECTOR_CLONES
#else
#define SELVANE_VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
