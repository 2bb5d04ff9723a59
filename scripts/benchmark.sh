#!/usr/bin/env bash
# The main job: install what is missing, build, then run tollard's own benchmark mode on the
# CPU device for $1 seconds (default 60) through bench/benchmark.json. Every logical processor
# is one device and one miner thread (further arguments go to tollard, e.g. -t 4 for four);
# each thread logs "thread N: ... khash/s" after every scan, and the last thread logs
# "Total: ... khash/s", the hash rate of the whole machine, once every thread has a rate.
# The closing lines sum the run up.
#
# With --stages first, the stage benchmarks of bench/ run before it (nanoseconds per nonce of
# every kernel, per call of the host primitives and the host M7 reference).
set -euo pipefail
cd "$(dirname "$0")/.."
stages=0
if [ "${1:-}" = "--stages" ]; then stages=1; shift; fi
seconds="${1:-60}"
shift || true
bash scripts/install-deps.sh
bash scripts/build.sh build

if [ "$stages" = 1 ]; then
  build/bench/tollard_bench --benchmark_min_time=1
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
echo "running tollard in benchmark mode for $seconds seconds"
status=0
timeout --signal=INT "$seconds" build/tollard -c bench/benchmark.json "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
# timeout's 124 is the planned end of the run.
[ "$status" -eq 0 ] || [ "$status" -eq 124 ] || [ "$status" -eq 130 ] || exit "$status"

# The totals of the second half of the run, when the rates have settled.
sed -n 's/.*\] Total: \([0-9.]*\) khash\/s$/\1/p' "$log" | awk '
  { v[NR] = $1 }
  END {
    if (NR == 0) { print "no total rate was logged (too short a run?)"; exit 1 }
    n = 0
    for (i = int(NR / 2) + 1; i <= NR; i++) s[++n] = v[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
    printf "total rate: %s khash/s (median of the last %d totals), %s khash/s at the end\n", s[int((n + 1) / 2)], n, v[NR]
  }'
