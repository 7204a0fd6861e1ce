#!/usr/bin/env bash
# Sets everything up, builds the standalone program and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

cmake --build "$build" --target Brinefall_Standalone
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
exec "$build/plugin/Brinefall_artefacts/${config:-Debug}/Standalone/Brinefall" "$@"
