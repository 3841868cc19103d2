// Opening the files the media engine reads on Linux: without blocking, regular files only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dovo_file.h"

namespace dovo {

FILE *OpenRegularFile(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    FILE *file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file = fdopen(fd, "rb");
    }
    if (!file) {
        close(fd);
    }
    return file;
}

}  // namespace dovo
