#!/usr/bin/env bash
# The CPU build under AddressSanitizer with UndefinedBehaviorSanitizer (every test), and under
# ThreadSanitizer (the tests labelled "threads" in tests/CMakeLists.txt: queue, CPU device,
# digest units, stage waits, device set-up, work from a Stratum job, the miner loop, the
# network threads, and the program mining against the test node and pool; the whole-batch
# kernel tests are left to the other two runs). Threads that live until the process ends
# (the stratum and longpoll threads, the CPU device's workers) are never joined, by design, so
# ThreadSanitizer's thread-leak report is off; races still fail the run. CUDA programs are not built here: the sanitizers see
# only host code.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh build-asan -DTOLLARD_CUDA=OFF -DTOLLARD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARD_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

bash scripts/build.sh build-tsan -DTOLLARD_CUDA=OFF -DTOLLARD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARD_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1:report_thread_leaks=0 ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -L threads
