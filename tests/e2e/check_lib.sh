# Shared by the setup checker's table tests (tool_check.sh, tool_check_usb.sh), which
# source it after tests/e2e/lib.sh.
CHECK=$B/tool/kavrin1-check
REG=/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
INI=/usr/local/etc/sane.d/kavrin1.ini
MODELS=/opt/kavrin/scanner/kavrin1/models
OFFICE='DEVICE=office , "SCN-1000W" , Unknown , IP-ADDRESS=192.168.1.20 '
LIBS=$LD_LIBRARY_PATH
SANE_DIR=$(pkg-config --variable=libdir sane-backends)/sane

# The healthy set-up every row starts from: the sample models, one registered scanner.
healthy() {
    rm -rf /etc/opt/kavrin/* /opt/kavrin/* /usr/local/etc/sane.d/*
    echo kavrin1 >"$SANE_CONFIG_DIR/dll.conf"
    export LD_LIBRARY_PATH=$LIBS
    export KAVRIN1_SIMCORE_PROFILE=$T/pattern.profile
    install_models
    registry "$OFFICE"
}

# run [PREFIX...]: the checker's output in $T/out and its exit status in $rc, bounded.
run() {
    set +e
    timeout 10 "$@" "$CHECK" >"$T/out" 2>"$T/err"
    rc=$?
    set -e
    [ "$rc" != 124 ] || fail "the checker did not end within 10 s"
    [ ! -s "$T/err" ] || fail "the checker wrote to standard error: $(cat "$T/err")"
}

# expect ROW STATUS PROBLEM FIX: the first PROBLEM line and the line after it.
expect() {
    local first
    first=$(grep -m1 -A1 '^PROBLEM ' "$T/out" || true)
    expect_eq "$1: first problem and its fix" "$(printf 'PROBLEM %s\n        fix: %s' "$3" "$4")" "$first"
    expect_eq "$1: exit status" "$2" "$rc"
    pass "$1"
}

