// The mixer clock: frame timestamps, nominal periods and the drift correction.
#include "audio/audio_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// 2048 bytes are 1024 mono 16-bit samples, or 1024 / 44100 s. The duration is not a whole number
// of milliseconds, which is what exercises the rounding in the tests below.
const double k44100x2048 = 2048 * 1000.0 / (44100 * 1 * 16 * 0.125);  // 23.219954648526077 ms

TEST(AudioClockTest, NominalPeriodsSpreadAFractionalDuration) {
    std::vector<uint32_t> periods;
    for (uint64_t n = 0; n < 10; n++) {
        periods.push_back(tavo::AudioClockNominalPeriod(n, k44100x2048));
    }
    // The expected values are differences of truncated multiples. Frame 4 runs from 92 (4 x 23.22
    // = 92.88) to 116 (5 x 23.22 = 116.10) and so gets 24, while its neighbours get 23.
    EXPECT_EQ(periods, (std::vector<uint32_t>{23, 23, 23, 23, 24, 23, 23, 23, 23, 24}));

    // Over a long run the periods add up to the ideal clock, and each is 20 for 20 ms frames.
    uint64_t sum = 0;
    for (uint64_t n = 0; n < 100000; n++) {
        sum += tavo::AudioClockNominalPeriod(n, k44100x2048);
        ASSERT_EQ(tavo::AudioClockNominalPeriod(n, 20.0), 20u);
    }
    // Differences of truncated multiples telescope, so the sum is exactly the truncated total,
    // 2321995, with no rounding error piling up.
    EXPECT_EQ(sum, static_cast<uint64_t>(100000 * k44100x2048));
}

TEST(AudioClockTest, FrameTimestampsAreStartPlusTruncatedMultiples) {
    struct Row {
        uint64_t start;
        uint64_t frame;
        double duration;
        uint64_t ts;
    };
    // The product is truncated before the start is added: 4 x 23.22 = 92.88 gives 5092. The last
    // row would expose an accumulated rounding error after a million frames.
    const Row rows[] = {
        {5000, 0, 20.0, 5000},
        {5000, 1, 20.0, 5020},
        {5000, 4, k44100x2048, 5092},
        {5000, 5, k44100x2048, 5116},
        {1, 1000000, k44100x2048, 23219955},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(tavo::AudioClockFrameTs(r.start, r.frame, r.duration), r.ts) << "frame " << r.frame;
    }
}

TEST(AudioClockTest, PeriodIsSteeredByLeadOrLag) {
    struct Row {
        const char *name;
        uint64_t frameCount;
        uint64_t now;  // clock start is 10000, 20 ms frames
        uint32_t period;
    };
    // Each whole frame of lead or lag moves the period by 2 ms, up to four frames. At 10260, 13
    // frames are due and 10 are done, so the lead is -3 and the period 20 - 6 = 14.
    const Row rows[] = {
        {"on time", 10, 10200, 20},
        {"on time, late within the frame", 10, 10219, 20},
        {"1 behind", 10, 10220, 18},
        {"3 behind", 10, 10260, 14},
        {"4 behind", 10, 10280, 12},
        {"6 behind is capped", 10, 10320, 12},
        {"2 ahead", 10, 10160, 24},
        {"4 ahead", 10, 10120, 28},
        {"9 ahead is capped", 10, 10020, 28},
        {"clock not later than start counts as nothing elapsed", 3, 9000, 26},
        {"first frame at start", 0, 10000, 20},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(tavo::AudioClockPeriod(r.frameCount, 10000, r.now, 20.0), r.period) << r.name;
    }
}

TEST(AudioClockTest, LeadAndCorrectionAreSeparatelyExplicit) {
    EXPECT_EQ(tavo::AudioClockLead(10, 10000, 10260, 20.0), -3);
    EXPECT_EQ(tavo::AudioClockLead(10, 10000, 10160, 20.0), 2);
    EXPECT_EQ(tavo::AudioClockLead(7, 10000, 10000, 20.0), 7);

    struct Row {
        uint32_t nominal;
        int64_t lead;
        uint32_t period;
    };
    // The correction stops at 8 ms either way, so 24 with a lead of 5 gives 32, not 34.
    const Row rows[] = {
        {23, 0, 23},
        {23, 1, 25},
        {23, -1, 21},
        {24, 5, 32},
        {24, -5, 16},
        {24, -1000000, 16},
        // Short frames: the correction can bring the period below zero; it stays 0.
        {5, -4, 0},
        {7, -4, 0},
        {8, -4, 0},
        {9, -4, 1},
        {2, -1, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(tavo::AudioClockCorrectPeriod(r.nominal, r.lead), r.period)
            << "nominal " << r.nominal << " lead " << r.lead;
    }
}

}  // namespace
