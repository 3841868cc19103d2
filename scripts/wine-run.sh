#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe ARGS...: runs a Windows program of the build under Wine, headless.
# wine-run.sh --start | --stop: starts the prefix's Wine server and services (before a test
# run) or stops them (after it); run-windows-tests.sh does both.
#
# The Wine prefix is build/windows-wine (TAVO_WINEPREFIX overrides), made on first use; no
# display is needed or used, and Wine's own diagnostics stay off. Wine's server and services
# keep running after a program ends and would hold on to its output: --start launches them
# with no output of anyone's, so that a test's output ends when the test does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAVO_WINEPREFIX:-$here/build/windows-wine}
export WINEDEBUG=${TAVO_WINEDEBUG:--all}
# No Mono or Gecko install prompts; no window system.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winex11.drv=;winewayland.drv="
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
  --start)
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
      flock 9
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
        wineserver -w
      fi
      # Stays up until --stop; a server already up answers non-zero, and stays.
      wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
      wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    ) 9>"$WINEPREFIX.lock"
    ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true  # this prefix's server and programs only
    ;;
  *)
    exec wine "$@"
    ;;
esac
