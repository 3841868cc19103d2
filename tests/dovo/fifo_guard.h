// Test helper: a FIFO in the temporary folder, and a guard that runs a call that must not
// block on it and frees the call if it does, so that a regression fails instead of hanging.
#ifndef TAVO_TESTS_DOVO_FIFO_GUARD_H
#define TAVO_TESTS_DOVO_FIFO_GUARD_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace specialpath {

// A named pipe that nobody writes to; removed with the object.
class Fifo {
  public:
    explicit Fifo(const std::string &name) {
        const char *dir = getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/tavo-" + std::to_string(getpid()) + "-" + name;
        unlink(path_.c_str());
        made_ = mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo() { unlink(path_.c_str()); }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
    bool made() const { return made_; }
    const char *c_str() const { return path_.c_str(); }

  private:
    std::string path_;
    bool made_ = false;
};

// Runs fn() on a thread and answers whether it returned by itself. A call still waiting after
// a generous bound is freed by writing to (and closing) the FIFO, and the answer is false.
template <typename Fn> bool ReturnsWithoutAWriter(const Fifo &fifo, Fn fn) {
    std::future<void> done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    return false;
}

}  // namespace specialpath

#endif  // TAVO_TESTS_DOVO_FIFO_GUARD_H
