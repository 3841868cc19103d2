// Input files: opened without blocking, checked, then read as usual.
#include "input_file.h"

#include "tool_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The path is shown through Text_Quote, and the type bits of the mode choose the word for what was
// found, so a folder given as input reads as "it is a folder, not a regular file".
std::string notRegular(const std::string &path, mode_t mode) {
    const char *kind = S_ISFIFO(mode)                   ? "a FIFO"
                       : S_ISDIR(mode)                  ? "a folder"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "not a regular file";
    return "cannot read " + Text_Quote(path) + ": it is " + kind + ", not a regular file";
}

// The answer of fstat or stat on `path`: a regular file, or why not.
bool regularStat(int result, const struct stat &info, const std::string &path, std::string &error) {
    // Reads errno, so callers must pass the result of stat or fstat on at once, with no call
    // between that could change it.
    if (result != 0) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        return false;
    }
    return true;
}

}  // namespace

std::FILE *Input_OpenRegular(const std::string &path, std::string &error) {
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Nothing is open at this point, so there is no descriptor to close.
    if (fd < 0) {
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    // The check is made on the open descriptor, not on the path, so the file checked is the file
    // later read even if the path is replaced meanwhile.
    if (!Input_IsRegularFd(fd, path, error)) {
        close(fd);
        return nullptr;
    }
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = fcntl(fd, F_GETFL);
    // On success the stream owns the descriptor and fclose closes it. If fcntl or fdopen fails,
    // the descriptor is still ours.
    std::FILE *file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // The message is built before close, which may change errno.
        error = "cannot open " + Text_Quote(path) + ": " + std::strerror(errno);
        close(fd);
    }
    return file;
}

bool Input_IsRegularFd(int fd, const std::string &path, std::string &error) {
    struct stat info {};
    const int result = fstat(fd, &info);
    return regularStat(result, info, path, error);
}

// stat follows symbolic links, so a link to a regular file passes.
bool Input_IsRegular(const std::string &path, std::string &error) {
    struct stat info {};
    const int result = stat(path.c_str(), &info);
    return regularStat(result, info, path, error);
}
