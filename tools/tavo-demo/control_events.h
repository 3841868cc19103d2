// The control server's event stream: what happened during the run (an input lost or back, an
// output dropping frames, a scene change applied), kept in a bounded ring. A reader that falls
// behind loses the oldest events and is told how many; it never holds memory or anyone's time.
//
// Threads: Publish from any thread (the editing HTTP worker, the scene's watcher); Since from
// the HTTP workers serving /api/events. `mutex_` guards the ring and `closed_`.
#ifndef TAVO_TOOLS_DEMO_CONTROL_EVENTS_H
#define TAVO_TOOLS_DEMO_CONTROL_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct ControlEvent {
    uint64_t seq;
    std::string type;  // e.g. "input_lost"
    std::string data;  // one line of JSON
};

class EventHub {
  public:
    explicit EventHub(size_t capacity = 256) : capacity_(capacity) {}
    void Publish(const std::string &type, const std::string &data);
    // The events after `after`, waiting up to `wait` for one; `lost`: events after `after` that
    // the ring no longer holds. Empty at once once closed.
    std::vector<ControlEvent> Since(uint64_t after, std::chrono::milliseconds wait, uint64_t &lost);
    uint64_t Last();
    // Ends every wait (the server stops).
    void Close();
    bool Closed();

  private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ControlEvent> ring_;
    uint64_t last_ = 0;
    bool closed_ = false;
};

#endif  // TAVO_TOOLS_DEMO_CONTROL_EVENTS_H
