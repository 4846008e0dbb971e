#!/usr/bin/env bash
# Writes a module-definition file for R.dll naming the R API that a build of
# the library imports: the symbols the Linux library leaves undefined and
# R's own library defines. Variables are marked DATA, since R's headers
# declare them dllimport and they must not get a call thunk.
# Usage: r-api-def.sh LINUX_LIBRARY LIBR_SO > R.def
set -euo pipefail
export LC_ALL=C  # join needs both lists in one collation
library=$1
libr=$2

undefined=$(nm -D --undefined-only "$library" | awk '{print $NF}' | sort -u)
# name and type; T (code) or B, D, R (variables)
defined_by_r=$(nm -D --defined-only "$libr" | awk '{print $3, $2}' | sort -u)
api=$(join <(echo "$undefined") <(echo "$defined_by_r"))
if [ -z "$api" ]; then
  echo "r-api-def.sh: $library imports nothing from $libr" >&2
  exit 1
fi

echo "LIBRARY R.dll"
echo "EXPORTS"
awk '{ print "  " $1 ($2 ~ /^[BDR]$/ ? " DATA" : "") }' <<<"$api"
