#!/usr/bin/env bash
# Builds everything with sanitizers into a folder of its own and runs the whole suite under them.
#   scripts/sanitize.sh             AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#   scripts/sanitize.sh thread      ThreadSanitizer
# Further arguments go to ctest (e.g. -R NetworkLoop). Any report fails the test that caused it:
# a clean run means clean, apart from the third-party findings listed in scripts/sanitizers/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=address
if [[ $# -gt 0 && ( $1 == address || $1 == thread ) ]]; then mode=$1; shift; fi
build=${TALVERN_SANITIZE_DIR:-$here/build-$mode}
supp=$here/scripts/sanitizers

case $mode in
  # A vptr finding is recoverable only so that the one listed in ubsan.supp can be passed over;
  # halt_on_error still ends the test at any other.
  address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=vptr -fno-omit-frame-pointer" ;;
  thread)  flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
esac

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERN_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Child processes the tests start (the server, the simulator, talreg) inherit these.
# Full stacks at each allocation: Qt is built without frame pointers, and a leak suppression can
# only match the frames the report holds.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:report_signal_unsafe=0:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Instrumented code runs several times slower: fewer tests at once, longer limits.
dbus-run-session -- ctest --output-on-failure -j "$(( $(nproc) > 4 ? 4 : $(nproc) ))" --timeout 900 "$@"
