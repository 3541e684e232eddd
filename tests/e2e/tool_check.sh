#!/bin/bash
# kavrin1-check, one broken set-up at a time: its first PROBLEM line names the cause,
# the line after it the fix, and the exit status says whether a scanner is usable.
# The healthy set-up lists what scanimage -L lists. Every run ends within 10 s. The
# USB rows are tool_check_usb.sh.
source "$(dirname "$0")/lib.sh"

source "$S/tests/e2e/check_lib.sh"

healthy
run
if grep '^PROBLEM' "$T/out"; then fail "a problem in the healthy set-up: $(cat "$T/out")"; fi
expect_eq "healthy: exit status" 0 "$rc"
expect_eq "healthy: the devices scanimage -L lists" "$(frontend scanimage -L)" \
    "$(sed -n 's/^OK      result: \(device `.*\)$/\1/p' "$T/out")"
pass "healthy set-up"

healthy
echo '# nothing here' >"$SANE_CONFIG_DIR/dll.conf"
run
expect "backend not in the dll configuration" 1 \
    "sane: no dll.conf or dll.d file names the backend kavrin1 (searched $SANE_CONFIG_DIR): libsane does not load it" \
    "echo kavrin1 | tee -a $SANE_CONFIG_DIR/dll.conf"

healthy
export LD_LIBRARY_PATH=$B/simcore
# A machine with the package installed has the file in SANE's directory: hide it here.
if [ -e "$SANE_DIR/libsane-kavrin1.so.1" ]; then mount -t tmpfs kavrin1-nobackend "$SANE_DIR"; fi
run
if mountpoint -q "$SANE_DIR" && [ "$(findmnt -no SOURCE "$SANE_DIR")" = kavrin1-nobackend ]; then umount "$SANE_DIR"; fi
expect "backend file missing" 1 \
    "sane: libsane-kavrin1.so.1 is in none of the directories libsane loads backends from ($B/simcore, $SANE_DIR)" \
    "sudo apt install --reinstall libsane-kavrin1"

healthy
export LD_LIBRARY_PATH=$B/backend
run
expect "scan core missing" 1 \
    "core: libLxVcScanCoreApi.so.3 cannot be loaded: libLxVcScanCoreApi.so.3: cannot open shared object file: No such file or directory" \
    "install the maker's scan core (or the kavrin1-simcore package), then run: sudo ldconfig"
grep -qx "NOTE    core: the loader searched LD_LIBRARY_PATH ($B/backend), the ldconfig cache (/etc/ld.so.cache) and /lib, /usr/lib" \
    "$T/out" || fail "no search path: $(cat "$T/out")"

healthy
echo 'result.Initialize = 0x80000003' >"$T/broken.profile"
export KAVRIN1_SIMCORE_PROFILE=$T/broken.profile
run
expect "core initialisation failing" 1 \
    "core: the scan core $B/simcore/libLxVcScanCoreApi.so.3 fails its initialisation with 0x80000003" \
    "reinstall the maker's scan core, then run: sudo ldconfig"

healthy
mkfifo "$INI"
run
expect "settings file a FIFO" 0 \
    "settings: $INI is not a regular file: the backend ignores it and uses the defaults" "sudo rm $INI"

healthy
settings "LOG=0" "Brwse=1"
run
expect "settings file with an unknown key" 0 "settings: $INI:2: unknown key \"Brwse\": the backend ignores the line" \
    "edit line 2 of $INI; the keys are LOG, MEMCHK, name_type, Other, Browse, SKEYAPP, SKEYDSENABLE, NOABORT, written without blanks (KEY=VALUE)"

healthy
rm -f "$MODELS"/*
run
expect "model directory empty" 1 "models: no model is described in $MODELS: the backend lists no scanner" \
    "install the maker's model files (*.ini) into $MODELS"

healthy
printf '[Support Model]\n# the second model has no product id\n0x0777,105,1,"SCN-777",600,600\nSCN-778,105,1,"SCN-778",600,600\n' \
    >"$MODELS/extra.ini"
run
expect "a model line that does not decode" 0 \
    "models: $MODELS/extra.ini:4: line refused: the first field is not a hexadecimal product id" \
    "replace $MODELS/extra.ini with the maker's model file"
# The backend's trace names the line and the reason in the same words.
kvscan5_debuglog=1 frontend scanimage -L 2>"$T/trace" >/dev/null || true
grep -qF "model file $MODELS/extra.ini:4 refused: the first field is not a hexadecimal product id" "$T/trace" ||
    fail "the trace gives another reason: $(grep refused "$T/trace")"
pass "the trace names the refused line alike"

healthy
registry "DEVICE=office SCN-1000W 192.168.1.20"
run
expect "a malformed registry line" 1 "registry: $REG:1: skipped: no IP-ADDRESS= or NODENAME= field" \
    "delete the line and register the scanner again: sudo kavrinscan1config -a name=NAME model=MODEL ip=ADDRESS"
kvscan5_debuglog=1 frontend scanimage -L 2>"$T/trace" >/dev/null || true
grep -qF "registry $REG:1 skipped: no IP-ADDRESS= or NODENAME= field" "$T/trace" ||
    fail "the trace gives another reason: $(grep skipped "$T/trace")"
pass "the trace names the skipped registry line alike"

healthy
{ cat "$T/pattern.profile"; echo 'connection = 0'; } >"$T/silent.profile"
export KAVRIN1_SIMCORE_PROFILE=$T/silent.profile
run
expect "a registry scanner that does not answer" 1 \
    "registry: $REG:1 office (SCN-1000W, IP-ADDRESS=192.168.1.20): does not answer the core's connection check" \
    "switch the scanner on and check its network: ping -c 3 192.168.1.20"

# A node name: one that resolves is checked further, one that does not says so
# (the resolver's own words, or its silence after 2 s).
healthy
registry 'DEVICE=hall , "SCN-1000W" , Unknown , NODENAME=localhost ' \
    'DEVICE=lost , "SCN-1000W" , Unknown , NODENAME=kvn-absent.invalid '
run
grep -qx "OK      registry: $REG:1 hall (SCN-1000W, NODENAME=localhost): answers the core's connection check" "$T/out" ||
    fail "a resolving node name: $(cat "$T/out")"
grep -m1 -A1 '^PROBLEM ' "$T/out" >"$T/first"
grep -q "^PROBLEM registry: $REG:2 lost (SCN-1000W, NODENAME=kvn-absent.invalid): the node name does not resolve: ." "$T/first" ||
    fail "a node name that does not resolve: $(cat "$T/out")"
expect_eq "a node name that does not resolve: fix" \
    "        fix: register it by its address: sudo kavrinscan1config -r lost && sudo kavrinscan1config -a name=lost model=SCN-1000W ip=ADDRESS" \
    "$(sed -n 2p "$T/first")"
expect_eq "a node name that does not resolve: exit status" 0 "$rc"
pass "registry node names"

# 17 registered scanners: the list holds 16; one line each, the last one skipped.
healthy
for i in $(seq 1 17); do echo "DEVICE=office$i , \"SCN-1000W\" , Unknown , IP-ADDRESS=192.168.1.$i "; done >"$REG"
run
expect "17 devices" 0 "registry: $REG:17: skipped: the list already holds 16 scanners" \
    "remove a registered scanner you do not use: sudo kavrinscan1config -r NAME (kavrinscan1config -q lists them)"
expect_eq "17 devices: one line per registered scanner" 17 "$(grep -c "^[A-Z]* *registry: $REG:" "$T/out")"
expect_eq "17 devices: listed" 16 "$(grep -c '^OK      result: device ' "$T/out")"
# 100 lines stay readable: a line each, the fix of the 84 over the limit once.
for i in $(seq 1 100); do echo "DEVICE=office$i , \"SCN-1000W\" , Unknown , IP-ADDRESS=192.168.2.$i "; done >"$REG"
run
expect_eq "100 registry lines: problems" 84 "$(grep -c '^PROBLEM registry: .*: skipped: the list already holds 16 scanners$' "$T/out")"
expect_eq "100 registry lines: one fix for them" 1 "$(grep -c '^        fix: remove a registered scanner' "$T/out")"
pass "100 registry lines"

# --json: the same findings, for a JSON parser.
healthy
registry "$OFFICE" "DEVICE=broken"
set +e
"$CHECK" --json >"$T/json"
rc=$?
set -e
expect_eq "--json: exit status" 0 "$rc"
python3 - "$T/json" "$REG" <<'PY' || fail "--json: $(cat "$T/json")"
import json, sys
doc = json.load(open(sys.argv[1]))
problems = [f for f in doc["findings"] if f["level"] == "PROBLEM"]
assert [(p["section"], p["text"]) for p in problems] == [
    ("registry", sys.argv[2] + ":2: skipped: no IP-ADDRESS= or NODENAME= field")], problems
assert problems[0]["fix"].startswith("delete the line"), problems
assert [d["name"] for d in doc["devices"]] == ["kavrin1:net1;dev0"], doc["devices"]
assert doc["usable"] == 1 and doc["devices"][0]["opens"] is None, doc
PY
"$CHECK" --json --open >"$T/json"
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["devices"][0]["opens"] is True, d' "$T/json" ||
    fail "--json --open: $(cat "$T/json")"
pass "--json parses and carries the findings"

# The command line: getopt_long's options and the usage status.
expect_eq "--version" "kavrin1-check 1.0.1" "$("$CHECK" --version)"
"$CHECK" --help | grep -q -- '--open' || fail "--help does not name --open"
set +e
"$CHECK" --colour 2>/dev/null
usage=$?
"$CHECK" extra 2>/dev/null
extra=$?
set -e
expect_eq "an unknown option" 2 "$usage"
expect_eq "an argument" 2 "$extra"
pass "command line"
