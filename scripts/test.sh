#!/usr/bin/env bash
# Installs what is missing, builds every program (the CUDA ones when nvcc is found) and runs
# every test; then a short run of every fuzz target (TOLLARD_FUZZ_SMOKE=0 skips it) and the same
# tests on the CPU build under the sanitizers (TOLLARD_SANITIZERS=0 skips that part).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The plain build as most users and packagers type it, with CMake's default generator (the
# scripts use Ninja): the CPU program, so that a rule that works under one generator only shows.
cmake -S . -B build-default -DTOLLARD_CUDA=OFF -DTOLLARD_TESTS=OFF -DTOLLARD_BENCH=OFF >/dev/null
cmake --build build-default -j "$(nproc)" --target tollard m7hash >/dev/null
if [ "${TOLLARD_FUZZ_SMOKE:-1}" != 0 ]; then
  bash scripts/fuzz.sh --smoke
fi
if [ "${TOLLARD_SANITIZERS:-1}" != 0 ]; then
  bash scripts/test-sanitizers.sh
fi
