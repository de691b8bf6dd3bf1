#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its committed seeds with the dictionary of what its reader
# looks for. Targets run side by side, ZOL_FUZZ_JOBS at a time (default: the
# number of processors). Findings fail the run and are left in the build
# folder. ZOL_FUZZ_BUILD_DIR (default: build-fuzz), ZOL_FUZZ_SECONDS (default:
# 20 per target) and ZOL_FUZZ_TARGETS (default: all, by name without "fuzz_")
# may be set.
#
# Every input must finish within 1 s and no allocation may exceed 256 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${ZOL_FUZZ_SECONDS:-20}"
jobs="${ZOL_FUZZ_JOBS:-$(nproc)}"
all_targets=(proxy_message engine_messages popup_cache settings_file json_replies cache_archive sysmsg_payload
             start_page location_data installer_manifest)
read -r -a targets <<<"${ZOL_FUZZ_TARGETS:-${all_targets[*]}}"

has_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1
}
if ! has_libfuzzer; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

cmake -S "$root/fuzz" -B "$build" -G Ninja -DZOL_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
# The targets over the engine library: the main tree, instrumented.
cmake -S "$root" -B "$build/engine" -G Ninja -DZOL_FUZZ_ENGINE=ON -DZOL_BUILD_TESTING=OFF -DZOL_SANITIZE=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
engine_targets=(fuzz_json_replies fuzz_engine_messages fuzz_location_data fuzz_installer_manifest)
cmake --build "$build/engine" -j "$(nproc)" --target "${engine_targets[@]}"
for target in "${engine_targets[@]}"; do
  ln -sf "$build/engine/bin/$target" "$build/$target"
done

run_one() {
  local name="$1"
  local work="$build/corpus/$name" artifacts="$build/findings/$name" log="$build/$name.log"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp "$root/fuzz/corpus/$name/"* "$work/"
  local unwind=""
  # Readers of JSON: the full stack of every allocation, so that Qt's own
  # parser leak is told apart from the engine's. The parser recurses once per
  # nesting level, so the stack kept is as deep as the sanitizer allows.
  case "$name" in json_replies | engine_messages | start_page | location_data | installer_manifest)
    unwind="fast_unwind_on_malloc=0:malloc_context_size=255:" ;;
  esac
  ASAN_OPTIONS="${unwind}${ASAN_OPTIONS:-}" LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0" \
  "$build/fuzz_$name" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 -malloc_limit_mb=256 \
    -max_len=4096 -dict="$root/fuzz/$name.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$work" >"$log" 2>&1
}

declare -A pids=()
failed=()
wait_for_one() {
  local pid name
  wait -n || true
  for name in "${!pids[@]}"; do
    pid="${pids[$name]}"
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || failed+=("$name")
      unset "pids[$name]"
    fi
  done
}
for name in "${targets[@]}"; do
  [ -x "$build/fuzz_$name" ] || { echo "no target fuzz_$name" >&2; exit 1; }
  echo "== fuzz_$name: ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
  while [ "${#pids[@]}" -ge "$jobs" ]; do wait_for_one; done
done
while [ "${#pids[@]}" -gt 0 ]; do wait_for_one; done

# One line per target: executions per second and coverage edges reached.
for name in "${targets[@]}"; do
  log="$build/$name.log"
  execs="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  edges="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
  printf '%-16s %8s exec/s %6s edges\n' "$name" "${execs:-?}" "${edges:-?}"
done
if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    tail -n 60 "$build/$name.log"
    echo "fuzz_$name failed; findings in $build/findings/$name" >&2
  done
  exit 1
fi
