#!/usr/bin/env bash
# Sets everything up, builds everything (plug-in, standalone program, tests, benchmarks) and runs
# every test. Then it runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the product tests that hold the concurrency tests under
# ThreadSanitizer, and each fuzz target for a bounded time. Every build folder is configured once
# and then built incrementally; any sanitizer report, fuzzer crash or leak fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# Sanitizer builds: a little optimisation and line tables only, which keeps their compile time down;
# no benchmarks.
sanitized=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DBRINEFALL_BUILD_BENCH=OFF)

# Undefined behaviour is compiled to stop at its first report; these make the runtimes stop too,
# and a report exit non-zero.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66"

echo "== The suite as shipped"
configure "$build"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure

echo "== The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
configure "$build-asan" -DBRINEFALL_SANITIZERS="address;undefined" "${sanitized[@]}"
cmake --build "$build-asan"
ctest --test-dir "$build-asan" --output-on-failure

echo "== The concurrency tests under ThreadSanitizer"
configure "$build-tsan" -DBRINEFALL_SANITIZERS=thread "${sanitized[@]}"
cmake --build "$build-tsan" --target brinefall_engine_tests brinefall_update_tests
ctest --test-dir "$build-tsan" --output-on-failure -R '^(engine|update)$'

echo "== The fuzz targets"
configure "$build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBRINEFALL_SANITIZERS="fuzzer-no-link;address;undefined" -DBRINEFALL_BUILD_FUZZ=ON \
    -DBRINEFALL_BUILD_TESTS=OFF "${sanitized[@]}"
cmake --build "$build-fuzz" --target brinefall_fuzzers
ctest --test-dir "$build-fuzz" --output-on-failure -j2
