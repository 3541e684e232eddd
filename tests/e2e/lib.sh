# Shared set-up of the end-to-end tests; sourced by every tests/e2e/*.sh, which
# run inside tests/sandbox (private /tmp, /etc/opt/kavrin, /opt/kavrin,
# /usr/local/etc/sane.d).
set -euo pipefail

: "${KAVRIN1_BUILD_DIR:?run through ctest}"
: "${KAVRIN1_SOURCE_DIR:?run through ctest}"
B=$KAVRIN1_BUILD_DIR
S=$KAVRIN1_SOURCE_DIR
T=$(mktemp -d /tmp/e2e.XXXXXX)

# A private SANE configuration that loads only our backend, and the simulated core.
export SANE_CONFIG_DIR=$T/sane.d
mkdir -p "$SANE_CONFIG_DIR"
echo kavrin1 >"$SANE_CONFIG_DIR/dll.conf"
export LD_LIBRARY_PATH=$B/backend:$B/simcore${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# The tests compare pages with the pattern (tests/unit/core_pattern_pnm,
# scan_check_pnm) unless they choose a profile of their own.
# KAVRIN1_E2E_BASE_PROFILE names a device profile that every test's own profile
# lines are laid over, so that the tests can run against a recorded device instead
# of the built-in default one.
base_profile() { if [ -n "${KAVRIN1_E2E_BASE_PROFILE:-}" ]; then cat "$KAVRIN1_E2E_BASE_PROFILE"; fi; }
{ base_profile; printf 'content = pattern\n'; } >"$T/pattern.profile"
export KAVRIN1_SIMCORE_PROFILE=$T/pattern.profile

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
        exit 1
    fi
}

# Runs an uninstrumented frontend (scanimage, saned, python3) with the sanitizer
# runtime preloaded when the backend was built with one.
frontend() {
    if [ -n "${KAVRIN1_PRELOAD:-}" ]; then
        LD_PRELOAD=$KAVRIN1_PRELOAD ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "$@"
    else
        "$@"
    fi
}

# Settings file of the backend.
settings() { printf '%s\n' "$@" >/usr/local/etc/sane.d/kavrin1.ini; }

# The sample model files into the backend's model directory.
install_models() {
    mkdir -p /opt/kavrin/scanner/kavrin1/models
    cp "$S"/packaging/models/*.ini /opt/kavrin/scanner/kavrin1/models/
}

# The backend's registry file of network scanners.
registry() {
    mkdir -p /etc/opt/kavrin/scanner/kavrin1
    printf '%s\n' "$@" >/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
}

# plant KIND PATH: a FIFO, a directory or a device node (/dev/null bound over
# an empty file) in place of the file at PATH; unplant PATH removes it again.
plant() {
    rm -rf "$2"
    case $1 in
    fifo) mkfifo "$2" ;;
    directory) mkdir "$2" ;;
    device) : >"$2" && mount --bind /dev/null "$2" ;;
    *) fail "plant: unknown kind $1" ;;
    esac
}
unplant() {
    umount "$1" 2>/dev/null || true
    rm -rf "$1"
}

# interrupt_and_wait PID: SIGINT to PID, then up to 15 s for it to end; 1 (and PID
# killed) when it did not.
interrupt_and_wait() {
    local i
    kill -INT "$1"
    for ((i = 0; i < 300; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL "$1"
    return 1
}

# in_parallel_rounds COUNT ROUNDS FUNCTION [CHECK...]: FUNCTION ROUND for ROUNDS rounds,
# COUNT at a time; after each group of rounds, CHECK FIRST LAST when given.
in_parallel_rounds() {
    local count=$1 rounds=$2 fn=$3 first round p
    shift 3
    for first in $(seq 1 "$count" "$rounds"); do
        local pids=()
        for round in $(seq "$first" $((first + count - 1))); do
            "$fn" "$round" &
            pids+=($!)
        done
        for p in "${pids[@]}"; do wait "$p" || fail "a round failed (above)"; done
        if [ $# -gt 0 ]; then "$@" "$first" $((first + count - 1)); fi
    done
}
