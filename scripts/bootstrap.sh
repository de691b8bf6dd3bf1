#!/usr/bin/env bash
# Fresh machine to running example: install packages, build, run the example client session.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${ZOL_BUILD_DIR:-$root/build}"
QT_QPA_PLATFORM=offscreen "$build/bin/zol-example-client"
