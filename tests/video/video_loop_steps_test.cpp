// The output clock's timestamp step, driven with explicit clock values.

#include <gtest/gtest.h>

#include <vector>

#include "video/video_loop_steps.h"

namespace {

struct Cycle {
    uint64_t now;
    uint64_t outTs;
    uint64_t lastCycleTs;
};

struct Case {
    const char *name;
    int32_t frameInterval;
    std::vector<Cycle> cycles;  // from a fresh object: outTs and lastCycleTs 0
};

TEST(OutputClock, SequencesFromAFreshObject) {
    const Case cases[] = {
        {"25 fps: first, on time, late beyond four thirds",
         40,
         {{1000, 1000, 1000}, {1041, 1040, 1041}, {1100, 1094, 1100}}},
        {"25 fps: exactly four thirds late is still on time",
         40,
         {{1000, 1000, 1000}, {1053, 1040, 1053}, {1107, 1106, 1107}}},
        {"30 fps: limit 44", 33, {{500, 500, 500}, {533, 533, 533}, {578, 577, 578}, {622, 611, 622}}},
        {"15 fps: limit 88", 66, {{10, 10, 10}, {80, 76, 80}, {169, 168, 169}, {400, 257, 400}}},
        {"a stall of a second moves outTs by four thirds only",
         40,
         {{1000, 1000, 1000}, {2000, 1053, 2000}, {2040, 2040, 2040}}},
        {"a cycle that comes early still steps one interval",
         40,
         {{1000, 1000, 1000}, {1010, 1040, 1010}, {1020, 1050, 1020}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tavo::OutputClock clock{c.frameInterval, 0, 0};
        for (const Cycle &cycle : c.cycles) {
            SCOPED_TRACE(cycle.now);
            tavo::StepOutputClock(&clock, cycle.now);
            EXPECT_EQ(clock.outTs, cycle.outTs);
            EXPECT_EQ(clock.lastCycleTs, cycle.lastCycleTs);
        }
    }
}

TEST(OutputClock, FirstCycleKeepsAnEarlierCycleClock) {
    // outTs 0 with a clock already taken (as after a frame that never went out): the first
    // stamp is now, and lastCycleTs keeps its value.
    tavo::OutputClock clock{40, 0, 900};
    tavo::StepOutputClock(&clock, 1000);
    EXPECT_EQ(clock.outTs, 1000u);
    EXPECT_EQ(clock.lastCycleTs, 900u);
    tavo::StepOutputClock(&clock, 1040);
    EXPECT_EQ(clock.outTs, 953u);  // 140 ms since 900 is beyond the limit 53
    EXPECT_EQ(clock.lastCycleTs, 1040u);
}

}  // namespace
