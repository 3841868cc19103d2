// Input files on Windows: checked, then opened and read as usual. Opening a file on Windows
// never waits for a writer; a folder, a device or a pipe is refused by name.
#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

std::string notRegular(const std::string &path, unsigned mode) {
    const char *kind = (mode & _S_IFMT) == _S_IFDIR   ? "a folder"
                       : (mode & _S_IFMT) == _S_IFCHR ? "a device"
                       : (mode & _S_IFMT) == _S_IFIFO ? "a pipe"
                                                      : "not a regular file";
    return "cannot read '" + path + "': it is " + kind + ", not a regular file";
}

bool isRegular(unsigned mode) {
    return (mode & _S_IFMT) == _S_IFREG;
}

}  // namespace

std::FILE *Input_OpenRegular(const std::string &path, std::string &error) {
    if (!Input_IsRegular(path, error)) {
        return nullptr;
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // The path may have been replaced between the check and the open.
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0 || !isRegular(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool Input_IsRegular(const std::string &path, std::string &error) {
    struct _stat64 info {};
    if (_stat64(path.c_str(), &info) != 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!isRegular(info.st_mode)) {
        error = notRegular(path, info.st_mode);
        return false;
    }
    return true;
}
