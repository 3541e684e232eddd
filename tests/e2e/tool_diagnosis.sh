#!/bin/bash
# Diagnosis and ping with stub commands first on the search path: the order of
# the sections, the echoed command lines before each command's own output, ping
# started directly with the host as one argument, last entry first.
source "$(dirname "$0")/tool_lib.sh"

stubs=$T/stubs
calls=$T/calls
mkdir -p "$stubs"
# Each stub prints and records its argument vector, one <argument> each.
for cmd in cat ls sane-find-scanner scanimage ping; do
    stub "$stubs/$cmd" "args=''; for a; do args+=\" <\$a>\"; done
printf '%s stub:%s\\n' '$cmd' \"\$args\"
printf '%s%s\\n' '$cmd' \"\$args\" >>'$calls'"
done
run() { PATH=$stubs:$PATH "$TOOL" "$@"; }

mkdir -p "$BIN/models"
cp "$FX/diag_models.ini" "$BIN/models/"

# No registry: the sections, then "ping" and nothing after it.
run -d >"$T/d.txt"
expect_file "-d without registry" "$FX/diag_d_empty.txt" "$T/d.txt"
: >"$calls"
run -p >"$T/p.txt"
[ -s "$T/p.txt" ] && fail "-p without registry printed something"
[ -s "$calls" ] && fail "-p without registry started something"
pass "diagnosis without registry"

cp "$FX/ping.cfg" "$REG"
: >"$calls"
run -D3 >"$T/D3.txt"
expect_file "-D3 sections" "$FX/diag_D3.txt" "$T/D3.txt"
expect_file "-D3 commands started" "$FX/diag_D3_calls.txt" "$calls"
run -D3x >"$T/D3x.txt"
expect_file "-D3x acts as -D3" "$FX/diag_D3.txt" "$T/D3x.txt"
pass "-D3"

: >"$calls"
run -p >"$T/p.txt"
expect_file "-p output" "$FX/ping_p.txt" "$T/p.txt"
expect_eq "-p pings last to first, never a host beginning with -" \
    "$(printf 'ping <10.0.0.3> <-w> <10>\nping <KVN_B> <-w> <10>\nping <10.0.0.1> <-w> <10>')" "$(cat "$calls")"
pass "-p"

# Hosts and names full of shell syntax reach ping as one argument each and are
# never run; a space ends the host as the reader splits at white space.
rm -f /tmp/pw*
cp "$FX/metachar.cfg" "$REG"
"$TOOL" -a name=z 'nodename=KVN_z;touch /tmp/pw6 $(touch /tmp/pw7) `touch /tmp/pw8`'
: >"$calls"
run -p >"$T/p.txt"
expect_eq "hosts as single arguments" \
    "$(printf '%s\n' 'ping <KVN;touch> <-w> <10>' 'ping <`touch${IFS}/tmp/pw4`;id> <-w> <10>' \
        'ping <$(touch${IFS}/tmp/pw2)> <-w> <10>' 'ping <KVN_z;touch/tmp/pw6$(touch/tmp/pw7)`touch/tmp/pw8`> <-w> <10>')" \
    "$(cat "$calls")"
grep -q '^test evil;touch${IFS}/tmp/pw1$' "$T/p.txt" || fail "friendly name not printed as it stands"
for f in /tmp/pw*; do [ -e "$f" ] && fail "a shell ran registry text: $f exists"; done
pass "no shell sees registry text"

# Nothing to run: the commands' failures show, ping is passed over, and the
# diagnosis still goes through every step.
mkdir -p "$T/empty"
cp "$FX/ping.cfg" "$REG"
PATH=$T/empty "$TOOL" -d >"$T/d.txt" 2>"$T/d.err"
expect_eq "separators without any command" 7 "$(grep -c '^-----------------------------$' "$T/d.txt")"
expect_eq "ping section without ping" "$(printf 'ping\ntest C\nping 10.0.0.3 -w 10\n\ntest Dash\ntest B\nping KVN_B -w 10\n\ntest \ntest A\nping 10.0.0.1 -w 10\n')" \
    "$(sed -n '/^ping$/,$p' "$T/d.txt")"
grep -q 'sane-find-scanner' "$T/d.err" || fail "the shell's message for a missing command is not shown"
pass "missing commands and ping"
