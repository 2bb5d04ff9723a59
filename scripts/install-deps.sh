#!/usr/bin/env bash
# Installs what building and testing tollard needs, from Debian's packages, when it is missing.
# The CUDA toolkit is not installed here: the CUDA programs are built whenever nvcc is present.
set -euo pipefail

# libmicrohttpd serves the monitoring API; the prometheus package (prometheus and promtool)
# scrapes and checks its metrics in the tests.
# clang and its runtime libraries (libFuzzer, the sanitizers) build the fuzz targets; the
# openssl command makes the test pool's TLS certificate at test time.
packages=(build-essential cmake ninja-build pkg-config python3
          libcurl4-openssl-dev libjansson-dev libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev openssl libmicrohttpd-dev prometheus)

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
