#!/usr/bin/env bash
# The main job: install what is missing, build, and run tollard's benchmark mode on the CPU
# device for $1 seconds (default 60). Every logical processor is one device and one miner
# thread; the "Total: ... khash/s" lines are the hash rate of the whole machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh
bash scripts/build.sh build
config="$(mktemp)"
trap 'rm -f "$config"' EXIT
echo '{"benchmark": true}' >"$config"
echo "running the benchmark for $seconds seconds"
status=0
timeout --signal=INT "$seconds" build/tollard -c "$config" || status=$?
# timeout's 124 is the planned end of the run.
[ "$status" -eq 124 ] || [ "$status" -eq 130 ] || exit "$status"
