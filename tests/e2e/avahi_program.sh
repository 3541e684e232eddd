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
grep -q "^0 pipe:" "$T/err" || fail "standard input is not the pipe that holds the program until its pidfd is taken: $(cat "$T/err")"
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

# What the backend does with the entries a program sends, in the order sent: a service
# it does not offer takes no address from one it offers, and text that is not clean
# is refused even from its own program.
fake 'pad() { printf "%s" "$1"; head -c $(($2 - ${#1})) /dev/zero; }
entry() { { pad "$1" 128; pad "$2" 40; pad "$3" 64; } >&3; }
entry Unsupported 10.0.0.5 ABC-1
entry Genuine 10.0.0.5 SCN-100
entry Genuine 10.0.0.5 SCN-100
entry "$(printf "Evil\033[2J")" 10.0.0.6 SCN-100'
rm -f "$LOG"
frontend scanimage -f '%m|%t%n' >"$T/out"
expect_eq "listed from the program's entries" "$(printf 'Front|SCN-100\nGenuine|SCN-100')" "$(sort "$T/out")"
expect_eq "refusals in the trace" "mDNS browse: not offered Unsupported: model ABC-1 is not in the model list
mDNS browse: not offered Evil\\x1b[2J: the browse program sent text that is not UTF-8 free of control characters" \
    "$(grep -o 'mDNS browse: not offered .*' "$LOG")"
pass "an unsupported service first on a scanner's address: the scanner listed; unclean text refused"

# The program beside a backend in a directory others can write: run only when nobody
# but root or the backend's owner could have put it there. A program that runs leaves
# its mark.
shared=$T/shared
mkdir -p "$shared"
cp "$B/backend/libsane-kavrin1.so.1" "$shared/"
export LD_LIBRARY_PATH=$shared:$LD_LIBRARY_PATH
program=$shared/kavrin1-mdns-browse
ran=$T/ran
# case|directory mode|program owner|program mode|trace line ("" when it runs)
cases=(
    "planted by another user|1777|nobody|755|it is owned by neither root nor the backend's owner"
    "writable by its group|1777|root|775|it is writable by group or others"
    "in a directory others write, not sticky|777|root|755|its directory is writable by others"
    "root's own, in a sticky directory|1777|root|755|"
    "a link another user made|1777|link|755|it is a link that neither root nor the backend's owner made"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what dirmode owner mode why <<<"$c"
    rm -f "$program" "$shared/real-program" "$ran"
    chmod "$dirmode" "$shared"
    body="touch $ran"
    if [ "$owner" = link ]; then
        printf '#!/bin/bash\n%s\n' "$body" >"$shared/real-program"
        chmod "$mode" "$shared/real-program"
        ln -s real-program "$program"
        chown -h nobody "$program"
    else
        fake "$body"
        chmod "$mode" "$program"
        chown "$owner" "$program"
    fi
    listing
    if [ -n "$why" ]; then
        expect_eq "$what: trace" "mDNS browse: $program is not run: $why" \
            "$(grep -o 'mDNS browse: .* is not run: .*' "$LOG")"
        [ ! -e "$ran" ] || fail "$what: the program ran"
    else
        [ -e "$ran" ] || fail "$what: the program did not run: $(cat "$LOG")"
    fi
done
chmod 755 "$shared"
pass "a program planted in a directory others write is not run; root's own is"

# Run by hand, the program refuses to write its entries anywhere but a pipe.
browse=$B/backend/kavrin1-mdns-browse
for fd3 in closed file; do
    rc=0
    case $fd3 in
    closed) "$browse" _scanner._tcp 0 3>&- 2>"$T/err" || rc=$? ;;
    file) "$browse" _scanner._tcp 0 3>"$T/fd3" 2>"$T/err" || rc=$? ;;
    esac
    expect_eq "exit status with descriptor 3 $fd3" 2 "$rc"
    expect_eq "message with descriptor 3 $fd3" \
        "kavrin1-mdns-browse: descriptor 3 is not a pipe; the kavrin1 backend starts this program with one" \
        "$(cat "$T/err")"
done
pass "descriptor 3 closed or a file: a clear message and exit status 2"
