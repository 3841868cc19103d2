// Back-off, stream time lines, live edge and output timestamps.
#include "media_timing.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Works out how long to wait before a reconnection, where each picture or audio frame falls in
// time, and when live data is due. Start has to run before Place, because the time unit is 0 until
// then. The seconds that Place returns and a steady-clock reading are the kind of pair Arrived
// takes, and from it come the edge and hold that Due and TooOld read. The classes share no state,
// but each carries its own from call to call, so units must be given in stream order and arrivals
// in time order.
std::chrono::milliseconds MediaBackoff::Next() {
    const std::chrono::milliseconds wait = next_;
    // The cap is applied as the value is stored, so repeated failures cannot grow it further: with
    // 250 ms and 500 ms the waits are 250, 500, 500.
    next_ = std::min(longest_, next_ * 2);
    return wait;
}

void MediaStreamTime::Start(int num, int den, double origin, double jumpLimit) {
    // A zero or negative denominator gives a unit of 0 instead of a division by zero; every
    // timestamp then lands at minus the origin.
    unit_ = den > 0 ? static_cast<double>(num) / den : 0;
    origin_ = origin;
    jumpLimit_ = jumpLimit;
    offset_ = 0;
    next_ = last_ = spacing_ = 0;
    started_ = rejoin_ = false;
}

MediaStreamTime::Placed MediaStreamTime::Place(int64_t pts, int64_t duration) {
    // A unit without a timestamp keeps this default: it starts where the previous one ended.
    Placed placed{next_, false, 0};
    if (pts != INT64_MIN) {
        const double raw = static_cast<double>(pts) * unit_ - origin_;
        // The first timestamp is taken as it is, with no jump test, so a stream that begins later
        // than the input's origin keeps that gap.
        if (!started_) {
            started_ = true;
            offset_ = 0;
        } else if (rejoin_) {
            offset_ = next_ - raw;
        } else if (std::fabs(raw + offset_ - next_) > jumpLimit_) {
            placed.jumped = true;
            // Measured before offset_ changes, since afterwards the difference would be 0. With
            // next_ at 10 s and a timestamp landing at 50 s, the jump is 40, the offset drops by
            // 40 and the unit is placed at 10 s.
            placed.jump = raw + offset_ - next_;
            offset_ = next_ - raw;
        }
        placed.seconds = raw + offset_;
    }
    rejoin_ = false;
    const double length = duration > 0 ? static_cast<double>(duration) * unit_ : spacing_;
    // Without a duration, only a step forward gives a new spacing; a repeated or earlier position
    // leaves the old one. The length above has already been taken from the spacing before this
    // update.
    if (duration > 0 || placed.seconds > last_) {
        spacing_ = duration > 0 ? length : placed.seconds - last_;
    }
    last_ = placed.seconds;
    next_ = placed.seconds + length;
    return placed;
}

void MediaLiveEdge::Reset() {
    arrivals_.clear();
    edge_ = hold_ = 0;
    since_ = last_ = -1;
}

void MediaLiveEdge::Arrived(double seconds, double arrival) {
    // A negative since_ marks a connection with no arrivals yet. Setting last_ as well makes the
    // first step 0, so the first arrival cannot move the hold.
    if (since_ < 0) {
        since_ = last_ = arrival;
    }
    // Taken before last_ advances: arrivals 40 ms apart let the hold move by at most 2 ms. An
    // arrival time that runs backwards counts as no time passed.
    const double step = std::max(0.0, arrival - last_) * kHoldSlew;
    last_ = std::max(last_, arrival);
    arrivals_.emplace_back(arrival, arrival - seconds);
    // The entry just added is never older than the limit, so the deque keeps at least one element
    // and front() stays valid.
    while (arrivals_.front().first < arrival - window_) {
        arrivals_.pop_front();
    }
    // The minimum is searched afresh because the entry that set the old edge may just have left
    // the window; the edge can therefore rise as well as fall.
    edge_ = arrivals_.front().second;
    for (const auto &a : arrivals_) {
        edge_ = std::min(edge_, a.second);
    }
    // The hold: what nine in ten arrivals of the window needed beyond the edge.
    std::vector<double> late;
    late.reserve(arrivals_.size());
    for (const auto &a : arrivals_) {
        if (a.first >= since_ + settle_) {
            late.push_back(a.second - edge_);
        }
    }
    if (late.empty()) {
        return;
    }
    // The index is always below the size: 20 values give 18, a single value gives 0. Only that one
    // position needs sorting, hence nth_element.
    const size_t at = late.size() * 9 / 10;
    std::nth_element(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(at), late.end());
    const double wanted = std::min(budget_ / 2, late[at]);
    hold_ += std::max(-step, std::min(step, wanted - hold_));
}

int64_t Media_UnitsOfMs(int64_t ms, int num, int den) {
    // ms * den / (1000 * num), to the nearest unit, halves away from zero.
    const int64_t divisor = 1000 * static_cast<int64_t>(num);
    const int64_t scaled = ms * den;
    // Integer division cuts toward zero, so the half takes the sign of the value. In units of 1/30
    // s, 50 ms gives (1500 + 500) / 1000 = 2, and -50 ms gives -2. `num` must not be 0.
    return (scaled >= 0 ? scaled + divisor / 2 : scaled - divisor / 2) / divisor;
}

// The clock's epoch is arbitrary, so only differences between two readings mean anything; unlike
// wall time, it never steps back.
double Media_NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
