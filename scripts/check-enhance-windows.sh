#!/usr/bin/env bash
# check-enhance-windows.sh WINDOWS_BUILD LINUX_BUILD: tavo-enhance of the Windows build, under
# Wine, and of the Linux build denoise the same WAV files (noisy speech: espeak-ng's voice under
# ffmpeg's pink noise, in stereo at 44.1 kHz and in mono at 16 kHz).
#
# Our float code gives the same bits on both targets (SSE2 arithmetic on both): with the FFT
# library compiled alike, the outputs are identical byte for byte, or the check fails. The FFT
# library itself is not compiled alike: Debian's libkissfft is built with -ffast-math, and on
# x86_64 GCC vectorizes its butterflies with 8-byte vectors, which only 64-bit code has, in an
# order of operations that no i686 build reproduces. So the Linux tool runs twice: with a
# kissfft built here from the same Debian source as the Windows one, as i686 compiles it (no
# vectorization), where the outputs must be identical; and with the system's libkissfft, where
# a few samples in ten thousand may differ by one step, and nothing more.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$1 linux=$2
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j "${JOBS:-4}" --target tavo-enhance >/dev/null
linux_tool=$linux/tools/tavo-enhance/tavo-enhance
win_tool=$win/bin/tavo-enhance.exe

# The Windows build's kissfft source (scripts/build-windows-deps.sh), built for the host under
# the name the tool loads.
kissfft_src=$(dirname "$win")/windows-deps/src/kissfft/tree
host_kissfft=$(dirname "$win")/windows-deps/host-kissfft
soname=$(ldd "$linux_tool" | awk '/libkissfft-float/ {print $1}')
[ -n "$soname" ] || { echo "check-enhance-windows: $linux_tool loads no libkissfft-float" >&2; exit 1; }
mkdir -p "$host_kissfft"
gcc -O3 -ffast-math -fomit-frame-pointer -fno-tree-vectorize -fPIC -shared -Dkiss_fft_scalar=float \
  -I"$kissfft_src" "$kissfft_src/kiss_fft.c" "$kissfft_src/kiss_fftr.c" -lm -Wl,-soname,"$soname" \
  -o "$host_kissfft/$soname"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/speech.wav" "The quick brown fox jumps over the lazy dog, and the noise stays behind."
ffmpeg_mix() {  # RATE CHANNELS OUT
  ffmpeg -v error -y -i "$work/speech.wav" -f lavfi -i "anoisesrc=d=6:c=pink:a=0.08:seed=29" \
    -filter_complex "[0:a]apad=pad_dur=1[s];[s][1:a]amix=inputs=2:duration=first" \
    -ar "$1" -ac "$2" -c:a pcm_s16le "$3"
}
ffmpeg_mix 44100 2 "$work/noisy-stereo-44k.wav"
ffmpeg_mix 16000 1 "$work/noisy-mono-16k.wav"

# Samples that differ (16-bit little-endian after the 44-byte header) and the largest
# difference: "COUNT MAX TOTAL".
sample_differences() {
  paste <(tail -c +45 "$1" | od -An -v -t d2 -w2) <(tail -c +45 "$2" | od -An -v -t d2 -w2) |
    awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 0) n++; if (d > max) max = d; total++ }
         END { print n + 0, max + 0, total + 0 }'
}

"$here/wine-run.sh" --start
status=0
for input in "$work"/noisy-*.wav; do
  name=$(basename "$input" .wav)
  "$here/wine-run.sh" "$win_tool" --quiet "$input" "$work/$name.windows.wav"
  LD_LIBRARY_PATH="$host_kissfft" "$linux_tool" --quiet "$input" "$work/$name.linux-fft-alike.wav"
  if cmp -s "$work/$name.linux-fft-alike.wav" "$work/$name.windows.wav"; then
    echo "tavo-enhance $name, FFT compiled alike: Windows and Linux outputs identical" \
      "($(stat -c %s "$work/$name.windows.wav") bytes)"
  else
    echo "tavo-enhance $name, FFT compiled alike: Windows and Linux outputs differ:" \
      "$(cmp "$work/$name.linux-fft-alike.wav" "$work/$name.windows.wav" | head -1)" >&2
    status=1
  fi
  "$linux_tool" --quiet "$input" "$work/$name.linux.wav"
  read -r count max total < <(sample_differences "$work/$name.linux.wav" "$work/$name.windows.wav")
  if [ "$(stat -c %s "$work/$name.linux.wav")" = "$(stat -c %s "$work/$name.windows.wav")" ] &&
    cmp -s -n 44 "$work/$name.linux.wav" "$work/$name.windows.wav" && [ "$max" -le 1 ] &&
    [ $((count * 1000)) -le "$total" ]; then
    echo "tavo-enhance $name, the system's libkissfft: $count of $total samples differ, by 1"
  else
    echo "tavo-enhance $name, the system's libkissfft: $count of $total samples differ, by up to $max" >&2
    status=1
  fi
done
"$here/wine-run.sh" --stop
exit $status
