// Opening the files the media engine reads: one file per OS (dovo_file_posix.cpp,
// dovo_file_win32.cpp).
#ifndef TAVO_PLATFORM_DOVO_FILE_H
#define TAVO_PLATFORM_DOVO_FILE_H

#include <stdio.h>

namespace dovo {

// Opens a regular file for reading, or answers null. Opening does not block (a FIFO without a
// writer would wait for one forever), and anything but a regular file is refused before a
// byte is read.
FILE *OpenRegularFile(const char *path);

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_FILE_H
