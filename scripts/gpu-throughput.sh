#!/usr/bin/env bash
# The static throughput report of the GPU kernels: compiles every device unit (gpu/*.cu) for
# each architecture to machine code, reads it back with cuobjdump and prints, per kernel, the
# instructions one thread executes by pipe, registers, resident warps, shared-memory
# wavefronts, the estimated SM-cycles per nonce and what that gives on an RTX 4090 and an
# RTX 3080, then the digest stage and the whole batch. The model is scripts/gpu_model.py,
# described in docs/gpu.md ("The static throughput report").
#
#   bash scripts/gpu-throughput.sh [--json] [arch ...]      (default: sm_86 sm_89)
#
# Needs nvcc (PATH or /usr/local/cuda/bin) and cuobjdump (PATH, the CUDA toolkit, or the PyPI
# package nvidia-cuda-cuobjdump).
set -euo pipefail
cd "$(dirname "$0")/.."

json=()
archs=()
for a in "$@"; do
  if [ "$a" = --json ]; then json=(--json); else archs+=("$a"); fi
done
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
  for unit in gpu/*.cu; do
    out="$scratch/$(basename "$unit" .cu).$arch"
    ( "$nvcc" -std=c++20 -O3 -I. -cubin -arch="$arch" "$unit" -o "$out.cubin" 2>"$out.log" &&
      "$cuobjdump" -sass "$out.cubin" >"$out.sass" && "$cuobjdump" -res-usage "$out.cubin" >"$out.res" ) &
    pids+=($!)
    specs+=("$arch:$out.sass:$out.res")
  done
done
for p in "${pids[@]}"; do wait "$p" || { cat "$scratch"/*.log >&2; exit 2; }; done
python3 scripts/gpu_model.py "${json[@]}" "${specs[@]}"
