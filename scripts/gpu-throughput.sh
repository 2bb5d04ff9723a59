#!/usr/bin/env bash
# The static throughput report of the GPU kernels: compiles every device unit (gpu/*.cu) for
# each architecture to machine code, reads it back with cuobjdump and prints, per kernel, the
# instructions one thread executes by pipe, registers, resident warps, shared-memory
# wavefronts, the estimated SM-cycles per nonce and what that gives on an RTX 4090 and an
# RTX 3080; then the batch's launches against DRAM (an L2 replay of the batch), the digest stage
# and the whole batch (compute only, with no-cache floors, memory-aware). The model is
# scripts/gpu_model.py, described in docs/gpu.md ("The static throughput report").
#
#   bash scripts/gpu-throughput.sh [--json] [--tree DIR] [arch ...]      (default: sm_86 sm_89)
#
# --tree DIR reads the kernels of another checkout (an older commit, say) with this model, so
# that figures before and after a change come from the same model.
#
# Needs nvcc (PATH or /usr/local/cuda/bin) and cuobjdump (PATH, the CUDA toolkit, or the PyPI
# package nvidia-cuda-cuobjdump).
set -euo pipefail
model="$(cd "$(dirname "$0")" && pwd)/gpu_model.py"
cd "$(dirname "$0")/.."

json=()
archs=()
tree=.
while [ "$#" -gt 0 ]; do
  case "$1" in
    --json) json=(--json) ;;
    --tree) tree="${2:?--tree needs a directory}"; shift ;;
    *) archs+=("$1") ;;
  esac
  shift
done
[ -d "$tree/gpu" ] || { echo "gpu-throughput: no gpu/ in $tree" >&2; exit 2; }
[ "${#archs[@]}" -gt 0 ] || archs=(sm_86 sm_89)

nvcc="$(command -v nvcc || true)"
[ -n "$nvcc" ] || nvcc=/usr/local/cuda/bin/nvcc
[ -x "$nvcc" ] || { echo "gpu-throughput: nvcc not found (PATH or /usr/local/cuda/bin)" >&2; exit 2; }
cuobjdump="$(command -v cuobjdump || true)"
if [ -z "$cuobjdump" ]; then
  for c in /usr/local/cuda/bin/cuobjdump \
           "$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"/nvidia/*/bin/cuobjdump; do
    if [ -x "$c" ]; then cuobjdump="$c"; break; fi
  done
fi
[ -n "$cuobjdump" ] || { echo "gpu-throughput: cuobjdump not found (pip install nvidia-cuda-cuobjdump)" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

specs=()
pids=()
for arch in "${archs[@]}"; do
  for unit in "$tree"/gpu/*.cu; do
    out="$scratch/$(basename "$unit" .cu).$arch"
    ( "$nvcc" -std=c++20 -O3 -I"$tree" -cubin -arch="$arch" "$unit" -o "$out.cubin" 2>"$out.log" &&
      "$cuobjdump" -sass "$out.cubin" >"$out.sass" && "$cuobjdump" -res-usage "$out.cubin" >"$out.res" ) &
    pids+=($!)
    specs+=("$arch:$out.sass:$out.res")
  done
done
for p in "${pids[@]}"; do wait "$p" || { cat "$scratch"/*.log >&2; exit 2; }; done
python3 "$model" "${json[@]}" "${specs[@]}"
