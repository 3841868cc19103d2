#!/usr/bin/env bash
# run-windows-tests.sh BUILD_DIR: runs the cross-built test suites of BUILD_DIR under Wine
# (CTest, each case a program of its own), then stops Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
jobs=${JOBS:-$(nproc)}
"$here/wine-run.sh" --start
status=0
ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=$?
"$here/wine-run.sh" --stop
exit $status
