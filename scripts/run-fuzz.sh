#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS [--check | --keep]: builds the libFuzzer targets with clang
# (ASan + UBSan) and runs each for SECONDS, one after another, starting from its kept corpus
# fuzz/corpus/<target>, which is only read.
#   (no mode)  new interesting inputs go to the working corpus BUILD_DIR/corpus/<target>, kept
#              between runs (make fuzz);
#   --keep     as above, then the inputs of the working corpus that add coverage are merged
#              into the kept corpus (make fuzz FUZZ_KEEP=1): the only mode that writes fuzz/;
#   --check    new inputs go to a scratch folder that is removed afterwards (make test).
# Without clang it says so and succeeds.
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
  kept=fuzz/corpus/$name
  if [ "$mode" = "--check" ]; then
    work=$scratch/$name
  else
    work=$dir/corpus/$name
  fi
  mkdir -p "$work"
  # libFuzzer writes new inputs (and its reductions) into the first folder only.
  dirs=("$work")
  [ -d "$kept" ] && dirs+=("$kept")
  if "$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name-" "${dirs[@]}" >"$scratch/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
    echo "fuzz: $name ${runs:-?} runs in ${seconds} s, working corpus $(find "$work" -type f | wc -l) files: ok"
  else
    echo "fuzz: $name FAILED" >&2
    tail -50 "$scratch/$name.log" >&2
    mkdir -p "$dir/findings"
    cp "$scratch/$name"-* "$dir/findings/" 2>/dev/null && echo "fuzz: the input is in $dir/findings/" >&2
    status=1
    continue
  fi
  if [ "$mode" = "--keep" ]; then
    mkdir -p "$kept"
    before=$(find "$kept" -type f | wc -l)
    "$target" -merge=1 -timeout=25 -rss_limit_mb=2560 "$kept" "$work" >"$scratch/$name.merge.log" 2>&1 || {
      echo "fuzz: $name merge FAILED" >&2
      tail -20 "$scratch/$name.merge.log" >&2
      status=1
      continue
    }
    echo "fuzz: $name kept corpus $before -> $(find "$kept" -type f | wc -l) files"
  fi
done < <(find "$dir/fuzz" -type f -executable -name '*_fuzz' | sort)
exit $status
