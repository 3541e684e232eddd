#!/bin/bash
# kavrin1-record's command line as a user types it: GNU forms of every option, help
# and version, errors in one "kavrin1-record: message" line, every name --list shows
# selecting the scanner, a refused scan naming what was sent against what the
# device offers, and the normal end of a job said in so many words.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
REC=$B/tool/kavrin1-record
ADF='Automatic Document Feeder(left aligned)'
n=0

# run STATUS ARG...: the recorder's exit status is STATUS; its output in $T/stdout, $T/stderr.
run() {
    local want=$1
    shift
    set +e
    timeout 60 "$REC" "$@" >"$T/stdout" 2>"$T/stderr"
    local rc=$?
    set -e
    expect_eq "exit status of $*" "$want" "$rc"
}

# The same recording in every spelling getopt_long accepts.
while IFS='|' read -r -a argv; do
    n=$((n + 1))
    out=$T/forms$n
    args=()
    for a in "${argv[@]}"; do args+=("${a//@OUT@/$out}"); done
    run 0 "${args[@]}"
    expect_eq "${args[*]}: the profile's path" "$out/device.profile" "$(cat "$T/stdout")"
    grep -qx 'page.1.file = page-1.pnm' "$out/device.profile" || fail "${args[*]}: not recorded with --images"
    grep -q '^# Job 1: .*resolution=150 ' "$out/device.profile" || fail "${args[*]}: settings lost"
done <<'TABLE'
--device=net1;dev0|--output=@OUT@|--scan|--images|--resolution=150
--device|net1;dev0|--output|@OUT@|--scan|--images|--resolution|150
-d|net1;dev0|-o|@OUT@|-s|-i|--resolution=150
-dnet1;dev0|-o@OUT@|-si|--resolution=150
--images|--resolution=150|-s|-o|@OUT@|-d|net1;dev0
--dev=net1;dev0|--out=@OUT@|--sc|--im|--res=150
TABLE
pass "long options with = or a blank, short options, bundles, any order, unique abbreviations"

run 0 --help
grep -q '^Usage: kavrin1-record --list' "$T/stdout" || fail "--help: $(cat "$T/stdout")"
for opt in '-L, --list' '-d, --device=ID' '-o, --output=DIR' '-s, --scan' '--source=SOURCE' '--br-y=MM' \
    '-i, --images' '--timeout=SECONDS' '-h, --help' '-V, --version'; do
    grep -qF -- "$opt" "$T/stdout" || fail "--help does not show $opt"
done
run 0 -V
expect_eq "--version" "kavrin1-record (kavrin1) $(sed -n 's/^project(kavrin1 VERSION \([0-9.]*\).*/\1/p' "$S/CMakeLists.txt")" \
    "$(cat "$T/stdout")"
pass "help and version"

# Each refusal: exit status 1, "kavrin1-record: MESSAGE" first, nothing created.
while IFS='|' read -r msg argv; do
    IFS='|' read -r -a args <<<"$argv"
    rm -rf "$T/bad"
    run 1 "${args[@]}"
    expect_eq "message for ${args[*]}" "kavrin1-record: $msg" "$(head -1 "$T/stderr")"
    grep -qx "Try 'kavrin1-record --help' for more information." "$T/stderr" || fail "${args[*]}: no hint"
    [ ! -e "$T/bad" ] || fail "${args[*]} created its directory"
done <<EOF2
unknown option --frobnicate|--device=net1;dev0|--output=$T/bad|--frobnicate=1
unknown option -Z|-d|net1;dev0|-o|$T/bad|-Z
option --device needs a value|--output=$T/bad|--device
option --output needs a value|--device=net1;dev0|--output=
option --output needs a value|--device=net1;dev0|-o
unexpected argument stray|--device=net1;dev0|--output=$T/bad|stray
give --device and --output, or --list|--output=$T/bad
--list takes no other option|--list|--device=net1;dev0
scan settings and --images need --scan|-d|net1;dev0|-o|$T/bad|--mode=True Gray
--timeout expects seconds from 1 to 86400|-d|net1;dev0|-o|$T/bad|-s|--timeout=1x
unknown option --?[1m|--device=net1;dev0|--output=$T/bad|--$(printf '\033')[1m
EOF2
pass "bad command lines are refused in one line, with the usual hint"

# Every name --list shows selects the scanner: the columns as printed, their parts,
# the registered name in any case.
run 0 --list
expect_eq "--list" "kavrin1:net1;dev0	Kavrin Office	net=net1;dev0 address=127.0.0.1" "$(cat "$T/stdout")"
n=0
for name in 'kavrin1:net1;dev0' 'net1;dev0' 'Kavrin Office' 'kavrin office' Office office OFFICE \
    'net=net1;dev0' 'NET1;DEV0' 127.0.0.1 address=127.0.0.1; do
    n=$((n + 1))
    run 0 --device "$name" --output "$T/name$n"
    [ -f "$T/name$n/device.profile" ] || fail "--device '$name' recorded nothing"
done
run 4 --device Offic --output "$T/name0"
expect_eq "an unknown name" "kavrin1-record: no scanner Offic among those the backend lists (see --list)" \
    "$(cat "$T/stderr")"
pass "every name --list shows selects the scanner"

# A refused scan names every setting sent and what the device offers for it.
printf '%s\n' 'cap.resolutions = 150 300' 'result.StartScanning = 0x80000003' >"$T/refuse.profile"
KAVRIN1_SIMCORE_PROFILE=$T/refuse.profile run 3 -d Office -o "$T/refused" -s --source=FlatBed --resolution=150
expect_eq "the refusal" "kavrin1-record: the core refused the scan: StartScanning answered 0x80000003; the settings sent:" \
    "$(head -1 "$T/stderr")"
for line in '  --source="FlatBed" (offered: "FlatBed", "Automatic Document Feeder(left aligned)",' \
    '  --mode="' '  --resolution=150 (offered: 150, 300)' '  --tl-x=0 (offered: 0 to 215.9)' '  --br-y='; do
    grep -qF -- "$line" "$T/stderr" || fail "the refusal does not show '$line': $(cat "$T/stderr")"
done
[ ! -e "$T/refused" ] || fail "a refused scan left its directory"
KAVRIN1_SIMCORE_PROFILE=$T/refuse.profile run 1 -d Office -o "$T/refused" -s --resolution=200
expect_eq "a value the device does not offer" \
    "kavrin1-record: the backend refuses --resolution=200: Invalid argument; the scanner offers 150, 300" \
    "$(cat "$T/stderr")"
pass "a refused scan names the settings and the values offered"

# The normal end of a job, on standard error and in the profile's header.
while IFS='|' read -r what line source; do
    printf '%s\n' 'content = pattern' "$line" >"$T/end.profile"
    rm -rf "$T/end"
    KAVRIN1_SIMCORE_PROFILE=$T/end.profile run 0 -d Office -o "$T/end" -s --source="$source" \
        --resolution=100 --br-x=30 --br-y=20
    expect_eq "the end of the job ($line)" "kavrin1-record: $what" "$(cat "$T/stderr")"
    grep -qxF "#   $what." "$T/end/device.profile" || fail "header of ($line): $(head -3 "$T/end/device.profile")"
done <<EOF2
3 pages, the feeder is empty|sheets = 3|$ADF
1 page, the feeder is empty|sheets = 1|$ADF
no page, the feeder was empty|sheets = 0|$ADF
1 page from the flatbed|sheets = 3|FlatBed
1 page, then "Document feeder jammed" on page 2|page.2.result = 0x01000091|$ADF
EOF2
# Several jobs: one line each, numbered, in the order run.
printf '%s\n' 'content = pattern' 'sheets = 3' 'page.2.result = 0x01000091' >"$T/end.profile"
rm -rf "$T/end"
KAVRIN1_SIMCORE_PROFILE=$T/end.profile run 0 -d Office -o "$T/end" --resolution=100 --br-x=30 --br-y=20 \
    -s --source="$ADF" -s -s --source=FlatBed
expect_eq "the end of three jobs" 'kavrin1-record: job 1: 1 page, then "Document feeder jammed" on page 2
kavrin1-record: job 2: 1 page, the feeder is empty
kavrin1-record: job 3: 1 page from the flatbed' "$(cat "$T/stderr")"
pass "the end of the job is said as such"
