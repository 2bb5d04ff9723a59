#!/usr/bin/env bash
# The main job: install what is missing, build, then
#   1. the stage benchmarks on the CPU device (bench/: nanoseconds per nonce of every kernel,
#      nanoseconds per call of the host primitives and the host M7 reference), and
#   2. tollard's own benchmark mode on the CPU device for $1 seconds (default 60): every
#      logical processor is one device and one miner thread, and the "Total: ... khash/s"
#      lines are the hash rate of the whole machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh
bash scripts/build.sh build

build/bench/tollard_bench --benchmark_min_time=1

config="$(mktemp)"
trap 'rm -f "$config"' EXIT
echo '{"benchmark": true}' >"$config"
echo "running tollard in benchmark mode for $seconds seconds"
status=0
timeout --signal=INT "$seconds" build/tollard -c "$config" || status=$?
# timeout's 124 is the planned end of the run.
[ "$status" -eq 124 ] || [ "$status" -eq 130 ] || exit "$status"
