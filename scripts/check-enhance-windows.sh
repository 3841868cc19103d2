#!/usr/bin/env bash
# check-enhance-windows.sh WINDOWS_BUILD LINUX_BUILD: tavo-enhance of the Windows build, under
# Wine, and of the Linux build denoise the same WAV files into the same samples: the same float
# code (SSE2 arithmetic on both targets) gives the same results, but for the last-place rounding
# of the C runtimes' exp, expf and cos, which moves at most a sample in a thousand by one step.
# The inputs are noisy speech (espeak-ng's voice under ffmpeg's pink noise) in stereo at
# 44.1 kHz and in mono at 16 kHz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$1 linux=$2
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j "${JOBS:-4}" --target tavo-enhance >/dev/null
linux_tool=$linux/tools/tavo-enhance/tavo-enhance
win_tool=$win/bin/tavo-enhance.exe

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
  "$linux_tool" --quiet "$input" "$work/$name.linux.wav"
  "$here/wine-run.sh" "$win_tool" --quiet "$input" "$work/$name.windows.wav"
  if cmp -s "$work/$name.linux.wav" "$work/$name.windows.wav"; then
    echo "tavo-enhance $name: Windows and Linux outputs identical ($(stat -c %s "$work/$name.linux.wav") bytes)"
    continue
  fi
  # Not identical. What remains is the C runtimes' exp, expf and cos (glibc's and mingw-w64's),
  # which round a few results differently in the last place: a sample now and then one step
  # apart. Anything more is a fault of ours.
  read -r count max total < <(sample_differences "$work/$name.linux.wav" "$work/$name.windows.wav")
  if [ "$(stat -c %s "$work/$name.linux.wav")" = "$(stat -c %s "$work/$name.windows.wav")" ] &&
    cmp -s -n 44 "$work/$name.linux.wav" "$work/$name.windows.wav" && [ "$max" -le 1 ] &&
    [ $((count * 1000)) -le "$total" ]; then
    echo "tavo-enhance $name: Windows and Linux outputs differ in $count of $total samples, by 1 (the C runtimes' exp/expf/cos)"
  else
    echo "tavo-enhance $name: Windows and Linux outputs differ: $count of $total samples, by up to $max" >&2
    status=1
  fi
done
"$here/wine-run.sh" --stop
exit $status
