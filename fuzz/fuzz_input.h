// Reading a fuzz input as a sequence of small values, and handing it to readers that want a
// file path (an in-memory file, no disk).
#ifndef TAVO_FUZZ_FUZZ_INPUT_H
#define TAVO_FUZZ_FUZZ_INPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

struct FuzzInput {
    const uint8_t *data;
    size_t size;

    // The next `bytes` (at most 8) as an unsigned value; zeros past the end.
    uint64_t Take(size_t bytes) {
        uint64_t v = 0;
        const size_t n = size < bytes ? size : bytes;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    int32_t Int32() { return static_cast<int32_t>(Take(4)); }
    // A value of [0, limit).
    uint32_t Below(uint32_t limit) { return static_cast<uint32_t>(Take(4) % limit); }
    // Up to `max` of the remaining bytes.
    size_t Chunk(size_t max) { return size < max ? size : max; }
    void Skip(size_t n) {
        data += n;
        size -= n;
    }
};

// The bytes as a file: a memfd, named by its /proc/self/fd path while it lives.
class MemoryFile {
  public:
    MemoryFile(const uint8_t *data, size_t size) : fd_(memfd_create("fuzz", 0)) {
        if (fd_ >= 0 && size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

#endif  // TAVO_FUZZ_FUZZ_INPUT_H
