#!/bin/bash
# The backend's browse program as the backend starts it: from the backend's own
# directory, with the pipe alone beside standard error, standard input and output on
# /dev/null and the environment passed on. A missing, unusable, crashing or hanging
# program costs one trace line (a hang the deadline) and the mDNS scanners, nothing else.
. "$(dirname "$0")/lib.sh"

# The browse deadline is 5 s.
RETURN_WITHIN=15
LOG=/tmp/kavrin1.log

# A copy of the backend in a directory of its own, where each case puts its program.
lib=$T/lib
mkdir -p "$lib"
cp "$B/backend/libsane-kavrin1.so.1" "$lib/"
export LD_LIBRARY_PATH=$lib:$LD_LIBRARY_PATH
program=$lib/kavrin1-mdns-browse

install_models
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
settings Browse=1 LOG=3

# fake BODY: the program is a script with this body.
fake() { printf '#!/bin/bash\n%s\n' "$1" >"$program" && chmod 755 "$program"; }

# listing: scanimage -L's models, its standard error in $T/err, the seconds in $elapsed.
listing() {
    rm -f "$LOG"
    local start=$EPOCHREALTIME
    KAVRIN1_PROGRAM_MARK=passed frontend scanimage -f '%m%n' >"$T/out" 2>"$T/err" ||
        { cat "$T/err"; fail "scanimage failed"; }
    elapsed=$(echo "$EPOCHREALTIME - $start" | bc)
    expect_eq "listed devices" "Front" "$(cat "$T/out")"
    [ "$(echo "$elapsed < $RETURN_WITHIN" | bc)" = 1 ] || fail "listing took $elapsed s"
}

# A script sees its shell's descriptors; 255 is bash's own hold of the script. No
# pipeline: its shell holds the pipe's ends for a moment while ls already lists.
fake 'ls -l /proc/$$/fd >/tmp/fds.$$
awk "NR > 1 && \$9 != 255 { print \$9, \$11 }" /tmp/fds.$$ >&2
echo "args $# $1 $2" >&2
echo "mark $KAVRIN1_PROGRAM_MARK" >&2'
listing
grep -q "^0 /dev/null$" "$T/err" || fail "standard input is not /dev/null: $(cat "$T/err")"
grep -q "^1 /dev/null$" "$T/err" || fail "standard output is not /dev/null: $(cat "$T/err")"
grep -q "^3 pipe:" "$T/err" || fail "no pipe on descriptor 3: $(cat "$T/err")"
expect_eq "descriptors of the program" "0 1 2 3" "$(grep -E '^[0-9]+ ' "$T/err" | cut -d' ' -f1 | xargs)"
grep -qx "args 2 _scanner._tcp 3" "$T/err" || fail "arguments: $(cat "$T/err")"
grep -qx "mark passed" "$T/err" || fail "environment not passed on: $(cat "$T/err")"
pass "started from the backend's directory with the pipe alone, stdin and stdout on /dev/null, the environment"

# case|program body ("" for none, "-x" for a file that cannot be run)|trace line
cases=(
    "missing||mDNS browse: cannot start $program: No such file or directory"
    "not executable|-x|mDNS browse: cannot start $program: Permission denied"
    "crashing|kill -ABRT \$\$|mDNS browse: $program ended with wait status 0x6, using the 0 services found"
    "hanging|exec sleep 100|mDNS browse: no end within 5000 ms, using the 0 services found"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what body line <<<"$c"
    rm -f "$program"
    case $body in
    "") ;;
    -x) fake 'exit 0' && chmod 644 "$program" ;;
    *) fake "$body" ;;
    esac
    listing
    grep -qF "$line" "$LOG" || fail "$what program: no line '$line' in: $(cat "$LOG")"
    grep -q "<<< sane_init end >>>" "$LOG" || fail "$what program: sane_init did not complete"
    echo "$what program: ${elapsed} s"
done
pass "a missing, unusable, crashing or hanging program: its trace line, no mDNS scanners, the others listed"
