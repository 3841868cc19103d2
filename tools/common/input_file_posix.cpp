// Input files: opened without blocking, checked, then read as usual.
#include "input_file.h"

#include "tool_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string notRegular(const std::string &path, mode_t mode) {
    const char *kind = S_ISFIFO(mode)                   ? "a FIFO"
                       : S_ISDIR(mode)                  ? "a folder"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "not a regular file";
    return "cannot read " + Text_Quote(path) + ": it is " + kind + ", not a regular file";
}

}  // namespace

std::FILE *Input_OpenRegular(const std::string &path, std::string &error) {
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE *file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        close(fd);
    }
    return file;
}

bool Input_IsRegularFd(int fd, const std::string &path, std::string &error) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        return false;
    }
    return true;
}

bool Input_IsRegular(const std::string &path, std::string &error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        return false;
    }
    return true;
}
