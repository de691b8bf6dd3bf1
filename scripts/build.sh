#!/usr/bin/env bash
# Configures and builds. ZOL_BUILD_DIR (default: build) and ZOL_SANITIZE=ON select the variant;
# ZOL_BENCH=OFF leaves out the benchmarks; ZOL_JOBS sets the parallel compile jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOL_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DZOL_SANITIZE="${ZOL_SANITIZE:-OFF}" \
      -DZOL_BUILD_BENCH="${ZOL_BENCH:-ON}" >/dev/null
cmake --build "$build" -j "${ZOL_JOBS:-$(nproc)}"
