#!/usr/bin/env bash
# Fresh machine to running example: install packages, build, install the build
# into a prefix, build the example client against it and run its session in a
# private temporary home (as the tests run), so every run starts afresh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${ZOL_BUILD_DIR:-$root/build}"
prefix="${ZOL_PREFIX:-$build/prefix}"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$build/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/example"
QT_QPA_PLATFORM=minimal "$root/tests/support/run_isolated.sh" "$build/example/zol-example-client"
