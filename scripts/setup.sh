#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those that are missing) and defines
# `configure`, which configures a build folder once. Sourced by run.sh, test.sh and install.sh; run
# on its own it also configures the default build folder. Safe to run any number of times.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BRINEFALL_BUILD_DIR:-$root/build}

# The release build of the two deliverables that run.sh starts and install.sh installs: optimised,
# without the framework's assertions and leak detector, and without the tests and benchmarks.
release=${BRINEFALL_RELEASE_DIR:-$root/build-release}
release_settings=(-DCMAKE_BUILD_TYPE=Release -DBRINEFALL_BUILD_TESTS=OFF -DBRINEFALL_BUILD_BENCH=OFF)

packages=(
    cmake ninja-build g++ make pkg-config
    juce-modules-source juce-tools libcurl4-openssl-dev libssl-dev
    libgtest-dev libbenchmark-dev
    libjack-jackd2-dev jackd2 xvfb xauth libxtst-dev
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Configures a build folder with the given settings, once: after that it is only built, and
# incrementally.
configure() {   # folder, then cmake arguments
    local dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] || cmake -S "$root" -B "$dir" -G Ninja "$@"
}

# The artefacts folder of a configured build folder: the framework names it after the
# configuration.
artefacts() {   # folder
    local config
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt")
    echo "$1/plugin/Brinefall_artefacts/${config:-Debug}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    configure "$build"
fi
