#!/usr/bin/env bash
# Installs the build's plug-in and program with scripts/install.sh, as a user would, into a
# temporary home (~/.vst3 and ~/.local/bin) and a temporary prefix (lib/vst3 and bin), loads each
# installed bundle through the host harness, starts the installed program through the standalone
# program's test, and removes both again.
#
# Arguments: the source folder, the build folder, the host harness, the standalone program's test.
set -euo pipefail

source_dir=$1
build=$2
host_tests=$3
program_tests=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/brinefall-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
home=$work/home
prefix=$work/prefix
mkdir -p "$home"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

install() {   # install.sh arguments; its output goes to the file named by $log
    local status=0
    HOME=$home "$source_dir/scripts/install.sh" --build "$build" "$@" > "$log" 2>&1 || status=$?
    if ((status)); then
        cat "$log"
        fail "install.sh $* exited with $status"
    fi
}

# Runs the given test program with the given variable set and a gtest filter; it must pass and run
# at least one test.
run_tests() {   # what, NAME=value, program, filter
    local what=$1 variable=$2 program=$3 filter=$4 output=$work/tests.log
    echo "== $what"
    if env "$variable" DISPLAY=:65000 "$program" --gtest_filter="$filter" > "$output" 2>&1 \
        && grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$output"; then
        grep -E '^\[ +(OK|PASSED) +\]' "$output"
    else
        cat "$output"
        fail "$what"
    fi
}

# Another plug-in in the user's VST3 folder, which the removal must leave alone.
mkdir -p "$home/.vst3/Other.vst3/Contents/x86_64-linux"
echo other > "$home/.vst3/Other.vst3/Contents/x86_64-linux/Other.so"

log=$work/user.log; install
log=$work/prefix.log; install --prefix "$prefix"

# A second run finds everything in place and copies nothing.
log=$work/again.log; install
if grep -q -- '-- Installing:' "$log"; then
    cat "$log"
    fail "a second install copied files again"
fi

built_so=$(find "$build/plugin/Brinefall_artefacts" -path '*/VST3/Brinefall.vst3/Contents/x86_64-linux/Brinefall.so')

for layout in "$home/.vst3:$home/.local/bin" "$prefix/lib/vst3:$prefix/bin"; do
    vst3_dir=${layout%%:*}
    bin_dir=${layout#*:}
    bundle=$vst3_dir/Brinefall.vst3

    [ -f "$bundle/Contents/x86_64-linux/Brinefall.so" ] || fail "no bundle in $vst3_dir"
    [ -x "$bin_dir/Brinefall" ] || fail "no program in $bin_dir"

    run_tests "the bundle installed in $vst3_dir, through the host harness" \
        "BRINEFALL_VST3_BUNDLE=$bundle" "$host_tests" 'HostedPlugin.*:HostedState.*'
done

run_tests "the program installed in $home/.local/bin" \
    "BRINEFALL_STANDALONE_PROGRAM=$home/.local/bin/Brinefall" "$program_tests" \
    'StandaloneProgram.MutesItsInputByDefaultAndKeepsItsSettingsInItsFolder'

# An installed file that a new build changes is replaced, not written over: a host that has the
# old bundle loaded keeps what it loaded. Here the installed copy differs from the build's, and it
# is held open while the command runs again.
so=$home/.vst3/Brinefall.vst3/Contents/x86_64-linux/Brinefall.so
cp "$built_so" "$work/loaded.so"
echo "an older build" >> "$work/loaded.so"
cp "$work/loaded.so" "$so"
exec 3< "$so"
log=$work/replace.log; install
cmp -s "$built_so" "$so" || fail "the changed bundle was not installed again"
cmp -s "$work/loaded.so" /dev/fd/3 || fail "the installed bundle was written over in place while open"
exec 3<&-

log=$work/remove.log; install --remove
log=$work/remove-prefix.log; install --remove --prefix "$prefix"

left=$(cd "$work" && find home prefix -type f | sort)
[ "$left" = "home/.vst3/Other.vst3/Contents/x86_64-linux/Other.so" ] \
    || fail "the removal left or took other files: ${left:-nothing}"

# A host looking there finds nothing now, and there is no program to start.
if BRINEFALL_VST3_BUNDLE=$home/.vst3/Brinefall.vst3 DISPLAY=:65000 "$host_tests" \
    --gtest_filter=HostedPlugin.DescribesItselfAsTheDelayEffect > "$work/removed.log" 2>&1; then
    fail "the host harness still found a bundle after the removal"
fi
if BRINEFALL_STANDALONE_PROGRAM=$home/.local/bin/Brinefall "$program_tests" \
    --gtest_filter=StandaloneProgram.MutesItsInputByDefaultAndKeepsItsSettingsInItsFolder > "$work/removed.log" 2>&1; then
    fail "the standalone program's test still started a program after the removal"
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "The installation, the installed bundle and program, and the removal are as they should be."
