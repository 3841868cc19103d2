# Every dependency is a Debian package that scripts/install-deps.sh installs.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# The Windows target links static builds (scripts/build-windows-deps.sh) into its DLLs.
if(WIN32)
  find_package(kissfft CONFIG REQUIRED COMPONENTS STATIC float)
else()
  find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
endif()
find_package(Boost 1.74 REQUIRED)
find_package(PNG REQUIRED)
if(WIN32)
  find_library(SOXR_LIBRARY NAMES soxr REQUIRED)
  find_path(SOXR_INCLUDE_DIR NAMES soxr.h REQUIRED)
  add_library(PkgConfig::SOXR UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::SOXR PROPERTIES
    IMPORTED_LOCATION "${SOXR_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SOXR_INCLUDE_DIR}")
else()
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
endif()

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
# The tools only: strict JSON (scene files, control requests) and the option tables, both
# header-only (the Windows target takes the same headers from its dependency prefix).
if(WIN32)
  find_path(NLOHMANN_JSON_INCLUDE_DIR NAMES nlohmann/json.hpp REQUIRED)
  find_path(CLI11_INCLUDE_DIR NAMES CLI/CLI.hpp REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${NLOHMANN_JSON_INCLUDE_DIR}")
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CLI11_INCLUDE_DIR}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(CLI11 2.1 REQUIRED)
endif()
# The tools' media layer only (tools/media): Debian's FFmpeg 5.1. The four libraries never link
# it, and the Windows target builds no tool that needs it.
if(NOT WIN32)
  pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
  # tavo-demo's control server only: libjpeg-turbo for the preview (HTTP is Boost.Beast, JSON
  # nlohmann-json, both above).
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
endif()
