#!/usr/bin/env bash
# The CPU build under AddressSanitizer with UndefinedBehaviorSanitizer (every test), and under
# ThreadSanitizer (the tests of the threaded parts: queue, CPU device, scan driver, Stratum
# records). CUDA programs are not built here: the sanitizers see only host code.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh build-asan -DTOLLARD_CUDA=OFF -DTOLLARD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARD_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

bash scripts/build.sh build-tsan -DTOLLARD_CUDA=OFF -DTOLLARD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARD_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -R "${TOLLARD_TSAN_TESTS:-Queue|Device|Stream|WaitStage|Stratum|Cuda}"
