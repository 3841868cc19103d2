#!/usr/bin/env bash
# check-enhance-windows.sh WINDOWS_BUILD LINUX_BUILD: tavo-enhance of the Windows build, under
# Wine, and of the Linux build denoise the same WAV files into the same bytes: the same float
# code gives the same results on both targets. The inputs are noisy speech (espeak-ng's voice
# under ffmpeg's pink noise) in stereo at 44.1 kHz and in mono at 16 kHz.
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

"$here/wine-run.sh" --start
status=0
for input in "$work"/noisy-*.wav; do
  name=$(basename "$input" .wav)
  "$linux_tool" --quiet "$input" "$work/$name.linux.wav"
  "$here/wine-run.sh" "$win_tool" --quiet "$input" "$work/$name.windows.wav"
  if cmp -s "$work/$name.linux.wav" "$work/$name.windows.wav"; then
    echo "tavo-enhance $name: Windows and Linux outputs identical ($(stat -c %s "$work/$name.linux.wav") bytes)"
  else
    echo "tavo-enhance $name: Windows and Linux outputs differ: $(cmp "$work/$name.linux.wav" "$work/$name.windows.wav" | head -1)" >&2
    status=1
  fi
done
"$here/wine-run.sh" --stop
exit $status
