#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS [--check]: builds the libFuzzer targets with clang (ASan +
# UBSan) and runs each for SECONDS on its corpus, fuzz/corpus/<target>, one after another.
# Without --check new interesting inputs are added to the corpus (make fuzz); with --check
# the corpus is only read (make test). Without clang it says so and succeeds.
set -euo pipefail
dir=$1 seconds=$2 mode=${3:-}
jobs=${JOBS:-$(nproc)}
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz: clang not found, fuzz targets skipped"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_FUZZ=ON \
  -DTAVO_SANITIZE=address -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_all >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
while IFS= read -r target; do
  name=$(basename "$target")
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ "$mode" = "--check" ]; then
    dirs=("$scratch/$name" "$corpus")  # new inputs go to the scratch folder
    mkdir -p "$scratch/$name"
  else
    dirs=("$corpus")
  fi
  if "$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name-" "${dirs[@]}" >"$scratch/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
    echo "fuzz: $name ${runs:-?} runs in ${seconds} s, corpus $(find "$corpus" -type f | wc -l) files: ok"
  else
    echo "fuzz: $name FAILED" >&2
    tail -50 "$scratch/$name.log" >&2
    mkdir -p "$dir/findings"
    cp "$scratch/$name"-* "$dir/findings/" 2>/dev/null && echo "fuzz: the input is in $dir/findings/" >&2
    status=1
  fi
done < <(find "$dir/fuzz" -type f -executable -name '*_fuzz' | sort)
exit $status
