#!/bin/bash
# Control characters: an add whose name, model, address or node name holds one
# is refused; one already in a file is printed escaped (\x1b for ESC) by -q,
# -p and the model listing, so that no file can drive the terminal.
source "$(dirname "$0")/tool_lib.sh"

mkdir -p "$BIN/models"
printf '[Support Model]\n0x0100,1,1,"SCN-100",0,0\n' >"$BIN/models/a.ini"
printf 'DEVICE=Keep , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=10.0.0.1 \n' >"$REG"
cp "$REG" "$T/start"

# Each case: the arguments after -a, one a line with ASCII escapes of printf's
# %b, then "=>" and the message (itself as %b, so \\x shows a printed escape).
while IFS='|' read -r args want; do
    [ -z "$args" ] && continue
    mapfile -t argv < <(printf '%b' "${args// /\\n}")
    out=$("$TOOL" -a "${argv[@]}")
    expect_eq "message for -a $args" "$(printf '%b' "$want")" "$out"
    cmp -s "$T/start" "$REG" || fail "-a $args changed the registry"
done <<'CASES'
name=Off\x0bice model=SCN-100 ip=10.0.0.2|Invalid name
model=SCN\x1b[31m-100 ip=10.0.0.2|Invalid name
name=Lab model=SCN\x0b100 ip=10.0.0.2|Invalid name
name=Lab model=SCN\x7f ip=10.0.0.2|Invalid name
name=Lab model=SCN-100 nodename=KVN\x1b]0;pwned\x07|Invalid IP address or NODENAME
name=Lab model=SCN-100 nodename=KVN\x01|Invalid IP address or NODENAME
name=Lab model=SCN-100 ip=10.0.0.2 nodename=\x1b[2J|Invalid IP address or NODENAME
name=Lab model=SCN-100 ip=10.0.0.2\x0b|Invalid IP address (10.0.0.2\\x0b)
name=Lab model=SCN-100 ip=\x1b[2J10.0.0.2|Invalid IP address (\\x1b[2J10.0.0.2)
CASES
pass "control characters refused"

# What the tool strips is still stripped, not refused (after the model lookup,
# so the carriage return makes the model unknown).
"$TOOL" -a name=Lab "$(printf 'model=SCN-100\r')" "$(printf 'nodename=KVN\f1')"
expect_eq "stripped characters" 'DEVICE=Lab , "SCN-100" , Unknown , NODENAME=KVN1 ' "$(head -n 1 "$REG")"
pass "stripped characters still accepted"

# Files written by hand or by an older tool: every control byte comes out escaped.
printf 'DEVICE=\033[31mRed , "SCN\007" , Unknown , IP-ADDRESS=10.0.0.3\033[0m \n' >"$REG"
printf 'DEVICE=Node , "SCN-100" , Unknown , NODENAME=\033]0;x\177 \n' >>"$REG"
printf '[Support Model]\n0x0100,1,1,"SCN\033[5m",0,0,\001,b,c\n' >"$BIN/models/a.ini"
cat >"$T/want" <<'WANT'

Devices on network
  0 \x1b[31mRed         "SCN\x07"           I:10.0.0.3\x1b[0m
  1 Node                "SCN-100"           N:\x1b]0;x\x7f
WANT
"$TOOL" -q >"$T/out"
expect_file "-q escapes control characters" "$T/want" "$T/out"
PATH=$T/bin:$PATH
mkdir -p "$T/bin"
stub "$T/bin/ping" 'exit 0'
"$TOOL" -p >"$T/out"
cat >"$T/want" <<'WANT'
test Node
ping \x1b]0;x\x7f -w 10

test \x1b[31mRed
ping 10.0.0.3\x1b[0m -w 10

WANT
expect_file "-p escapes control characters" "$T/want" "$T/out"
"$TOOL" -D3 2>/dev/null | grep '^MODEL:' >"$T/out" || true
printf '%s\n' 'MODEL:"SCN\x1b[5m",ID:0x3b19:0x100,TYPE:1,1,RE:0x0,WE:0x0 CM:\x01,b,c' >"$T/want"
expect_file "model listing escapes control characters" "$T/want" "$T/out"
if grep -q $'\033\|\007\|\177\|\001' <("$TOOL" -q; "$TOOL" -p; "$TOOL" -D3 2>/dev/null); then
    fail "a control character reached the output"
fi
pass "control characters in old files printed escaped"
