#!/usr/bin/env bash
# run-benches.sh BUILD_DIR: runs every benchmark program the build registered, one after another.
set -euo pipefail
dir=$1
status=0
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true || status=1
done < <(find "$dir/bench" -type f -executable -name 'bench_*' | sort)
exit $status
