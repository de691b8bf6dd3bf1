#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Arguments go to ctest (e.g. --repeat until-fail:3, -R <name>).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${ZOL_BUILD_DIR:-$root/build}"
. "$root/scripts/test-env.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
