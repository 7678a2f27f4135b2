#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite.
#   bash scripts/test.sh              - normal build in build/
#   bash scripts/test.sh --sanitize   - AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   bash scripts/test.sh --tsan       - ThreadSanitizer build in build-tsan/: only the threaded tests
#                                       (label threaded), built and run; any report fails the run
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build_dir=build
cmake_args=()
build_args=()
ctest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  cmake_args+=(-DSKF_SANITIZE=ON -DSKF_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
elif [ "${1:-}" = "--tsan" ]; then
  build_dir=build-tsan
  cmake_args+=(-DSKF_TSAN=ON -DSKF_BUILD_BENCH=OFF)
  build_args+=(--target skf_threaded_tests)
  ctest_args+=(-L threaded)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
fi
jobs=$(nproc)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
cmake --build "$build_dir" -j"$jobs" "${build_args[@]}"
cd "$build_dir"
ctest --output-on-failure -j"$jobs" --timeout 120 "${ctest_args[@]}"
