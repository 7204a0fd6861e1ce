#!/usr/bin/env bash
# Installs the VST3 plug-in and the standalone program where Linux hosts and shells find them, or
# removes them again:
#
#   scripts/install.sh                  the bundle into ~/.vst3, the program into ~/.local/bin
#   scripts/install.sh --system         the bundle into /usr/local/lib/vst3, the program into /usr/local/bin
#   scripts/install.sh --prefix DIR     the bundle into DIR/lib/vst3, the program into DIR/bin
#   scripts/install.sh --remove [...]   removes what the same command without --remove installed
#
# What it installs is the release build (the folder run.sh uses, set up and built first as
# needed), through the project's CMake install rules; --build DIR installs what the build folder
# DIR holds instead. Where the user may not write, the copying and the removal run under sudo.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    { echo "usage:"; sed -n '5,8s/^#//p' "${BASH_SOURCE[0]}"; } >&2
    exit 2
}

prefix=""
from=""
remove=false

while (($#)); do
    case $1 in
        --system) prefix=/usr/local ;;
        --prefix) (($# >= 2)) || usage; prefix=$(realpath -m -- "$2"); shift ;;
        --build)  (($# >= 2)) || usage; from=$2; shift ;;
        --remove) remove=true ;;
        *) usage ;;
    esac
    shift
done

if [ -n "$prefix" ]; then
    vst3_dir=$prefix/lib/vst3
    bin_dir=$prefix/bin
else
    vst3_dir=${HOME:?}/.vst3
    bin_dir=$HOME/.local/bin
fi

# The names the install rules give the two deliverables.
bundle=$vst3_dir/Brinefall.vst3
program=$bin_dir/Brinefall

writable() {   # path: true when the path, or the nearest folder above it that exists, is writable
    local p=$1
    while [ ! -e "$p" ]; do p=$(dirname "$p"); done
    [ -w "$p" ]
}

as_owner=()
if [ "$(id -u)" -ne 0 ] && ! { writable "$vst3_dir" && writable "$bin_dir"; }; then
    as_owner=(sudo)
fi

if $remove; then
    "${as_owner[@]}" rm -rf -- "$bundle"
    "${as_owner[@]}" rm -f -- "$program"
    echo "Removed $bundle and $program"
    exit 0
fi

source "$here/setup.sh"

if [ -n "$from" ]; then
    dir=$(realpath -- "$from")
    [ -f "$dir/CMakeCache.txt" ] || { echo "$from is not a configured build folder" >&2; exit 1; }
else
    configure "$release" "${release_settings[@]}"
    dir=$release
fi

cmake --build "$dir" --target Brinefall_VST3 Brinefall_Standalone

if [ -n "$prefix" ]; then
    "${as_owner[@]}" cmake --install "$dir" --prefix "$prefix"
else
    cmake --install "$dir" --component user_vst3 --prefix "$HOME"
    cmake --install "$dir" --component program --prefix "$HOME/.local"
fi

echo "Installed $bundle and $program"
case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "($bin_dir is not on PATH: start the program as $program)" ;;
esac
