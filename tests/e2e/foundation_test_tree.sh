#!/bin/bash
# The configure step refuses a test tree in which a test file is not part of the
# suite (a test left unregistered, a helper program nothing builds) or a registered
# test's file is missing, so that no test drops out of the suite unnoticed; library
# scripts and scripts in subdirectories of tests/e2e are not tests of their own.
source "$(dirname "$0")/lib.sh"

# A copy of the sources without build trees; each case changes a fresh copy in the
# same place and configures it in the same build tree, so that only the first
# configure step looks at the compilers and libraries.
mkdir "$T/pristine"
tar -C "$S" --exclude=./build --exclude=./.git --exclude=./demo-out -cf - . | tar -C "$T/pristine" -xf -
src=$T/src

# configure CASE CHANGE EXPECTED: applies CHANGE (shell code run in the copy) and
# configures it; EXPECTED is "ok" or a text the failed configure step must print.
configure() {
    local out=$T/out-$1
    rm -rf "$src"
    cp -a "$T/pristine" "$src"
    (cd "$src" && eval "$2")
    if cmake -S "$src" -B "$T/build" >"$out" 2>&1; then
        [ "$3" = ok ] || { cat "$out"; fail "$1: configured, expected \"$3\""; }
    else
        [ "$3" != ok ] || { cat "$out"; fail "$1: the configure step failed"; }
        # CMake wraps its messages: compare with the lines joined.
        tr -s ' \n' ' ' <"$out" | grep -qF "$3" || { cat "$out"; fail "$1: no \"$3\" in the output"; }
    fi
    pass "$1"
}

configure as-is ':' ok
configure helpers 'echo : >tests/e2e/scan_more_lib.sh; mkdir -p tests/e2e/scan; echo : >tests/e2e/scan/part.sh' ok
configure unit-unregistered 'cp tests/unit/test_scan_job.cpp tests/unit/test_scan_more.cpp' \
    'tests/unit/test_scan_more.cpp: no test runs it'
configure unit-not-run 'echo "add_executable(scan_more unit/test_scan_job.cpp)" >>tests/scan.cmake
                        sed -i "s/foreach(t test_scan_pagelist test_scan_job /foreach(t test_scan_pagelist /" tests/scan.cmake' \
    'tests/unit/test_scan_job.cpp: no test runs it'
configure e2e-unregistered 'echo : >tests/e2e/scan_more.sh' 'tests/e2e/scan_more.sh: no test runs it'
configure e2e-missing 'rm tests/e2e/tool_cli.sh' 'test tool_cli: its script tests/e2e/tool_cli.sh does not exist'
configure unit-missing 'rm tests/unit/test_scan_read.cpp' 'Cannot find source file: unit/test_scan_read.cpp'
configure fuzz-unregistered 'cp fuzz/options_fuzz.cpp fuzz/options_more_fuzz.cpp' 'fuzz/options_more_fuzz.cpp: no test runs it'
configure helper-unbuilt 'echo "int main() {}" >tests/e2e/scan_more.cpp' 'tests/e2e/scan_more.cpp: no target builds it'
configure area-missing 'rm tests/tool.cmake' 'tests/e2e/tool_cli.sh: no test runs it'
