#!/usr/bin/env bash
# Checks a cross-built package DLL: R must find its initialisation routine
# and every module boot routine named (those of the models table), and it
# may import only from R.dll and from DLLs that every Windows system has.
# Writes the full export and import lists beside the DLL. With LINUX_LIB
# set, the routines that the Linux build exports for R are required as well.
# With LOAD_CHECK set, that command is then given the DLL and the routines,
# to load it and look them up.
# Usage: [OBJDUMP=] [LINUX_LIB=] [LOAD_CHECK=] check-dll.sh DLL PACKAGE ROUTINE...
set -euo pipefail
dll=$1
package=$2
shift 2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# Rtools links its runtime statically; anything else (libstdc++-6.dll,
# libwinpthread-1.dll, ...) would be missing from an R session.
allowed_imports=(R.dll KERNEL32.dll msvcrt.dll)

listing=$("$objdump" -p "$dll")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
               on && /^\t\[/ { print $NF; next }
               on { on = 0 }' <<<"$listing")
imports=$(awk '/^\tDLL Name:/ { print $3 }' <<<"$listing")
out_dir=$(dirname "$dll")
printf '%s\n' "$exports" > "$out_dir/exports.txt"
awk '/^\tDLL Name:/ { dll = $3; next }
     dll && /^\t[0-9a-f]+\t/ { print dll, $NF; next }
     /^$/ { dll = "" }' <<<"$listing" > "$out_dir/imports.txt"

boot_routines="$*"
if [ -z "$boot_routines" ]; then
  echo "check-dll.sh: no module boot routine named" >&2
  exit 1
fi

linux_routines=""
if [ -n "${LINUX_LIB:-}" ]; then
  linux_routines=$(nm -D --defined-only "$LINUX_LIB" | awk '{print $3}' \
    | grep -E '^(R_init_|_rcpp_module_boot_)' || true)
fi
routines=($(printf '%s\n' "R_init_$package" $boot_routines $linux_routines | sort -u))
status=0
for symbol in "${routines[@]}"; do
  if grep -qxF "$symbol" <<<"$exports"; then
    echo "exported: $symbol"
  else
    echo "NOT EXPORTED: $symbol" >&2
    status=1
  fi
done
echo "exports in all: $(wc -l <<<"$exports")"

for name in $imports; do
  count=$(grep -c "^$name " "$out_dir/imports.txt" || true)
  allowed=no
  for a in "${allowed_imports[@]}"; do
    [ "${name,,}" = "${a,,}" ] && allowed=yes
  done
  if [ $allowed = yes ]; then
    echo "imports from $name: $count symbols"
  else
    echo "IMPORTS FROM $name ($count symbols), which an R session does not have" >&2
    status=1
  fi
done
if [ $status -eq 0 ] && [ -n "${LOAD_CHECK:-}" ]; then
  $LOAD_CHECK "$dll" "${routines[@]}" || status=1
fi
exit $status
