#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them.
#
#   scripts/fuzz.sh --smoke                  every target briefly (the test command's run)
#   scripts/fuzz.sh --seconds 600            every target for 600 s of each job
#   scripts/fuzz.sh --runs 10000000 --jobs 4 command_line
#                                            10 million inputs in all, over 4 processes
#   scripts/fuzz.sh --list                   the target names
#
# Each target starts from its seeds (fuzz/corpus/<target>/) and what earlier runs found
# (build-fuzz/corpus/<target>/, where new inputs go), with its dictionary (fuzz/dict/). A crash,
# leak, sanitizer report or failed check ends the target's run; its input is kept under
# build-fuzz/artifacts/<target>/, replayed once with its output shown, and the script fails.
# The targets' own output is discarded while fuzzing (-close_fd_mask=3).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-fuzz"

mode=""; seconds=""; runs=""; jobs=1; targets=()
while (($#)); do
  case "$1" in
    --smoke) mode=smoke ;;
    --seconds) seconds="$2"; mode=long; shift ;;
    --runs) runs="$2"; mode=long; shift ;;
    --jobs) jobs="$2"; shift ;;
    --list) mode=list ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ -n "$mode" ] || { echo "fuzz.sh: give --smoke, --seconds N or --runs N (--help)" >&2; exit 2; }

all_targets=()
for source in fuzz/*_fuzzer.cpp; do
  name="$(basename "$source" _fuzzer.cpp)"
  all_targets+=("$name")
done
if [ "$mode" = list ]; then printf '%s\n' "${all_targets[@]}"; exit 0; fi
((${#targets[@]})) || targets=("${all_targets[@]}")

# Longest input per target: a command line or a Stratum line is short, a file or an HTTP reply
# may be longer.
max_len_of() {
  case "$1" in
    command_line) echo 512 ;;
    *) echo 4096 ;;
  esac
}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh)" >&2; exit 1; }
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTOLLARD_FUZZ=ON -DTOLLARD_CUDA=OFF \
     -DTOLLARD_TESTS=OFF -DTOLLARD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz.sh: configuring $build failed" >&2
  exit 1
fi
cmake --build "$build" --target tollard_fuzzers -j "${TOLLARD_FUZZ_BUILD_JOBS:-6}" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

failed=()
printf '%-16s %12s %8s %8s %8s %8s\n' target runs seconds cov ft corpus
for t in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$t"
  [ -x "$program" ] || { echo "fuzz.sh: no target $t (--list)" >&2; exit 2; }
  corpus="$build/corpus/$t"; artifacts="$build/artifacts/$t/"; logs="$build/logs/$t"
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  flags=(-close_fd_mask=3 -print_final_stats=1 -max_len="$(max_len_of "$t")" -artifact_prefix="$artifacts")
  [ -f "fuzz/dict/$t.dict" ] && flags+=(-dict="$root/fuzz/dict/$t.dict")
  if [ "$mode" = smoke ]; then
    flags+=(-runs=30000 -max_total_time=10)
  else
    [ -n "$runs" ] && flags+=(-runs=$(((runs + jobs - 1) / jobs)))
    [ -n "$seconds" ] && flags+=(-max_total_time="$seconds")
  fi
  start=$(date +%s)
  status=0
  if ((jobs > 1)); then
    # libFuzzer writes each job's output to fuzz-<n>.log in the working directory.
    (cd "$logs" && "$program" "${flags[@]}" -jobs="$jobs" -workers="$jobs" "$corpus" "$root/fuzz/corpus/$t" \
       >"$logs/main.log" 2>&1) || status=$?
  else
    "$program" "${flags[@]}" "$corpus" "$root/fuzz/corpus/$t" >"$logs/fuzz-0.log" 2>&1 || status=$?
  fi
  elapsed=$(($(date +%s) - start))
  # The figures of every job: executed inputs summed, the largest coverage and feature counts.
  figures() {
    awk -v key="$1" '$1 == "stat::number_of_executed_units:" && key == "runs" {n += $2}
      { for (i = 1; i < NF; i++) if ($i == key ":" && $(i + 1) + 0 > n && key != "runs") n = $(i + 1) + 0 }
      END {print n + 0}' "$logs"/fuzz-*.log
  }
  total=$(figures runs); cov=$(figures cov); ft=$(figures ft)
  printf '%-16s %12s %8s %8s %8s %8s\n' "$t" "$total" "$elapsed" "$cov" "$ft" "$(ls "$corpus" | wc -l)"
  if ((status != 0)); then
    failed+=("$t")
    echo "fuzz.sh: $t failed (status $status); logs in $logs" >&2
    grep -hE 'ERROR|SUMMARY|check failed|runtime error|Test unit written' "$logs"/*.log | head -20 >&2 || true
    for input in "$artifacts"*; do
      [ -f "$input" ] || continue
      echo "--- replaying $input" >&2
      "$program" "$input" 2>&1 | grep -vE '^(INFO|\*\*\*)' | tail -30 >&2 || true
    done
  fi
done
if ((${#failed[@]})); then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
