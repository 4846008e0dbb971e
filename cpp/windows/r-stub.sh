#!/usr/bin/env bash
# Writes C source for a stand-in R.dll from R.def: every function aborts and
# every variable is a null pointer. Linked with the same R.def, it exports
# what the package DLL imports, so the DLL can be loaded without R.
# Usage: r-stub.sh R.def > r-stub.c
set -euo pipefail
echo '#include <stdlib.h>'
awk '$1 == "LIBRARY" || $1 == "EXPORTS" { next }
     $2 == "DATA" { print "void *" $1 " = 0;"; next }
     { print "void " $1 "(void) { abort(); }" }' "$1"
