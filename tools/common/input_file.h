/*
 * Opening a tool's input file. Only regular files are read: a FIFO or a device given as an
 * input would block the reader (a FIFO's open waits for a writer) or never end.
 */
#ifndef TAVO_TOOLS_COMMON_INPUT_FILE_H
#define TAVO_TOOLS_COMMON_INPUT_FILE_H

#include <cstdio>
#include <string>

// `path` opened for binary reading, or null with a message naming the file in `error`
// (missing, unreadable, or not a regular file). Never waits for a writer.
std::FILE *Input_OpenRegular(const std::string &path, std::string &error);

// True when `path` names a regular file; otherwise false with a message in `error`. For readers
// that open the file themselves (the media layer); does not open it.
bool Input_IsRegular(const std::string &path, std::string &error);
// The same for a file opened as `fd` under the name `path`.
bool Input_IsRegularFd(int fd, const std::string &path, std::string &error);

#endif  // TAVO_TOOLS_COMMON_INPUT_FILE_H
