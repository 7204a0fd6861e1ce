#!/usr/bin/env bash
# Sets everything up, builds the release build of the standalone program in its own folder and
# starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

configure "$release" "${release_settings[@]}"
cmake --build "$release" --target Brinefall_Standalone
exec "$(artefacts "$release")/Standalone/Brinefall" "$@"
