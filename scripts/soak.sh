#!/usr/bin/env bash
# Runs the sanitizer suite N times (default 20), each at twice the core count in
# parallel so that races show, and prints the failing tests of each run.
# Exits non-zero if any run failed. ZOL_BUILD_DIR (default: build-asan) may be set;
# the logs of the runs are kept in its folder "soak".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [runs]" >&2
  exit 2
fi
build="${ZOL_BUILD_DIR:-$root/build-asan}"
logs="$build/soak"
mkdir -p "$logs"
if ! ZOL_BUILD_DIR="$build" ZOL_SANITIZE=ON ZOL_BENCH=OFF "$root/scripts/build.sh" >"$logs/build.log" 2>&1; then
  tail -n 40 "$logs/build.log"
  echo "soak: the sanitizer build failed (log: $logs/build.log)" >&2
  exit 1
fi
. "$root/scripts/test-env.sh"
jobs=$((2 * $(nproc)))
failed=0
for ((run = 1; run <= runs; ++run)); do
  log="$logs/run-$run.log"
  if ctest --test-dir "$build" --output-on-failure -j "$jobs" >"$log" 2>&1; then
    echo "run $run/$runs: passed"
  else
    failed=$((failed + 1))
    echo "run $run/$runs: FAILED (log: $log)"
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' || tail -n 5 "$log"
  fi
done
echo "soak: $((runs - failed)) of $runs runs passed at -j $jobs, $failed failed"
[ "$failed" -eq 0 ]
