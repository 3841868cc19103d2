// The media layer's timing rules on their own: the reconnection back-off, a stream's time line
// (units, the input's first timestamp, jumps), the live edge and the output's timestamps.
#include "media_timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(MediaBackoffTest, GrowsToItsCapAndStartsAgainAfterAGoodConnection) {
    MediaBackoff backoff(kReconnectFirst, kReconnectLongest);
    const std::vector<milliseconds> failing = {milliseconds(250), milliseconds(500), milliseconds(500),
                                               milliseconds(500)};
    for (size_t i = 0; i < failing.size(); ++i) {
        EXPECT_EQ(backoff.Next().count(), failing[i].count()) << "attempt " << i;
    }
    backoff.Reset();  // a connection held
    EXPECT_EQ(backoff.Next().count(), 250);
    EXPECT_EQ(backoff.Next().count(), 500);
    // Tried at least twice a second, at most 240 times a minute.
    EXPECT_LE(kReconnectLongest.count(), 500);
    EXPECT_GE(kReconnectFirst.count(), 250);

    MediaBackoff longer(milliseconds(100), milliseconds(1000));
    const int64_t expected[] = {100, 200, 400, 800, 1000, 1000};
    for (int64_t e : expected) {
        EXPECT_EQ(longer.Next().count(), e);
    }
}

// Timestamps in the units of their stream's time base, from the input's first timestamp.
TEST(MediaStreamTimeTest, PlacesTimestampsInSecondsFromTheInputsStart) {
    const struct {
        int num, den;
        double origin;
        int64_t pts;
        double seconds;
    } cases[] = {
        {1, 90000, 0, 90000, 1.0},         // MPEG-TS
        {1, 90000, 1.4, 126000, 0.0},      // a TS file's first timestamp is its start
        {1, 90000, 1.4, 129000, 1 / 30.},  // one picture later
        {1, 1000, 0, 40, 0.040},           // FLV
        {1, 48000, 0, 1024, 1024 / 48000.},
        {1001, 30000, 0, 3, 0.1001},   // a frame rate as time base
        {1, 90000, 1.0, 81000, -0.1},  // audio that starts before the video: before the start
    };
    for (const auto &c : cases) {
        MediaStreamTime line;
        line.Start(c.num, c.den, c.origin, 0.25);
        const MediaStreamTime::Placed placed = line.Place(c.pts, 0);
        EXPECT_NEAR(placed.seconds, c.seconds, 1e-9) << c.num << "/" << c.den << " pts " << c.pts;
        EXPECT_FALSE(placed.jumped);
    }
}

// Pictures at 30 fps in 1/90000 with a jump at picture 90 (3 s): the line goes on one picture
// after the last, whichever way and however far the timestamps jumped; a gap within the limit
// is kept as it is.
TEST(MediaStreamTimeTest, MendsJumpsEitherWayAndKeepsSmallGaps) {
    const struct {
        const char *what;
        int64_t jumpTo;  // pts of picture 90
        bool jumped;
        double at90;  // its place on the line
    } cases[] = {
        {"files joined: back to the start", 0, true, 3.0},
        {"an hour forward", 3003 * 90000LL + 3600 * 90000LL, true, 3.0},
        {"a hair back, within the limit", 89 * 3000 + 1500, false, 89.5 / 30},
        {"a few pictures missing, within the limit", 95 * 3000, false, 95.0 / 30},
        {"a second forward", 90 * 3000 + 90000, true, 3.0},
    };
    for (const auto &c : cases) {
        MediaStreamTime line;
        line.Start(1, 90000, 0, 0.25);
        for (int n = 0; n < 90; ++n) {
            ASSERT_FALSE(line.Place(n * 3000, 3000).jumped) << c.what << " " << n;
        }
        const MediaStreamTime::Placed placed = line.Place(c.jumpTo, 3000);
        EXPECT_EQ(placed.jumped, c.jumped) << c.what;
        EXPECT_NEAR(placed.seconds, c.at90, 1e-6) << c.what;
        // The pictures after it keep their spacing from there on, without another jump.
        const MediaStreamTime::Placed next = line.Place(c.jumpTo + 3000, 3000);
        EXPECT_FALSE(next.jumped) << c.what;
        EXPECT_NEAR(next.seconds, c.at90 + 1 / 30., 1e-6) << c.what;
    }
}

TEST(MediaStreamTimeTest, ALoopGoesOnWithoutAJumpAndMissingTimestampsFollowTheLast) {
    MediaStreamTime line;
    line.Start(1, 1000, 0, 0.25);
    for (int n = 0; n < 10; ++n) {
        line.Place(n * 40, 40);
    }
    line.Continue();  // rewound
    const MediaStreamTime::Placed looped = line.Place(0, 40);
    EXPECT_FALSE(looped.jumped);
    EXPECT_NEAR(looped.seconds, 0.4, 1e-9);
    EXPECT_NEAR(line.Place(INT64_MIN, 0).seconds, 0.44, 1e-9);
    // Without a duration, the last spacing is assumed for what comes next.
    EXPECT_NEAR(line.next(), 0.48, 1e-9);
}

// A stream at its own pace over a 20 ms network path, with one picture in five 12 ms late: the edge is
// the earliest arrival, the hold what nine in ten arrivals need, and a picture older than the
// budget is too old.
TEST(MediaLiveEdgeTest, DueAtTheEdgePlusTheHoldAndTooOldPastTheBudget) {
    MediaLiveEdge edge(0.2, 3.0, 1.0);
    EXPECT_FALSE(edge.known());
    const double start = 1000;
    // A burst at connect: two seconds of pictures arrive at once, then the stream at its pace.
    for (int n = 0; n < 60; ++n) {
        edge.Arrived(n / 30.0, start);
    }
    EXPECT_TRUE(edge.known());
    EXPECT_NEAR(edge.Due(59 / 30.0), start, 1e-9);  // the newest of the burst is due at once
    EXPECT_TRUE(edge.TooOld(0, start));             // the oldest is 2 s old: dropped
    EXPECT_FALSE(edge.TooOld(55 / 30.0, start));
    EXPECT_DOUBLE_EQ(edge.hold(), 0);  // the burst is no jitter
    for (int n = 60; n < 150; ++n) {
        const double jitter = n % 5 == 0 ? 0.012 : 0.0;
        edge.Arrived(n / 30.0, start + (n - 59) / 30.0 + jitter);
    }
    EXPECT_NEAR(edge.hold(), 0.012, 1e-9) << "one in five came 12 ms late";
    const double now = start + (149 - 59) / 30.0;
    EXPECT_NEAR(edge.Due(149 / 30.0), now + 0.012, 1e-9);
    EXPECT_FALSE(edge.TooOld(149 / 30.0 - 0.19, now));
    EXPECT_TRUE(edge.TooOld(149 / 30.0 - 0.21, now));
    // The hold moves at most kHoldSlew per second, and never takes more than half the budget.
    for (int n = 150; n < 160; ++n) {
        edge.Arrived(n / 30.0, start + (n - 59) / 30.0 + 0.5);
    }
    EXPECT_LE(edge.hold(), 0.012 + MediaLiveEdge::kHoldSlew * 10 / 30 + 1e-9);
    for (int n = 160; n < 210; ++n) {
        edge.Arrived(n / 30.0, start + (n - 59) / 30.0 + 0.5);
    }
    EXPECT_NEAR(edge.hold(), 0.1, 1e-9);
    // A new connection starts a new line.
    edge.Reset();
    EXPECT_FALSE(edge.known());
    edge.Arrived(0, 5000);
    EXPECT_NEAR(edge.Due(0), 5000, 1e-9);
}

TEST(MediaTimingTest, OutputTimestampsAreRoundedToTheNearestUnit) {
    const struct {
        int64_t ms;
        int num, den;
        int64_t units;
    } cases[] =
        {
            {1000, 1, 48000, 48000}, {21, 1, 48000, 1008}, {-160, 1, 48000, -7680},
            {33, 1, 30, 1},  // 0.99 of a frame: the nearest frame, not the one before
            {16, 1, 30, 0},          {17, 1, 30, 1},       {-17, 1, 30, -1},
            {1, 1, 90000, 90},       {40, 1, 1000, 40},
        };
    for (const auto &c : cases) {
        EXPECT_EQ(Media_UnitsOfMs(c.ms, c.num, c.den), c.units) << c.ms << " ms in " << c.num << "/" << c.den;
    }
}

}  // namespace
