#!/usr/bin/env bash
# Installs what building and testing tollard needs, from Debian's packages, when it is missing.
# The CUDA toolkit is not installed here: the CUDA programs are built whenever nvcc is present.
set -euo pipefail

# libmicrohttpd serves the monitoring API; the prometheus package (prometheus and promtool)
# scrapes and checks its metrics in the tests.
# clang and its runtime libraries (libFuzzer, the sanitizers) build the fuzz targets; the
# openssl command makes the test pool's TLS certificate at test time; headless Chromium under
# Selenium (Debian's python3, which the tests of the dashboard page run on) loads that page.
packages=(build-essential cmake ninja-build pkg-config python3
          libcurl4-openssl-dev libjansson-dev libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev openssl
          libmicrohttpd-dev prometheus chromium chromium-driver python3-selenium)
# With a CUDA toolkit, the static check of its machine code (tests/program/test_cuda_static_check.py)
# reads the binaries with cuobjdump: the toolkit's own, or NVIDIA's PyPI package, which pip
# installs below into a directory of its own (the check looks there).
nvcc_found=""
if command -v nvcc >/dev/null || [ -x /usr/local/cuda/bin/nvcc ]; then
  nvcc_found=1
  packages+=(python3-pip)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cuobjdump_found() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import cuda_static_check as c; sys.exit(c.find_cuobjdump() is None)' \
    "$(dirname "$0")"
}
if [ -n "$nvcc_found" ] && ! cuobjdump_found; then
  tools="${XDG_CACHE_HOME:-$HOME/.cache}/tollard/nvidia-tools"
  echo "installing: nvidia-cuda-cuobjdump (PyPI) into $tools"
  python3 -m pip install -q --disable-pip-version-check --target "$tools" nvidia-cuda-cuobjdump
fi
