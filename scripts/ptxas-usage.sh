#!/usr/bin/env bash
# Prints what ptxas reports for every kernel of the tollard-sass build, for every architecture
# of that build: registers, spill stores and loads, local memory (the stack frame, bytes per
# thread) and static shared memory (bytes per block). Exits non-zero when any kernel spills.
#
#   bash scripts/ptxas-usage.sh [build-dir]
#
# The architectures are the build's TOLLARD_SASS_ARCHITECTURES (from build-dir/CMakeCache.txt),
# or every real architecture nvcc lists when there is no configured build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

nvcc="$(command -v nvcc || true)"
[ -n "$nvcc" ] || nvcc=/usr/local/cuda/bin/nvcc
if [ ! -x "$nvcc" ]; then
  echo "ptxas-usage: nvcc not found (PATH or /usr/local/cuda/bin)" >&2
  exit 2
fi

archs=""
if [ -f "$build/CMakeCache.txt" ]; then
  archs="$(sed -n 's/^TOLLARD_SASS_ARCHITECTURES:STRING=//p' "$build/CMakeCache.txt" | tr ';' ' ')"
fi
if [ -z "$archs" ]; then
  archs="$("$nvcc" --list-gpu-code | sed -n 's/^sm_\([0-9]*\)$/\1-real/p' | tr '\n' ' ')"
fi

gencode=()
for arch in $archs; do
  number="${arch%%-*}"
  gencode+=("-gencode=arch=compute_${number},code=sm_${number}")
done

demangle=cat
command -v c++filt >/dev/null && demangle=c++filt

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

status=0
printf '%-8s %-28s %5s %6s %6s %6s %7s\n' arch kernel regs local spillS spillL shared
for unit in gpu/*.cu; do
  log="$scratch/$(basename "$unit").log"
  "$nvcc" -std=c++20 -O3 -I. "${gencode[@]}" --resource-usage -c "$unit" -o "$scratch/unit.o" 2>"$log" || {
    cat "$log" >&2
    exit 2
  }
  # One record per kernel and architecture, from ptxas's three lines about it.
  awk '
    /Compiling entry function/ {
      split($0, q, "'"'"'"); kernel = q[2]; arch = q[4]; stack = spill_s = spill_l = shared = 0; regs = "?"
    }
    /bytes stack frame/ {
      for (i = 1; i <= NF; i++) {
        if ($(i+1) == "bytes" && $(i+2) == "stack") stack = $i
        if ($(i+2) == "spill" && $(i+3) == "stores,") spill_s = $i
        if ($(i+2) == "spill" && $(i+3) == "loads") spill_l = $i
      }
    }
    /Used [0-9]+ registers/ && kernel != "" {
      for (i = 1; i <= NF; i++) {
        if ($(i+1) == "registers,") regs = $i
        if ($(i+2) == "smem," || $(i+2) == "smem") shared = $i
      }
      print arch, kernel, regs, stack, spill_s, spill_l, shared
      kernel = ""
    }' "$log" >"$scratch/records"
  while read -r arch kernel regs stack spill_s spill_l shared; do
    name="$(echo "$kernel" | $demangle | sed 's/(.*//')"
    printf '%-8s %-28s %5s %6s %6s %6s %7s\n' "$arch" "$name" "$regs" "$stack" "$spill_s" "$spill_l" "$shared"
    if [ "$spill_s" != 0 ] || [ "$spill_l" != 0 ]; then status=1; fi
  done <"$scratch/records"
done
if [ "$status" -ne 0 ]; then
  echo "ptxas-usage: a kernel spills registers" >&2
else
  echo "no kernel spills"
fi
exit "$status"
