#!/usr/bin/env bash
# Builds the Release tree (ZOL_BENCH_BUILD_DIR, default build-release) and runs
# every benchmark in it, one after another, printing one line per figure:
# "name: value (goal ...)", with MISSED after a figure that missed its goal.
# Each benchmark's whole output is kept in <build>/bench-logs/. Exits non-zero
# when a benchmark fails or misses a goal. ZOL_JOBS sets the compile jobs.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOL_BENCH_BUILD_DIR:-$root/build-release}"
logs="$build/bench-logs"

if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_SANITIZE=OFF \
        -DZOL_BUILD_BENCH=ON >/dev/null; then
    echo "bench.sh: configure failed" >&2
    exit 1
fi
if ! cmake --build "$build" -j "${ZOL_JOBS:-$(nproc)}" >"$build/bench-build.log" 2>&1; then
    tail -n 30 "$build/bench-build.log" >&2
    echo "bench.sh: build failed (log: $build/bench-build.log)" >&2
    exit 1
fi
mkdir -p "$logs"

status=0
found=0
for bench in "$build"/bin/bench_*; do
    [ -f "$bench" ] && [ -x "$bench" ] || continue
    found=1
    name="$(basename "$bench")"
    # Benchmarks keep their files in temporary folders; the engine's settings
    # go to a private home.
    home="$(mktemp -d)"
    (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-minimal}" \
        "$bench" >"$logs/$name.txt" 2>&1)
    rc=$?
    rm -rf "$home"
    grep -E '^[^:]+: [-+0-9.e]+ \(goal ' "$logs/$name.txt"
    if [ "$rc" -eq 2 ]; then
        status=1
    elif [ "$rc" -ne 0 ]; then
        echo "$name: failed with exit code $rc (log: $logs/$name.txt)"
        status=1
    fi
done
if [ "$found" -eq 0 ]; then
    echo "bench.sh: no benchmark in $build/bin" >&2
    exit 1
fi
exit "$status"
