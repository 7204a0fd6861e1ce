#!/usr/bin/env bash
# Sets everything up, builds everything (plug-in, standalone program, tests, benchmarks) and runs
# every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
