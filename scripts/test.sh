#!/usr/bin/env bash
# Builds and runs every test: unit, netns and gui tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a bounded time.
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

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLH_SANITIZE=ON -DLH_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_FUZZ=ON \
  -DLH_FUZZ_SECONDS="${LH_FUZZ_SECONDS:-30}"
cmake --build build/fuzz -j "$jobs"

status=0
# Fuzz targets first, so the closing lines are the summary of the main run.
if [ $# -eq 0 ] && ! ctest --test-dir build/fuzz -N -L fuzz | grep -q "Total Tests: 0"; then
  ./scripts/in-netns.sh ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz || status=1
fi
./scripts/in-netns.sh ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE fuzz "$@" || status=1
exit $status
