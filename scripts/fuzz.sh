#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer (and AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while, several at once.
#   scripts/fuzz.sh [seconds per target, default 600] [target name ...]
# Each target starts from its seed corpus (fuzz/corpus/NAME) and keeps what it learns in
# build-fuzz/corpus/NAME; a crash is left in build-fuzz/findings/NAME/ and makes the script fail.
# Copy a finding into fuzz/corpus/NAME once it is fixed, so the ordinary test run keeps it fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=${TALVERN_FUZZ_DIR:-$here/build-fuzz}

"$here/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang libclang-rt-14-dev
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVERN_FUZZ=ON -DTALVERN_BUILD_TESTS=OFF -DTALVERN_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs=$(nproc)
status=0
run() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  if "$build/bin/fuzz_$name" "$build/corpus/$name" "$here/fuzz/corpus/$name" \
       -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$build/findings/$name/" -print_final_stats=1 \
       >"$build/findings/$name.log" 2>&1; then
    echo "$name: no finding ($(grep -E '^stat::number_of_executed_units' "$build/findings/$name.log" | awk '{print $2}') inputs run)"
  else
    echo "$name: FINDING, see $build/findings/$name.log"
    return 1
  fi
}
pids=()
for name in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || status=1; done
  run "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
