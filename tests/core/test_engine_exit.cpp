// A program whose engine was started ends cleanly when main returns: the analysis
// thread is stopped before the static objects it reads are destroyed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "platform/fake_audio.h"

namespace {

TEST(EngineExitDeathTest, ProcessEndsWithStatusZeroAfterInit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static CFakeAudioBackend fake;
            SetAudioBackend(&fake);
            static CFakeHost host;
            theEngine.Init(&host);
            theEngine.StartCapture();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
