#!/usr/bin/env bash
# check_platform_exports.sh LIBRARY PREFIX_REGEX
# Fails when the shared library exports anything but C functions whose names start with one of
# the prefixes (no C++ symbols, std templates, data, internal helpers or test seams), or when
# it calls a test seam (RiloTest_/DovoTest_/TavoTest_/D3DTest_): no production library may.
set -euo pipefail
lib=$1 prefixes=$2
source "$(dirname "$0")/library_symbols.sh"

defined=$(exported_symbols "$lib" || true)
status=0
report() { # report MESSAGE LINES
    if [ -n "$2" ]; then
        echo "$1:" >&2
        sed 's/^/  /' <<<"$2" >&2
        status=1
    fi
}
report "$(basename "$lib") exports more than its C interface" \
    "$(grep -Ev "^T ($prefixes)[A-Za-z0-9_]*$" <<<"$defined" || true)"
report "$(basename "$lib") calls test seams" \
    "$(imported_names "$lib" | grep -E '^(RiloTest|DovoTest|TavoTest|D3DTest)_' || true)"
if [ -z "$defined" ]; then
    echo "$(basename "$lib") exports nothing: the check itself is broken" >&2
    status=1
fi
[ $status -eq 0 ] && echo "$(basename "$lib"): $(wc -l <<<"$defined") exports, all C functions of ($prefixes)"
exit $status
