#!/usr/bin/env bash
# Runs one test binary with a fresh private home for settings, data and cache.
# With --log-guard GUARD, the test's output (stdout and stderr) goes through
# GUARD, which fails the run when a line shows a secret in clear.
set -u
guard=
if [ "${1:-}" = "--log-guard" ]; then
    guard=$2
    shift 2
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/zoltest.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
if [ -z "$guard" ]; then
    "$@"
    exit
fi
"$@" 2>&1 | "$guard"
status=("${PIPESTATUS[@]}")
if [ "${status[0]}" -ne 0 ]; then
    exit "${status[0]}"
fi
exit "${status[1]}"
