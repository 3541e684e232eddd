#!/bin/bash
# scanimage -L through the dll meta-backend loads our backend: the trace log
# records init and exit, the frontend exits cleanly, and a link planted at the
# log's path is not followed.
source "$(dirname "$0")/lib.sh"

LOG=/tmp/kavrin1.log
unset kvscan5_debuglog kvscan5_memchk  # each case sets what it needs
markers() { grep -o '<<< sane_[a-z]* [a-z]* >>> ' "$LOG" || true; }

# 1. LOG=3 in the settings file: markers land in the trace log.
settings "LOG=3"
rm -f "$LOG"
set +e
SANE_DEBUG_DLL=3 frontend scanimage -L >"$T/out" 2>"$T/err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "scanimage -L exited $rc: $(cat "$T/err")"
grep -q "dlopen()ing .*/libsane-kavrin1.so.1'" "$T/err" || fail "dll did not load our backend: $(cat "$T/err")"
[ -s "$LOG" ] || fail "no trace log written"
# dll calls sane_exit only for a backend whose init succeeded, which it does once
# the simulated scan core is built.
if [ -e "$B/simcore/libLxVcScanCoreApi.so.3" ]; then
    grep -q "calling backend \`kavrin1's exit function" "$T/err" || fail "dll found our init failed: $(cat "$T/err")"
    want=$'<<< sane_init start >>> \n<<< sane_init end >>> \n<<< sane_exit start >>> \n<<< sane_exit end >>> '
else
    echo "note: no scan core built, so init fails and dll skips our sane_exit"
    want=$'<<< sane_init start >>> \n<<< sane_init end >>> '
fi
expect_eq "entry markers in the trace log" "$want" "$(markers | grep -v get_devices)"
grep -q '^kavrin1([0-9]*):<<< sane_init start >>> $' "$LOG" || fail "marker line layout: $(head -3 "$LOG")"
grep -q 'compiled at' "$LOG" && fail "build line written although LOG came from the settings file"
perm=$(stat -c %a "$LOG")
expect_eq "log file mode" 600 "$perm"
pass "trace log of init and exit"

# 2. No settings file, kvscan5_debuglog=1: the build line and the markers go to
#    standard error.
rm -f /usr/local/etc/sane.d/kavrin1.ini "$LOG"
kvscan5_debuglog=1 frontend scanimage -L >"$T/out" 2>"$T/err" || fail "scanimage -L failed with the log on stderr"
grep -Eq '^ bugchk\([0-9]+\):compiled at [0-9]{2}:[0-9]{2}:[0-9]{2} in [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$' "$T/err" ||
    fail "no build line on stderr: $(head -5 "$T/err")"
grep -q '^kavrin1([0-9]*):<<< sane_init start >>> $' "$T/err" || fail "no init marker on stderr"
[ -e "$LOG" ] && fail "trace file written although the log goes to stderr"
pass "build line and markers on standard error"

# 3. Nothing configured: nothing logged anywhere.
frontend scanimage -L >"$T/out" 2>"$T/err" || fail "scanimage -L failed with the log off"
[ -e "$LOG" ] && fail "trace file written with the log off"
grep -q 'sane_init start' "$T/err" && fail "markers on stderr with the log off"
pass "log off by default"

# 4. A symbolic link planted at the log's path is not followed.
settings "LOG=3"
echo precious >"$T/victim"
ln -sf "$T/victim" "$LOG"
frontend scanimage -L >"$T/out" 2>"$T/err" || fail "scanimage -L failed with a planted link"
expect_eq "planted link target" precious "$(cat "$T/victim")"
[ -L "$LOG" ] || fail "the planted link was replaced"
pass "planted link not followed"

# 5. Level 2 tracking across a whole init and exit: every block the backend
#    allocated is freed again, so the end report stays silent.
rm -f "$LOG"
install_models
settings "LOG=3" "MEMCHK=2"
frontend scanimage -L >"$T/out" 2>"$T/err" || fail "scanimage -L failed with tracking on"
grep -q 'bugchk_start MEMCHK=2' "$LOG" || fail "tracking level not in the trace log"
grep -q 'MALLOC ptr=' "$LOG" || fail "no tracked allocation in the trace log"
if grep -E 'Memory leak|memory leak@|bugchk_free\(' "$T/err"; then fail "tracker reported a problem"; fi
pass "no leaks reported at exit"
