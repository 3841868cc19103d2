#!/usr/bin/env bash
# check_d3d_exports.sh LIBRARY HEADER...: the library exports exactly the functions the headers
# declare (its C interface): no C++ symbols, no internal helpers, nothing missing.
set -euo pipefail
lib=$1; shift
source "$(dirname "$0")/../abi/library_symbols.sh"
exported=$(exported_names "$lib")
declared=$(cat "$@" | perl -ne 'print "$1\n" while /\b(Tavo_D3D\w+)\s*\(/g' | sort -u)
extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
[ -n "$extra" ] && { echo "exported but not declared:"; echo "$extra"; }
[ -n "$missing" ] && { echo "declared but not exported:"; echo "$missing"; }
[ -z "$declared" ] && { echo "nothing declared: the check itself is broken"; exit 1; }
[ -z "$extra" ] && [ -z "$missing" ] && echo "$(wc -l <<<"$exported") exports, exactly the declared"
[ -z "$extra" ] && [ -z "$missing" ]
