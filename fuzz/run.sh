#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its committed seeds. Findings fail the run and are left in the
# build folder. ZOL_FUZZ_BUILD_DIR (default: build-fuzz) and ZOL_FUZZ_SECONDS
# (default: 20 per target) may be set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${ZOL_FUZZ_SECONDS:-20}"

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

for target in fuzz_cache_archive fuzz_sysmsg_payload; do
  name="${target#fuzz_}"
  work="$build/corpus/$name"
  artifacts="$build/findings/$name"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  cp "$root/fuzz/corpus/$name/"* "$work/"
  echo "== $target: ${seconds}s"
  log="$build/$name.log"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
      -max_len=4096 -dict="$root/fuzz/$name.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$work" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target failed; findings in $artifacts" >&2
    exit 1
  fi
  tail -n 6 "$log"
done
