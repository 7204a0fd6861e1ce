#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those that are missing) and configures the
# build folder once. Sourced by run.sh and test.sh; safe to run any number of times.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BRINEFALL_BUILD_DIR:-$root/build}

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

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja
fi
