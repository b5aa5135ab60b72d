// The practice session: what the counter has gathered since the last start goes
// into the practice log as one session, and counting starts afresh.
#pragma once

#include <string>

#include "report/intonation_counter.h"
#include "report/intonation_log.h"

// The practice log of this user (one per process).
CIntonationLog& IntonationLog();
// Ends the counter's session into the log and starts a new one; returns what
// went wrong ("" when it was kept).
std::string EndIntonationSession(CIntonationCounter& counter, CIntonationLog& log);
// At exit: theIntonation's session into the log, a problem said on stderr.
void EndIntonationSessionAtExit();
