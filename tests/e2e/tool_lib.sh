# Set-up shared by the tests of kavrinscan1config: the built tool, its fixed
# directory inside the sandbox, and byte-for-byte comparisons with fixtures.
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

TOOL=$B/tool/kavrinscan1config
FX=$S/tests/fixtures/tool
BIN=/etc/opt/kavrin/scanner/kavrin1/bin
REG=$BIN/kvsanenetdevice.cfg
mkdir -p "$BIN"

# expect_file WHAT EXPECTED_FILE ACTUAL_FILE: identical bytes, or the difference shown.
expect_file() {
    if ! cmp -s "$2" "$3"; then
        echo "FAIL: $1" >&2
        diff -u <(cat -A "$2") <(cat -A "$3") >&2 || true
        exit 1
    fi
}

# transcript FILE ARG...: runs the tool, appends "$ args" and its whole output to
# FILE, and insists on exit status 0.
transcript() {
    local file=$1
    shift
    printf '$ kavrinscan1config' >>"$file"
    printf ' [%s]' "$@" >>"$file"
    printf '\n' >>"$file"
    local rc=0
    "$TOOL" "$@" >>"$file" || rc=$?
    [ "$rc" = 0 ] || fail "kavrinscan1config $* exited with $rc"
}

# A small executable script at PATH that runs BODY under bash.
stub() {
    printf '#!/bin/bash\n%s\n' "$2" >"$1"
    chmod 755 "$1"
}

# errno_text NAME: the C library's text for an errno name (ENOSPC, EROFS, ...),
# as the tool prints it.
errno_text() {
    python3 -c 'import errno, os, sys; print(os.strerror(getattr(errno, sys.argv[1])))' "$1"
}

# write_fails WHAT EXPECTED ARG...: the tool run with ARG fails with exit status 1
# and prints exactly EXPECTED (its doubled slashes taken as one).
write_fails() {
    local what=$1 expected=$2
    shift 2
    local rc=0
    timeout 10 "$TOOL" "$@" >"$T/out" || rc=$?  # 124: it hung
    expect_eq "exit status of $* ($what)" 1 "$rc"
    expect_eq "output of $* ($what)" "$expected" "$(sed 's#//#/#g' "$T/out")"
}
