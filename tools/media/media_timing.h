/*
 * The timing rules of the media layer, kept apart from libav so that each can be tested alone:
 * the back-off between reconnections, the time line of a stream's timestamps (their unit, the
 * input's first timestamp, jumps), the live edge of an input (when its data is due, what is
 * too old to show), and the timestamps an encoded output gives its frames.
 *
 * Threads: each record belongs to one thread (an input's reader, a feed, or an encoder); none
 * takes a lock.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_TIMING_H
#define TAVO_TOOLS_MEDIA_MEDIA_TIMING_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

// The waits between attempts to reconnect a live input or output: `first` after a failure,
// doubled after each further failure up to `longest`, and `first` again once a connection has
// been made.
class MediaBackoff {
  public:
    MediaBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : first_(first), longest_(longest), next_(first) {}
    // The wait before the next attempt; the one after it is longer.
    std::chrono::milliseconds Next();
    void Reset() { next_ = first_; }

  private:
    std::chrono::milliseconds first_, longest_, next_;
};

// Live inputs and outputs try again at least twice a second, so that they are back within a
// second of their server's return, and at most 240 times a minute.
constexpr std::chrono::milliseconds kReconnectFirst{250};
constexpr std::chrono::milliseconds kReconnectLongest{500};

// The time line of one stream of an input, in seconds: its timestamps (in units of the
// stream's time base `num`/`den`) minus the input's first timestamp `origin` (seconds), so that
// the streams of one input keep their relation. A timestamp that lands more than `jumpLimit`
// seconds away from where the stream was expected to go on, either way, is a discontinuity
// (files joined, a source restarted): the line goes on from the expected point instead.
class MediaStreamTime {
  public:
    void Start(int num, int den, double origin, double jumpLimit);
    struct Placed {
        double seconds;  // on the line
        bool jumped;     // a discontinuity was mended here
        double jump;     // how far the timestamps jumped (s), when they did
    };
    // A unit (picture or audio frame) with timestamp `pts` (INT64_MIN: none, it follows the
    // previous) lasting `duration` units (0: unknown; then the last spacing is assumed).
    Placed Place(int64_t pts, int64_t duration);
    // The next timestamp continues the line without counting as a jump (the input was rewound
    // to loop).
    void Continue() { rejoin_ = true; }
    double next() const { return next_; }

  private:
    double unit_ = 0, origin_ = 0, jumpLimit_ = 1;
    double offset_ = 0;  // added to the timestamps since the last discontinuity
    double next_ = 0, last_ = 0, spacing_ = 0;
    bool started_ = false, rejoin_ = false;
};

// When the data of a live input is due. Its edge is the earliest that its data has arrived
// relative to its timestamps over the last `window` seconds (the stream's own pace, without
// the delays of the network or the server); data is due at the edge plus a hold for the
// arrival jitter measured over the same window (at most half the budget), and data that is
// older than `budget` seconds past the edge is too late to show. What arrives in the first
// `settle` seconds of a connection (the burst of what the server or the probe held) moves the
// edge but is no jitter: the hold leaves it out. The hold moves by at most kHoldSlew per second,
// so that the sound, which follows the same line, keeps up with the pictures.
class MediaLiveEdge {
  public:
    static constexpr double kHoldSlew = 0.05;
    explicit MediaLiveEdge(double budget, double window = 3.0, double settle = 1.0)
        : budget_(budget), window_(window), settle_(settle) {}
    // A new connection: its time line has nothing to do with the last one's.
    void Reset();
    // Data at `seconds` on the input's line arrived at `arrival` (monotonic seconds).
    void Arrived(double seconds, double arrival);
    bool known() const { return !arrivals_.empty(); }
    // The monotonic time at which data at `seconds` is due.
    double Due(double seconds) const { return edge_ + hold_ + seconds; }
    // Data at `seconds` is older than the budget at `now`.
    bool TooOld(double seconds, double now) const { return now - (edge_ + seconds) > budget_; }
    double hold() const { return hold_; }
    double budget() const { return budget_; }

  private:
    double budget_, window_, settle_;
    std::deque<std::pair<double, double>> arrivals_;  // (arrival, arrival - seconds), oldest first
    double edge_ = 0, hold_ = 0;
    double since_ = -1;  // the first arrival of the connection
    double last_ = -1;   // the last arrival
};

// The timestamp, in units of `num`/`den` seconds, of `ms` milliseconds of an output's time
// line, rounded to the nearest unit.
int64_t Media_UnitsOfMs(int64_t ms, int num, int den);

// The steady clock in seconds: the one time line of arrivals, pushes and the live edge.
double Media_NowSeconds();

#endif  // TAVO_TOOLS_MEDIA_MEDIA_TIMING_H
