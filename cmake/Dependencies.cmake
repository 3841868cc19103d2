# Every dependency is a Debian package that scripts/install-deps.sh installs.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
find_package(Boost 1.74 REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)

find_library(YUV_LIBRARY NAMES yuv REQUIRED)
find_path(YUV_INCLUDE_DIR NAMES libyuv.h REQUIRED)
add_library(yuv::yuv UNKNOWN IMPORTED)
set_target_properties(yuv::yuv PROPERTIES
  IMPORTED_LOCATION "${YUV_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${YUV_INCLUDE_DIR}")

if(TAVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The tools' media layer only (tools/media): Debian's FFmpeg 5.1. The four libraries never link it.
# The tools only: strict JSON (scene files, control requests) and the option tables.
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 2.1 REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
