#!/usr/bin/env bash
# Installs the Debian packages libtavo builds, tests and benchmarks with.
# Quick when everything is there; as a non-root user it prints the apt-get line and stops.
#   scripts/install-deps.sh            the Linux build
#   scripts/install-deps.sh --windows  also the Windows target's cross compilers and Wine (make
#                                      windows): only this adds Debian's i386 architecture, for
#                                      wine32; a Linux-only build never installs either
set -euo pipefail

windows=0
[ "${1:-}" = "--windows" ] && windows=1

packages=(
  build-essential cmake pkg-config
  libkissfft-dev libboost-dev libyuv-dev libpng-dev libsoxr-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils clang-format
  clang libclang-rt-14-dev  # libFuzzer for the fuzz/ targets (TAVO_BUILD_FUZZ); clang checks the lock contracts
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri  # the GPU module: EGL + GLES 3.0 (llvmpipe)
  libspeexdsp-dev libwebrtc-audio-processing-dev espeak-ng  # peers and speech of the enhancer benchmark
  # the tools' media layer (never linked into the libraries): Debian's FFmpeg 5.1
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  nlohmann-json3-dev libcli11-dev  # the tools' strict JSON reader and their option tables
  libturbojpeg0-dev  # the preview of tavo-demo's control server (its HTTP is Boost.Beast)
  nginx libnginx-mod-rtmp ffmpeg  # tests only: a real RTMP server, and ffmpeg/ffprobe as test tools
  # benchmarks only: GStreamer's compositor, the peer that live latency and A/V offset are measured beside
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  curl chromium nodejs  # tests only: the control API through a real client, the page in a real browser
)

if [ $windows -eq 1 ]; then
  # dpkg-dev's dpkg-source unpacks the dependencies' source packages (build-windows-deps.sh).
  packages+=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "libtavo needs these packages: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (an unattended upgrade, a second build) may hold the dpkg lock: apt waits
# for it up to this many seconds instead of failing at once.
lock_wait=${TAVO_APT_LOCK_WAIT:-600}
apt_get() { apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"; }
if [ $windows -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
