// The needle's arithmetic: a new note at once, easing within a note that
// settles within its time, and no undefined value from any input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notation/needle.h"

namespace {

TEST(Needle, JumpsToANewNoteAndSettlesWithinOne) {
    struct Case {
        const char* what;
        int nFrom;
        double dCents;
        bool bSameNote;
        double dSeconds;
        int nExpected;
    };
    const Case cases[] = {
        {"new note, however short the time", 250, -20.0, false, 0.001, -200},
        {"new note, no time at all", 250, -20.0, false, 0.0, -200},
        {"same note, no time: stays", 250, -20.0, true, 0.0, 250},
        {"same note, negative time: stays", 250, -20.0, true, -1.0, 250},
        {"same note, one track frame", 0, 20.0, true, 0.0116, 41},
        {"same note, a block's time", 0, 20.0, true, 0.186, 195},
        {"same note, the settling time: on the rounded value", 0, 20.04, true,
         NEEDLE_SETTLE_SECONDS, 200},
        {"a hundred cents within a cent in the settling time", 0, 100.0, true,
         NEEDLE_SETTLE_SECONDS, 998},
        {"NaN counts as 0", 80, std::numeric_limits<double>::quiet_NaN(), false, 0.0, 0},
        {"infinite counts as 0", 70, std::numeric_limits<double>::infinity(), false, 0.0, 0},
        {"absurd is limited", 0, 1e300, false, 0.0, 10000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeedleTenths(c.nFrom, c.dCents, c.dSeconds, c.bSameNote), c.nExpected) << c.what;
}

TEST(Needle, FollowsNotesAndRestsBetweenThem) {
    CNeedle needle;
    EXPECT_EQ(needle.Follow(true, 41, 5.0, 1.0), 50);  // the first reading is a new note
    EXPECT_EQ(needle.Follow(true, 48, -20.0, 1.01), -200);  // a crossing: no trace of +5
    const int nEased = needle.Follow(true, 48, -10.0, 1.02);
    EXPECT_GT(nEased, -200);
    EXPECT_LT(nEased, -100);
    EXPECT_EQ(needle.Follow(false, -1, 0.0, 1.03), 0);  // a rest: at the centre
    EXPECT_EQ(needle.Follow(true, 48, -10.0, 1.04), -100);  // after a rest the same note is new
}

}  // namespace
