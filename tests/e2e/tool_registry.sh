#!/bin/bash
# Adding and removing network scanners: every message, the written lines, and
# a registry that stays untouched whenever an add is refused.
source "$(dirname "$0")/tool_lib.sh"

mkdir -p "$BIN/models"
cp "$S"/packaging/models/*.ini "$BIN/models/"
cp "$FX/registry_models.ini" "$BIN/Kvsane.ini"

log=$T/add.txt
# refused ARG...: the tool answers with a message and leaves the file as it was.
refused() {
    cp "$REG" "$T/before"
    transcript "$log" "$@"
    cmp -s "$T/before" "$REG" || fail "refused add $* changed the registry"
}

cp "$FX/add_start.cfg" "$REG"
transcript "$log" -a name=Office model=SCN-100 ip=192.168.1.20
refused -a name=Office model=SCN-200 ip=192.168.1.21
transcript "$log" -a name=Lab model=SCN-1000W nodename=KVN_0012AB
transcript "$log" -a model=SCN-200 ip=10.0.0.5
transcript "$log" -a model=SCN-200 ip=10.0.0.5
transcript "$log" -a name=Both model=SCN-100 ip=10.0.0.9 nodename=KVN_B
refused -a name=Bad nodename=KVN_x ip=1.2.3.256
for bad in "My Office" a.b a/b 'x;y' '$(id)' "é"; do
    refused -a "name=$bad" model=SCN-100 ip=1.2.3.4
done
for bad in 1.2.3 1.2.3.256 .1.2.3 1..2.3 1.2.3.4. 1.2.3.4.5 1.2.3.x 256.1.1.1 -1.2.3.4 1234567; do
    refused -a name=Ip model=SCN-100 "ip=$bad"
done
refused -a name=NoAddr model=SCN-100
refused -a name=NoAddr model=SCN-100 ip= nodename=
transcript "$log" -a name=Unk model=NoSuch ip=10.0.0.1
transcript "$log" -a name=Pro "model=SCN 300 Pro" ip=010.000.0.7
transcript "$log" -a name=Pro2 model=SCN300Pro "ip=10.0.0.8 "
transcript "$log" -a "name=Tab	junk" model=SCN-50F ip=10.0.0.10
transcript "$log" -a name= model=SCN-50F ip=10.0.0.11
transcript "$log" -a ip=10.0.0.13 name=First model=SCN-100 name=Second
transcript "$log" -a name=office model=SCN-100 ip=10.0.0.14
transcript "$log" -a name=NoModel "nodename=KVN 77"

expect_file "messages of add" "$FX/add.txt" "$log"
expect_file "registry after adds" "$FX/add_expected.cfg" "$REG"
pass "add"

# Adding to a missing registry creates it.
rm -f "$REG"
transcript "$T/fresh.txt" -a name=Office model=SCN-100 ip=192.168.1.20
expect_eq "add to a missing registry" 'DEVICE=Office , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 ' "$(cat "$REG")"
pass "add creates the registry"

# Removal: plain-text names, adjacent emptied lines collapse, a name "-r" is a name.
cp "$FX/remove.cfg" "$REG"
: >"$T/remove.txt"
transcript "$T/remove.txt" -r Office
grep -q '^DEVICE=Office2 ' "$REG" || fail "removing Office took Office2 too"
transcript "$T/remove.txt" -r A B
transcript "$T/remove.txt" -r -r
transcript "$T/remove.txt" -r 'Off.*'
transcript "$T/remove.txt" -r Nobody 'Of*' '.*'
transcript "$T/remove.txt" -r Keep
expect_eq "remove prints nothing" "$(grep -v '^\$ ' "$T/remove.txt")" ""
expect_file "registry after removals" "$FX/remove_expected.cfg" "$REG"

# Without names the file is not even normalised.
printf 'a\na\n' >"$REG"
"$TOOL" -r
expect_eq "-r alone" "$(printf 'a\na\nX')" "$(cat "$REG"; printf X)"
rm -f "$REG"
"$TOOL" -r
[ -e "$REG" ] && fail "-r alone created the registry"
"$TOOL" -r Nobody
[ -f "$REG" ] && [ ! -s "$REG" ] || fail "-r on a missing registry must write an empty file"
pass "remove"
