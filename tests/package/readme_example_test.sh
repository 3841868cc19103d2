#!/usr/bin/env bash
# readme_example_test.sh SOURCE_DIR: the README's embedding example is examples/embed/host.c,
# word for word (the first C block after the "## Embedding" heading).
set -euo pipefail
source=$1
block=$(awk '/^## Embedding/ {on = 1} on && /^```c$/ {inside = 1; next} inside && /^```$/ {exit} inside {print}' \
  "$source/README.md")
if ! diff <(printf '%s\n' "$block") "$source/examples/embed/host.c"; then
  echo "FAIL: the README's embedding example differs from examples/embed/host.c" >&2
  exit 1
fi
