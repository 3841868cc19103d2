// What the tests need of the operating system beyond the C++ library: one file per OS
// (test_os_posix.cpp, test_os_win32.cpp).
#ifndef TAVO_TESTS_OS_TEST_OS_H
#define TAVO_TESTS_OS_TEST_OS_H

#include <stddef.h>
#include <stdio.h>

#include <string>

namespace testos {

// Sets or removes a variable of the process environment (as getenv sees it); 0 on success.
int SetEnv(const char *name, const char *value);
void UnsetEnv(const char *name);

// The folder for temporary files, without a trailing separator.
std::string TempDir();
// The process id, for file names of this run.
int ProcessId();

// A page that can be neither read nor written (any access crashes the test), and its size.
void *MapNoAccessPage(size_t *bytes);
void UnmapPage(void *page, size_t bytes);

// The threads of this process, or -1 where they cannot be counted.
int ThreadCount();

// The process's memory in KiB now and at its peak since the last ResetPeakMemory (Linux: the
// resident size and its high-water mark; Windows: the private commit and its peak over the
// process's life, which for a test run alone is the test's). ResetPeakMemory answers false
// where the peak cannot be started afresh; the readings answer -1 where they cannot be had.
bool ResetPeakMemory();
long MemoryKb();
long PeakMemoryKb();

// Appends what is left to read of `file` to `output` (test_os.cpp).
void ReadAll(FILE *file, std::string *output);

// Runs `command` through the system's shell (sh, cmd) and keeps its standard output: the exit
// code, or -1 when it did not run or did not exit normally.
int RunShell(const std::string &command, std::string *output);

// The calling thread's name as the OS keeps it, and its stack's size in bytes.
std::string CurrentThreadName();
size_t CurrentThreadStackBytes();
// How many characters of a thread name the OS keeps.
extern const size_t kThreadNameKeeps;

}  // namespace testos

#endif  // TAVO_TESTS_OS_TEST_OS_H
