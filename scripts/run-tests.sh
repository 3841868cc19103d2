#!/usr/bin/env bash
# run-tests.sh BUILD_DIR CMAKE_ARGS...: configures, builds and runs CTest in one configuration.
set -euo pipefail
dir=$1; shift
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" "$@"
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
