#!/usr/bin/env bash
# check_exports.sh LIBRARY EXPORTS_TXT INCLUDE_DIR
# Fails when the library exports anything not listed (internal or C++ symbols), when a
# function declared with TAVO_API in the public headers is not listed or not exported,
# or when a listed Quen_ function is missing.
set -euo pipefail
lib=$1 list=$2 include=$3
source "$(dirname "$0")/library_symbols.sh"

exported=$(exported_names "$lib")
listed=$(grep -Ev '^[[:space:]]*(#|$)' "$list" | sort -u)
declared=$(cat "$include"/*.h | perl -ne 'print "$1\n" if /^\s*TAVO_API\b[^(]*?\b([A-Za-z_]\w*)\s*\(/' | sort -u)

status=0
report() { # report MESSAGE NAMES
    if [ -n "$2" ]; then
        echo "$1:" >&2
        sed 's/^/  /' <<<"$2" >&2
        status=1
    fi
}
report "exported but not in $(basename "$list")" "$(comm -23 <(echo "$exported") <(echo "$listed"))"
report "declared with TAVO_API but not in $(basename "$list")" "$(comm -23 <(echo "$declared") <(echo "$listed"))"
report "declared with TAVO_API but not exported" "$(comm -23 <(echo "$declared") <(echo "$exported"))"
report "listed but not exported" "$(comm -23 <(grep '^Quen_' <<<"$listed" || true) <(echo "$exported"))"

if [ -z "$declared" ] || [ -z "$exported" ]; then
    echo "nothing declared or nothing exported: the check itself is broken" >&2
    status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <<<"$exported") exports, all listed; $(wc -l <<<"$declared") declared, all exported"
exit $status
