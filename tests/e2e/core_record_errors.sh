#!/bin/bash
# kavrin1-record's bad inputs: no core, an unknown or unopenable device, a core that
# fails or hangs in the middle of the job, an output directory that exists or cannot
# be made. Each gives a clear message and its own exit status, and leaves no profile.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
REC=$B/tool/kavrin1-record
ADF='Automatic Document Feeder(left aligned)'
SMALL=(--resolution=100 --br-x=30 --br-y=20)

# attempt STATUS MESSAGE PROFILE-LINE|- ARG...: the run ends with STATUS, says MESSAGE
# on standard error and leaves no output directory behind.
attempt() {
    local want=$1 msg=$2 line=$3
    shift 3
    rm -rf "$T/out"
    export KAVRIN1_SIMCORE_PROFILE=$T/pattern.profile
    if [ "$line" != - ]; then
        printf '%s\n' "$line" >"$T/profile"
        KAVRIN1_SIMCORE_PROFILE=$T/profile
    fi
    set +e
    timeout 120 "$REC" "$@" >"$T/stdout" 2>"$T/stderr"
    rc=$?
    set -e
    expect_eq "exit status of $* ($line)" "$want" "$rc"
    grep -qF -- "$msg" "$T/stderr" || fail "$* ($line): no '$msg' in: $(cat "$T/stderr")"
    [ ! -e "$T/out" ] || fail "$* ($line) left $(find "$T/out")"
    [ ! -s "$T/stdout" ] || fail "$* ($line) printed $(cat "$T/stdout")"
}

attempt 1 "need --scan" - --device='net1;dev0' --output="$T/out" --images
attempt 1 "kavrin1-record: unknown option --frobnicate" - --device='net1;dev0' --output="$T/out" --frobnicate
attempt 1 "--timeout expects" - --device='net1;dev0' --output="$T/out" --scan --timeout=0
attempt 1 "refuses --mode=Sepia" - --device='net1;dev0' --output="$T/out" --scan --mode=Sepia
pass "bad arguments are refused before anything is written"

LD_LIBRARY_PATH=$B/backend attempt 3 "scan core could not be loaded" - --device='net1;dev0' --output="$T/out"
attempt 3 "scan core could not be loaded" 'no such key = 1' --device='net1;dev0' --output="$T/out"
attempt 4 "no scanner 3b19:9999" - --device=3b19:9999 --output="$T/out"
attempt 4 "SelectDevice answered 0x80000005" 'net = none' --device='net1;dev0' --output="$T/out"
attempt 4 "CheckConnection answered 0" 'connection = 0' --device='net1;dev0' --output="$T/out"
attempt 4 "QueryDeviceCapabilities answered 0x80000001" 'result.QueryDeviceCapabilities = 0x80000001' \
    --device='net1;dev0' --output="$T/out"
pass "no core, an unknown device and one that cannot be opened"

attempt 3 "StartScanning answered 0x80000001" 'result.StartScanning = 0x80000001' \
    --device='net1;dev0' --output="$T/out" --scan --source="$ADF" "${SMALL[@]}"
attempt 3 "failed on page 2: ReadImageData answered 0x80000003" 'page.2.file = /nonexistent/page.pnm' \
    --device='net1;dev0' --output="$T/out" --scan --source="$ADF" "${SMALL[@]}" --images
start=$(date +%s)
attempt 3 "no progress for 2 s" 'page.2.delay.waitnext = 600000' \
    --device='net1;dev0' --output="$T/out" --scan --source="$ADF" "${SMALL[@]}" --images --timeout=2
[ $(($(date +%s) - start)) -lt 60 ] || fail "a hung core held the recorder for a minute"
# A core whose AbortScanning blocks for 30 s as well: the timeout and the grace
# period (10 s) still hold on the wall clock.
start=$(date +%s%N)
attempt 3 "no progress for 3 s" $'page.2.delay.waitnext = 600000\nblock.AbortScanning = 30000' \
    --device='net1;dev0' --output="$T/out" --scan --source="$ADF" "${SMALL[@]}" --images --timeout=3
took=$((($(date +%s%N) - start) / 1000000))
echo "a hung core whose AbortScanning blocks 30 s, --timeout=3: the recorder took $took ms"
[ "$took" -ge 3000 ] && [ "$took" -lt 16000 ] || fail "--timeout=3 with a blocking AbortScanning took $took ms"
pass "a core that fails or hangs in the middle of the job leaves no profile"

export KAVRIN1_SIMCORE_PROFILE=$T/pattern.profile
mkdir "$T/exists"
echo keep >"$T/exists/device.profile"
set +e
"$REC" --device='net1;dev0' --output="$T/exists" >/dev/null 2>"$T/stderr"
rc=$?
set -e
expect_eq "exit status with an existing directory" 2 "$rc"
grep -q "already exists" "$T/stderr" || fail "existing directory: $(cat "$T/stderr")"
expect_eq "the existing profile is untouched" keep "$(cat "$T/exists/device.profile")"
expect_eq "nothing added to the existing directory" device.profile "$(ls "$T/exists")"
: >"$T/plainfile"
attempt 2 "cannot create $T/plainfile/out" - --device='net1;dev0' --output="$T/plainfile/out"
pass "an output directory that exists or cannot be made is refused"

# The good case for contrast: a private directory, the profile printed, nothing else.
"$REC" --device='net1;dev0' --output="$T/good" --scan --source="$ADF" "${SMALL[@]}" --images >"$T/stdout"
expect_eq "the profile's path is printed" "$T/good/device.profile" "$(cat "$T/stdout")"
expect_eq "the directory is private" 700 "$(stat -c %a "$T/good")"
expect_eq "what the directory holds" "device.profile page-1.pnm page-2.pnm page-3.pnm" "$(ls "$T/good" | xargs)"
pass "a recording writes only its private directory"

# --list shows what the backend lists to a frontend.
"$REC" --list >"$T/list"
frontend scanimage -L >"$T/scanimage"
for name in $(sed -n "s/^device \`\([^']*\)'.*/\1/p" "$T/scanimage"); do
    grep -q "^$name	" "$T/list" || fail "--list misses $name: $(cat "$T/list")"
done
grep -q 'net=net1;dev0 address=127.0.0.1' "$T/list" || fail "--list: $(cat "$T/list")"
pass "--list shows the backend's devices"
