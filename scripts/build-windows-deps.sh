#!/usr/bin/env bash
# Builds the Windows target's dependencies from Debian's source packages into a prefix:
#   scripts/build-windows-deps.sh [ROOT]     (default build/windows-deps)
#
# The source packages come through an apt configuration of its own under ROOT/apt (private
# deb-src entries made from the machine's package sources, its own lists, state and cache):
# the system's apt configuration is read, never changed. Each package is built with the mingw-w64
# cross toolchain (cmake/mingw-i686.cmake) as static archives into ROOT/prefix and leaves a
# stamp ROOT/stamps/NAME naming its source version and build recipe; a later run skips every
# package whose stamp matches, so it costs seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
root=$(mkdir -p "${1:-$here/build/windows-deps}" && cd "${1:-$here/build/windows-deps}" && pwd)
prefix=$root/prefix
toolchain=$here/cmake/mingw-i686.cmake
jobs=${JOBS:-4}
# Bumped when a recipe below changes, so that every package is rebuilt with it.
recipe=2

# Debian's source package names, in build order (libpng needs zlib).
packages=(zlib libpng1.6 libyuv libsoxr kissfft googletest benchmark)

mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/apt/sources.list.d" "$root/src" \
  "$root/stamps" "$prefix/include" "$prefix/lib"
apt_opts=(
  -o Dir::Etc::SourceList="$root/apt/sources.list" -o Dir::Etc::SourceParts="$root/apt/sources.list.d"
  -o Dir::State="$root/apt" -o Dir::State::Lists="$root/apt/lists"
  -o Dir::State::status="$root/apt/status" -o Dir::Cache="$root/apt/cache"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq
)
# The private sources: the machine's own package sources (read, never changed) as deb-src
# entries, so that the source packages come from the archive the binary packages come from.
sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list 2>/dev/null >"$root/apt/sources.list" || true
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$file" >"$root/apt/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n 's/^deb \(.*\)/deb-src \1/p' "$file" >"$root/apt/sources.list.d/$(basename "$file")"
done
touch "$root/apt/status"

# A package's stamp: its source version and the recipe's number.
stamp_text() { echo "$1 recipe $recipe"; }
up_to_date() { [ -f "$root/stamps/$1" ] && [ "$(cat "$root/stamps/$1")" = "$(stamp_text "$2")" ]; }

lists_fresh=0
source_version() {  # NAME -> the candidate source version
  if [ $lists_fresh -eq 0 ]; then
    [ -n "$(ls -A "$root/apt/lists" 2>/dev/null | grep -v partial)" ] || apt-get "${apt_opts[@]}" update
    lists_fresh=1
  fi
  apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -1
}

# Fetches and unpacks NAME's source at VERSION (Debian's patches applied) into src/NAME.
fetch() {
  local name=$1 version=$2
  rm -rf "$root/src/$name" "$root/src/$name.tmp"
  mkdir -p "$root/src/$name.tmp"
  (cd "$root/src/$name.tmp" && apt-get "${apt_opts[@]}" source --download-only "$name=$version" >/dev/null &&
    dpkg-source -q --no-check -x ./*.dsc tree >/dev/null)
  mv "$root/src/$name.tmp" "$root/src/$name"
}

cmake_build() {  # SOURCE_DIR BUILD_DIR [cmake options...]
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTAVO_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_INCLUDEDIR=include \
    -DCMAKE_INSTALL_LIBDIR=lib -Wno-dev "$@" >"$build.log" 2>&1 ||
    { cat "$build.log"; return 1; }
}

build_one() {
  local name=$1 src=$root/src/$1/tree b=$root/src/$1/build
  case $name in
    zlib)
      # The static archive only, under the name the linker looks for.
      cmake_build "$src" "$b"
      cmake --build "$b" -j "$jobs" --target zlibstatic >>"$b.log" 2>&1 || { cat "$b.log"; return 1; }
      cp "$src/zlib.h" "$b/zconf.h" "$prefix/include/"
      cp "$b/libzlibstatic.a" "$prefix/lib/libz.a"
      ;;
    libpng1.6)
      cmake_build "$src" "$b" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
      cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { cat "$b.log"; return 1; }
      ;;
    libyuv)
      # The archive and its headers only: its command-line tools are not needed.
      cmake_build "$src" "$b" -DTEST=OFF -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
      cmake --build "$b" -j "$jobs" --target yuv >>"$b.log" 2>&1 || { cat "$b.log"; return 1; }
      cp "$b/libyuv.a" "$prefix/lib/"
      rm -rf "$prefix/include/libyuv"
      cp -r "$src/include/libyuv.h" "$src/include/libyuv" "$prefix/include/"
      ;;
    libsoxr)
      cmake_build "$src" "$b" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
        -DWITH_LSR_BINDINGS=OFF
      cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { cat "$b.log"; return 1; }
      ;;
    kissfft)
      # The float build with Debian's optimisation (-O3), as libkissfft-dev on Linux.
      cmake_build "$src" "$b" -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON -DKISSFFT_TEST=OFF \
        -DKISSFFT_TOOLS=OFF -DKISSFFT_PKGCONFIG=OFF -DCMAKE_C_FLAGS_RELEASE=-O3
      cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { cat "$b.log"; return 1; }
      ;;
    googletest)
      cmake_build "$src" "$b" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
      cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { cat "$b.log"; return 1; }
      ;;
    benchmark)
      cmake_build "$src" "$b" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
        -DGIT_VERSION="${version%%-*}"
      cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { cat "$b.log"; return 1; }
      ;;
  esac
}

# Headers that are the same for every target come from the Linux packages: header-only Boost
# (Math, MultiArray; libboost-dev), Khronos's EGL and OpenGL ES headers (libegl-dev,
# libgles-dev), which the GPU module is built with, and the tools' header-only JSON and option
# libraries (nlohmann-json3-dev, libcli11-dev).
for dir in boost EGL GLES3 KHR nlohmann CLI; do
  ln -sfn "/usr/include/$dir" "$prefix/include/$dir"
done

for name in "${packages[@]}"; do
  # A stamp written by this recipe is trusted without asking apt: the second run is offline.
  if [ -f "$root/stamps/$name" ] && grep -q " recipe $recipe\$" "$root/stamps/$name"; then
    continue
  fi
  version=$(source_version "$name")
  [ -n "$version" ] || { echo "build-windows-deps: no source package $name" >&2; exit 1; }
  up_to_date "$name" "$version" && continue
  echo "build-windows-deps: $name $version"
  started=$(date +%s)
  fetch "$name" "$version"
  build_one "$name"
  stamp_text "$version" >"$root/stamps/$name"
  echo "build-windows-deps: $name built in $(($(date +%s) - started)) s"
done
