// Opening the files the media engine reads on Windows.
// Paths are in the process's ANSI code page, as the SDK's other char paths. Opening a file on
// Windows never waits for a writer; a named pipe, a device or a folder is still refused.
#include <sys/stat.h>

#include "dovo_file.h"

namespace dovo {

FILE *OpenRegularFile(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace dovo
