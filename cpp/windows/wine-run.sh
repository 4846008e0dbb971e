#!/usr/bin/env bash
# Runs a Windows program under wine64 in the given prefix, creating the
# prefix once (under a lock, as ctest starts several programs at a time).
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENT...]
set -euo pipefail
export WINEPREFIX=$1
shift
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
# No Mono or Gecko: console programs need neither, and there is no network.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The marker is written once the prefix is complete: its registry files
# appear while wineboot still runs, and a program started then fails.
ready="$WINEPREFIX.ready"
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$ready" ]; then
      "$WINE" wineboot --init >/dev/null 2>&1
      "${WINE%/*}/wineserver64" --wait 2>/dev/null || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$WINE" "$@"
