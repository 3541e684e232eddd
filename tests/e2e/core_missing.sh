#!/bin/bash
# scanimage without the scan core: the loader's message on standard error and an
# empty list from the dll meta-backend (our init failed).
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=office , "SCN-1000W" , Unknown , IP-ADDRESS=192.168.1.20 '
settings "MEMCHK=2" "LOG=3"
export LD_LIBRARY_PATH=$B/backend

set +e
frontend scanimage -L >"$T/out" 2>"$T/err"
rc=$?
set -e
expect_eq "scanimage exit status" 0 "$rc"
grep -qx 'libLxVcScanCoreApi.so.3: cannot open shared object file: No such file or directory' "$T/err" ||
    fail "loader message missing: $(cat "$T/err")"
grep -q "No scanners were identified" "$T/out" || fail "unexpected list: $(cat "$T/out")"
if grep -qi "memory leak" "$T/err"; then fail "leak report: $(cat "$T/err")"; fi
grep -q "vcsdkwrapper_Initialize() ERROR 70210002" /tmp/kavrin1.log || fail "no init error in the trace log"
grep -q "sane_init end" /tmp/kavrin1.log || fail "init did not complete"
# The dll meta-backend never calls the exit of a backend whose init failed; the
# unit tests call it directly.
pass "a missing core fails init with the loader's message"
