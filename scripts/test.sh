#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#
#   bash scripts/test.sh              Release build in build/ (warnings as errors; the build
#                                     scripts/example.sh makes, completed), every test
#   bash scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in
#                                     build-asan/, every test; any report fails the run
#   bash scripts/test.sh --fuzz [S]   libFuzzer targets of the readers (clang; those of
#                                     build-asan/ when --sanitize made them, else build-fuzz/),
#                                     each run S seconds (default 20) from its seed corpus
#
# Further arguments go to ctest (--sanitize and the default) or are the seconds (--fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/setup.sh
jobs="$(nproc)"
source scripts/build_config.sh

mode="${1:-}"
case "$mode" in
--sanitize)
  shift
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
  # clang: GCC's instrumentation of the image library's inline font tables breaks the link.
  # With clang the same build also makes the fuzz targets, which --fuzz then reuses.
  compiler=()
  if command -v clang++ >/dev/null; then
    compiler=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DWAVFLOW_BUILD_FUZZ=ON)
  else
    flags="$flags --param asan-globals=0"
  fi
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVFLOW_BUILD_BENCH=OFF \
    "${compiler[@]}" "${launcher[@]}" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build-asan --parallel "$jobs"
  # The estimator object that wavflow keeps until the process ends is the one known leak.
  # verify_asan_link_order=0: a test preloads a small clock library ahead of the runtime.
  export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd build-asan
  ctest --output-on-failure --parallel "$jobs" "$@"
  ;;
--fuzz)
  shift
  seconds="${1:-20}"
  if ! command -v clang++ >/dev/null; then
    echo "test.sh --fuzz: clang++ not found; the fuzz targets need clang's libFuzzer" >&2
    exit 1
  fi
  # The sanitizer build holds the fuzz targets when it was made with clang; else a build of
  # the readers' libraries alone.
  dir=build-fuzz
  if grep -qs '^WAVFLOW_BUILD_FUZZ:BOOL=ON' build-asan/CMakeCache.txt; then
    dir=build-asan
  else
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_COMPILER=clang "${launcher[@]}" -DWAVFLOW_BUILD_TESTS=OFF \
      -DWAVFLOW_BUILD_BENCH=OFF -DWAVFLOW_BUILD_FUZZ=ON >/dev/null
  fi
  cmake --build "$dir" --parallel "$jobs" --target fuzzers
  bash tests/fuzz/run.sh "$dir/tests/fuzz" "$seconds"
  ;;
*)
  # The configuration of scripts/example.sh: after it only the tests and benchmarks are built.
  configure_build
  cmake --build build --parallel "$jobs"
  cd build
  ctest --output-on-failure --parallel "$jobs" "$@"
  ;;
esac
