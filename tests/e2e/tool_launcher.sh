#!/bin/bash
# The network set-up launcher: the graphical program first, the console one
# when it is missing or fails, both started directly with the tool's streams.
source "$(dirname "$0")/tool_lib.sh"

PROG=/opt/kavrin/scanner/kavrin1/bin
G=$PROG/kvscan_gnetconfig
C=$PROG/kvscan_cnetconfig
log=$T/launch.log
mkdir -p "$PROG"

# setup_program PATH LETTER STATUS: records "LETTER <arg>... exit STATUS", echoes
# one line of its standard input to its standard output, exits with STATUS.
setup_program() {
    stub "$1" "args=''; for a; do args+=\" <\$a>\"; done
printf '%s%s exit %s\\n' '$2' \"\$args\" '$3' >>'$log'
if read -r line; then printf '%s read: %s\\n' '$2' \"\$line\"; fi
exit $3"
}
# launch EXPECTED_LOG ARG...: runs the tool with "hello" on its standard input.
launch() {
    local want=$1
    shift
    : >"$log"
    rc=0
    "$TOOL" "$@" <<<hello >"$T/out" || rc=$?
    [ "$rc" = 0 ] || fail "$* exited with $rc"
    expect_eq "programs started for $*" "$want" "$(cat "$log")"
}

launch "" -a
[ -s "$T/out" ] && fail "nothing installed: the tool printed something"
pass "nothing installed"

setup_program "$C" c 0
launch "c exit 0" -a
expect_eq "console talks through the tool's streams" "c read: hello" "$(cat "$T/out")"
launch "c <word> exit 0" -a word
pass "console program alone"

setup_program "$G" g 0
launch "g <word> exit 0" -a word
expect_eq "graphical talks through the tool's streams" "g read: hello" "$(cat "$T/out")"
launch "g exit 0" -a
pass "graphical program succeeds"

setup_program "$G" g 3
launch "$(printf 'g <word> exit 3\nc <word> exit 0')" -a word
setup_program "$C" c 5
launch "$(printf 'g exit 3\nc exit 5')" -a
pass "fallback after a failing graphical program"

# A graphical program that cannot be started counts as failed.
setup_program "$G" g 0
chmod 644 "$G"
launch "c <word> exit 5" -a word
rm "$G"
launch "c exit 5" -a
pass "fallback when the graphical program cannot run"

# Only the second argument counts, cut to 511 characters; shell syntax in it is
# handed over as it stands, and an "=" later on adds no scanner.
setup_program "$G" g 0
launch "g <Office> exit 0" -a Office name=Office ip=10.0.0.7
[ -e "$REG" ] && fail "-a Office name=... added a scanner"
arg='x; touch /tmp/pw $(touch /tmp/pw2) `touch /tmp/pw3`'
launch "g <$arg> exit 0" -a "$arg"
for f in /tmp/pw /tmp/pw2 /tmp/pw3; do [ -e "$f" ] && fail "a shell ran the argument: $f"; done
long=$(printf 'A%.0s' $(seq 600))
launch "g <${long:0:511}> exit 0" -a "$long"
pass "the argument"
