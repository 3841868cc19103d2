# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (posix threads variant).
# TAVO_WINDOWS_PREFIX: the dependencies built by scripts/build-windows-deps.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# SSE2 arithmetic instead of the x87 stack: the same float results as the x86_64 build, and
# every processor Windows 8 or later runs on has it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The GCC, C++ and winpthreads runtimes linked in: every DLL and program stands alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

if(DEFINED ENV{TAVO_WINDOWS_PREFIX} AND NOT TAVO_WINDOWS_PREFIX)
  set(TAVO_WINDOWS_PREFIX $ENV{TAVO_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${TAVO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest, gtest_discover_tests).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
