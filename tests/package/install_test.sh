#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR SANITIZE: installs the build into a fresh prefix, checks
# the installed libraries (versioned sonames, only $ORIGIN-relative RUNPATH), then builds
# examples/embed against the prefix twice, with nothing but pkg-config's flags and with
# find_package(libtavo), and runs both programs. The example calls librilo.so itself (the list
# loops of tavo/tavo_rilo.h), so each build proves that its way links what a host needs.
set -euo pipefail
build=$1 source=$2 sanitize=${3:-}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
lib=$prefix/usr/lib

names=(libtavo.so.2 librilo.so.1 libdovo.so.1)
[ -e "$build/platform/d3d/libtavod3d.so" ] && names+=(libtavod3d.so.1)
for name in "${names[@]}"; do
  [ -f "$lib/$name" ] || fail "$name not installed"
  soname=$(readelf -d "$lib/$name" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$name" ] || fail "$name has soname '$soname'"
  runpath=$(readelf -d "$lib/$name" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$name has RUNPATH '$runpath'"
done
[ -f "$prefix/usr/include/tavo/tavo.h" ] || fail "public headers not installed"
[ -f "$prefix/usr/include/tavo/tavo_rilo.h" ] || fail "the header of the host's Rilo_ functions is not installed"
[ ! -e "$prefix/usr/include/base" ] || fail "internal headers installed"
! ls "$lib" | grep -q testing || fail "a test-only library was installed"

case "$sanitize" in
  address) flags="-fsanitize=address,undefined" ;;
  thread) flags="-fsanitize=thread" ;;
  *) flags="" ;;
esac

# The prefix is moved before use: nothing may point back to where it was installed.
mv "$prefix/usr" "$prefix/moved"
export PKG_CONFIG_PATH=$prefix/moved/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror $flags "$source/examples/embed/host.c" -o "$prefix/host-pc" \
  $(pkg-config --cflags --libs libtavo) -Wl,-rpath,"$prefix/moved/lib"
(cd "$prefix" && ./host-pc) || fail "the pkg-config build of the example failed to run"
calls_rilo() { nm -u "$1" | grep -qw Rilo_ListLoopHead; }
calls_rilo "$prefix/host-pc" || fail "the example does not walk the custom data with the Rilo_ list loops"

cmake -S "$source/examples/embed" -B "$prefix/embed" -DCMAKE_PREFIX_PATH="$prefix/moved" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$prefix/embed" >/dev/null
(cd "$prefix" && ./embed/host) || fail "the CMake build of the example failed to run"
calls_rilo "$prefix/embed/host" || fail "the CMake build of the example does not call librilo.so"
echo "installed package: headers, libraries and both builds of examples/embed work"
