#!/usr/bin/env bash
# run-windows-benches.sh WINDOWS_BUILD LINUX_RELEASE_BUILD: the composite cycle and the speech
# enhancer, the Windows build under Wine beside the Linux build on the same machine, each on
# one core (taskset), with the ratio of their times. Wine's overhead is part of the Windows
# figure: a Win32 call (the clock, a heap allocation) goes through Wine's emulation of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$1 linux=$2
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$linux" -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$linux" -j "${JOBS:-4}" --target bench_video_composite bench_enhance >/dev/null
core=${TAVO_BENCH_CORE:-2}
filter='BM_CompositeCycle|BM_Enhance60s'

# "NAME REAL_TIME UNIT" per benchmark (Google Benchmark's CSV report).
times() {
  grep -E "^\"($filter)\"" | awk -F, '{gsub(/"/, "", $1); print $1, $3, $5}'
}
"$here/wine-run.sh" --start
linux_times=$( (taskset -c "$core" "$linux/bench/video/bench_video_composite" --benchmark_filter="$filter" \
  --benchmark_format=csv; taskset -c "$core" "$linux/bench/enhance/bench_enhance" \
  --benchmark_filter="$filter" --benchmark_format=csv) 2>/dev/null | times)
win_times=$( (taskset -c "$core" "$here/wine-run.sh" "$win/bin/bench_video_composite.exe" \
  --benchmark_filter="$filter" --benchmark_format=csv; taskset -c "$core" "$here/wine-run.sh" \
  "$win/bin/bench_enhance.exe" --benchmark_filter="$filter" --benchmark_format=csv) 2>/dev/null | tr -d '\r' | times)
"$here/wine-run.sh" --stop

printf '%-20s %14s %22s %8s\n' benchmark "Linux x86_64" "Windows i686 (Wine)" ratio
join <(sort <<<"$linux_times") <(sort <<<"$win_times") |
  awk '{ printf "%-20s %11.3f %-2s %19.3f %-2s %7.2fx\n", $1, $2, $3, $4, $5, $4 / $2 }'
