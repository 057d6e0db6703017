#!/usr/bin/env bash
# Builds and runs every test: unit, netns and gui tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests (label tsan) under ThreadSanitizer, then each
# fuzz target for a bounded time. Every tree treats compiler warnings as errors.
# Usage: sudo scripts/test.sh [ctest arguments, e.g. -L unit or -R codec]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
./scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLH_SANITIZE=ON -DLH_BUILD_BENCH=OFF -DLH_WERROR=ON
cmake --build build/asan -j "$jobs"

# A small ThreadSanitizer tree: only the targets of the tests labelled tsan are built.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_TSAN=ON -DLH_BUILD_BENCH=OFF \
  -DLH_BUILD_GUI=OFF -DLH_WERROR=ON
tsan_targets=$(cmake --build build/tsan --target help)
if grep -q '^lh_tsan_tests' <<<"$tsan_targets"; then
  cmake --build build/tsan -j "$jobs" --target lh_tsan_tests
  have_tsan=1
else
  have_tsan=0
fi

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_FUZZ=ON \
  -DLH_WERROR=ON -DLH_FUZZ_SECONDS="${LH_FUZZ_SECONDS:-30}"
cmake --build build/fuzz -j "$jobs"

status=0
# Results of earlier runs would name cases this run did not skip.
rm -rf build/asan/test-results build/tsan/test-results
# Fuzz targets and the ThreadSanitizer tree first, so the closing lines are the summary of the main run.
if [ $# -eq 0 ] && ! ctest --test-dir build/fuzz -N -L fuzz | grep -q "Total Tests: 0"; then
  ./scripts/in-netns.sh ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz || status=1
fi
if [ $# -eq 0 ] && [ "$have_tsan" = 1 ]; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ./scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan || status=1
fi
./scripts/in-netns.sh ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE 'fuzz|tsan' "$@" || status=1
# CTest counts a binary with some cases skipped as passed: name every skipped case and why.
python3 scripts/skipped-cases.py build/tsan build/asan
exit $status
