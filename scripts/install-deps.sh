#!/usr/bin/env bash
# Installs the Debian packages libtavo builds, tests and benchmarks with.
# Quick when everything is there; as a non-root user it prints the apt-get line and stops.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libkissfft-dev libboost-dev libyuv-dev libpng-dev libsoxr-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils clang-format
  clang libclang-rt-14-dev  # libFuzzer for the fuzz/ targets (TAVO_BUILD_FUZZ)
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri  # the GPU module: EGL + GLES 3.0 (llvmpipe)
  libspeexdsp-dev libwebrtc-audio-processing-dev espeak-ng  # peers and speech of the enhancer benchmark
  # the tools' media layer (never linked into the libraries): Debian's FFmpeg 5.1
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  nlohmann-json3-dev libcli11-dev  # the tools' strict JSON reader and their option tables
  nginx libnginx-mod-rtmp ffmpeg  # tests only: a real RTMP server, and ffmpeg/ffprobe as test tools
)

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
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
