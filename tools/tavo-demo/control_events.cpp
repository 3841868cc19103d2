// The event ring.
#include "control_events.h"

// Numbers each event from 1 and keeps the newest in a ring that readers copy from, so one reader
// takes nothing from another. Publish stores the event under the lock and then wakes the readers
// sleeping in Since. Each reader keeps its own place by passing the last number it has seen as
// `after`. Close is final: nothing clears the flag, and Since returns nothing from then on.
void EventHub::Publish(const std::string &type, const std::string &data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ring_.push_back({++last_, type, data});
        while (ring_.size() > capacity_) {
            ring_.pop_front();
        }
    }
    wake_.notify_all();
}

std::vector<ControlEvent> EventHub::Since(uint64_t after, std::chrono::milliseconds wait, uint64_t &lost) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a reader that is already behind gets its events
    // without waiting. A timeout falls through and returns an empty list with `lost` at 0.
    wake_.wait_for(lock, wait, [&] { return closed_ || last_ > after; });
    lost = 0;
    std::vector<ControlEvent> events;
    if (closed_) {
        return events;
    }
    // If the oldest event held is 45 and the reader has seen 40, events 41 to 44 are gone and
    // `lost` is 45 - 40 - 1 = 4.
    if (!ring_.empty() && ring_.front().seq > after + 1) {
        lost = ring_.front().seq - after - 1;
    }
    for (const ControlEvent &event : ring_) {
        if (event.seq > after) {
            events.push_back(event);
        }
    }
    return events;
}

// Gives 0 before the first event. Passed to Since as `after`, the result skips what has already
// happened.
uint64_t EventHub::Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

void EventHub::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a reader cannot test the old value and then fall asleep past the
        // notification.
        closed_ = true;
    }
    wake_.notify_all();
}

bool EventHub::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}
