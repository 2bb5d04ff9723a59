#!/usr/bin/env bash
# Installs what is missing, builds every program (the CUDA ones when nvcc is found) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
