#!/bin/bash
# A FIFO, a directory or a device node in place of a file the tool reads
# (registry, model files, saved configuration, set-up program) counts as
# absent: every command returns at once, says which file it passed over, and
# replaces nothing. A change that is not written for it ends with status 1.
source "$(dirname "$0")/tool_lib.sh"

PROG=/opt/kavrin/scanner/kavrin1/bin
mkdir -p "$BIN/models" "$PROG"
printf '[Support Model]\n0x0100,1,1,"SCN-100",0,0\n' >"$T/models.ini"
printf 'DEVICE=Office , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n' >"$T/registry"
stub "$PROG/kvscan_cnetconfig" 'echo console'

# run WHAT FILE STATUS ARG...: the tool with a time limit, ending with STATUS;
# its output in $out.
run() {
    local what=$1 file=$2 status=$3
    shift 3
    local rc=0
    # The tool spells its paths with doubled slashes.
    out=$(timeout 10 "$TOOL" "$@" | sed 's#//#/#g'; exit "${PIPESTATUS[0]}") || rc=$?
    [ "$rc" = 124 ] && fail "$* hangs with $what as $file"
    expect_eq "exit status of $* with $what as $file" "$status" "$rc"
    grep -qxF "$file is not a regular file: ignored" <<<"$out" || fail "$* with $what as $file does not say so: $out"
    [ -f "$file" ] && fail "$* replaced $what at $file"
    return 0
}

for kind in fifo directory device; do
    reset() {
        rm -f "$BIN"/*.kvsaneconfig5
        cp "$T/registry" "$REG"
        cp "$T/models.ini" "$BIN/models/a.ini"
        cp "$T/models.ini" "$BIN/Kvsane.ini"
        cp "$T/registry" "$BIN/office.kvsaneconfig5"
        stub "$PROG/kvscan_gnetconfig" 'exit 1'
    }

    reset
    plant "$kind" "$REG"
    # Reading is not changing; every change that needs the registry is not written.
    while read -r status args; do
        # shellcheck disable=SC2086
        run "$kind" "$REG" "$status" $args
        # A change says nothing else: the one line is the reason.
        [ "$status" = 0 ] || expect_eq "output of $args with $kind as the registry" \
            "$REG is not a regular file: ignored" "$out"
    done <<'CASES'
0 -q
0 -p
1 -a name=New model=SCN-100 ip=10.0.0.7
1 -r Office
1 -s:keep
1 -LI
1 -LO
1 -l:office
CASES
    [ -e "$BIN/keep.kvsaneconfig5" ] && fail "-s: saved $kind as a configuration"
    unplant "$REG"

    for file in "$BIN/models/a.ini" "$BIN/Kvsane.ini"; do
        reset
        plant "$kind" "$file"
        run "$kind" "$file" 0 -a name=New model=SCN-100 ip=10.0.0.7
        # The other model file still knows the model.
        expect_eq "registry with $kind as $file" 'DEVICE=New , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=10.0.0.7 ' \
            "$(head -n 1 "$REG")"
        unplant "$file"
    done

    reset
    plant "$kind" "$BIN/office.kvsaneconfig5"
    run "$kind" "$BIN/office.kvsaneconfig5" 0 -l:office
    expect_eq "restore from $kind" "$(printf '%s is not a regular file: ignored\nInvalid parameter' "$BIN/office.kvsaneconfig5")" "$out"
    cmp -s "$T/registry" "$REG" || fail "restore from $kind changed the registry"
    unplant "$BIN/office.kvsaneconfig5"

    reset
    plant "$kind" "$BIN/keep.kvsaneconfig5"
    run "$kind" "$BIN/keep.kvsaneconfig5" 1 -s:keep
    expect_eq "save onto $kind" "$BIN/keep.kvsaneconfig5 is not a regular file: ignored" "$out"
    unplant "$BIN/keep.kvsaneconfig5"

    reset
    plant "$kind" "$PROG/kvscan_gnetconfig"
    run "$kind" "$PROG/kvscan_gnetconfig" 0 -a
    grep -qx console <<<"$out" || fail "-a with $kind as the graphical program did not fall back: $out"
    unplant "$PROG/kvscan_gnetconfig"
    pass "a $kind in place of each file"
done
