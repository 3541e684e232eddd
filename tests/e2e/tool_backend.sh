#!/bin/bash
# What the administrator edits is what the backend reads: with the installed
# links in place, a scanner added with the tool is offered by the backend at its
# next init, a removed one is gone, and the links stay links.
source "$(dirname "$0")/tool_lib.sh"

install_models
backend_reg=/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
ln -s "$backend_reg" "$REG"
ln -s /opt/kavrin/scanner/kavrin1/models "$BIN/models"

devices() {
    rc=0
    frontend scanimage -L >"$T/out" 2>"$T/err" || rc=$?
    [ "$rc" = 0 ] || fail "scanimage -L exited with $rc: $(cat "$T/err")"
}

devices
grep -q Office "$T/out" && fail "listed before it was added: $(cat "$T/out")"

"$TOOL" -a name=Office model=SCN-1000W ip=192.0.2.10 >"$T/tool.out"
[ -s "$T/tool.out" ] && fail "add printed: $(cat "$T/tool.out")"
[ -L "$REG" ] && [ -L "$BIN/models" ] || fail "a link was replaced"
expect_eq "the backend's registry" 'DEVICE=Office , "SCN-1000W" , 0x3b19:0x1000 , IP-ADDRESS=192.0.2.10 ' "$(cat "$backend_reg")"
devices
grep -q "^device \`[^']*' is a Kavrin Office SCN-1000W" "$T/out" || fail "added scanner not listed: $(cat "$T/out" "$T/err")"
pass "added with the tool, listed by the backend"

# A second one by node name, and the log line, which the backend ignores.
"$TOOL" -a name=Lab model=SCN-1000W nodename=KVN_0012AB
"$TOOL" -LI
devices
grep -q "^device \`[^']*' is a Kavrin Lab SCN-1000W" "$T/out" || fail "node-name scanner not listed: $(cat "$T/out")"
grep -q "Office" "$T/out" || fail "first scanner lost: $(cat "$T/out")"

"$TOOL" -r Office
devices
grep -q Office "$T/out" && fail "removed scanner still listed: $(cat "$T/out")"
grep -q "Lab" "$T/out" || fail "the other scanner went with it: $(cat "$T/out")"
[ -L "$REG" ] || fail "the registry link was replaced"
pass "removed with the tool, gone from the backend"
