#!/usr/bin/env bash
# A clean install of the package from a copy of this tree, pinned to two
# CPUs with two make jobs, the way a new user's first `make demo` builds it.
# Prints each compiler process's wall time and peak memory, the install's
# wall time and the warning lines from dependency headers and from our code.
# With TIME_REPORT=1 every unit also prints where its time went
# (GCC's -ftime-report phases).
# Usage: bench/install.sh    (BENCH_CPUS=0,1 picks the CPUs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${BENCH_CPUS:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pkg" "$work/lib" "$work/log"

tar -C "$root" -c --exclude=./build --exclude=./.rlib --exclude=./.git . |
  tar -x -C "$work/pkg"
rm -f "$work"/pkg/src/*.o "$work"/pkg/src/*.so "$work"/pkg/src/*.dll

# R compiles and links through its C++14 compiler; a wrapper in its place
# measures each process. R_MAKEVARS_USER also keeps ~/.R/Makevars (ccache,
# say) out of the measurement.
cxx=$(R CMD config CXX14)
cat > "$work/cxx" <<EOF
#!/usr/bin/env bash
target=\$(basename "\${@: -1}")
case "\$target" in *.o) ;; *) exec $cxx "\$@" ;; esac
if [ -n "${TIME_REPORT:-}" ]; then
  exec /usr/bin/time -o "$work/log/\$target.time" -f "%e %M" \\
    $cxx "\$@" -ftime-report 2> "$work/log/\$target.report"
fi
exec /usr/bin/time -o "$work/log/\$target.time" -f "%e %M" $cxx "\$@"
EOF
chmod +x "$work/cxx"
echo "CXX14 = $work/cxx" > "$work/Makevars.user"

start=$(date +%s.%N)
(cd "$work/pkg" && CCACHE_DISABLE=1 R_MAKEVARS_USER="$work/Makevars.user" \
  MAKEFLAGS=-j2 taskset -c "$cpus" R CMD INSTALL --no-test-load \
  --library="$work/lib" . > "$work/install.log" 2>&1) || {
  cat "$work/install.log"; exit 1; }
end=$(date +%s.%N)

echo "Clean install on CPUs $cpus, MAKEFLAGS=-j2, $cxx"
echo
echo "| unit | wall s | peak GB |"
echo "|---|---|---|"
for timing in "$work"/log/*.o.time; do
  read -r seconds kib < <(tail -n 1 "$timing")
  awk -v unit="$(basename "$timing" .time)" -v s="$seconds" -v k="$kib" \
    'BEGIN { printf "| %s | %.1f | %.2f |\n", unit, s, k * 1024 / 1e9 }'
done
echo
awk -v a="$start" -v b="$end" 'BEGIN { printf "install wall: %.1f s\n", b - a }'

# A warning is our own when its file is inside the package (R compiles in
# src/, so our files appear as relative paths).
warnings=$(cat "$work/install.log" "$work"/log/*.report 2>/dev/null |
  grep -E '^[^ ]+:[0-9]+(:[0-9]+)?: warning:' || true)
dependency=$(grep -c -E '^/' <<< "$warnings" || true)
own=$(grep -c -v -E '^(/|$)' <<< "$warnings" || true)
echo "warning lines: dependency headers $dependency, our code $own"

if [ -n "${TIME_REPORT:-}" ]; then
  for report in "$work"/log/*.report; do
    echo
    echo "$(basename "$report" .report), -ftime-report: user, sys, wall s, GC memory"
    grep -E '^ (phase [a-z]|garbage collection|TOTAL)' "$report"
  done
fi
