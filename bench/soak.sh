#!/bin/bash
# Runs the soak driver inside the sandbox with one registered network scanner (an
# SCN-100) behind the simulated core, the allocation tracker at level 2 and a SANE
# configuration that loads only this backend:
#   bench/soak.sh [BUILD_DIR] [soak options]     (default build/default)
# The worker's standard error is kept in build/.../bench/soak-logs/ when a run fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
if [ "${KAVRIN1_IN_SANDBOX:-}" != 1 ]; then
    exec "$here/tests/sandbox" bash "$here/bench/soak.sh" "$@"
fi
if [ -n "${KAVRIN1_BUILD_DIR:-}" ]; then
    B=$KAVRIN1_BUILD_DIR
elif [ $# -gt 0 ] && [ -d "$1" ]; then
    B=$(cd "$1" && pwd -P)
    shift
else
    B=$here/build/default
fi
[ -x "$B/bench/soak" ] || { echo "soak: no driver in $B/bench (build first)" >&2; exit 2; }

T=$(mktemp -d /tmp/soak.XXXXXX)
export SANE_CONFIG_DIR=$T/sane.d
mkdir -p "$SANE_CONFIG_DIR"
echo kavrin1 >"$SANE_CONFIG_DIR/dll.conf"
export LD_LIBRARY_PATH=$B/backend:$B/simcore${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
mkdir -p /opt/kavrin/scanner/kavrin1/models /etc/opt/kavrin/scanner/kavrin1
cp "$here"/packaging/models/*.ini /opt/kavrin/scanner/kavrin1/models/
echo 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 ' >/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
# KAVRIN1_SOAK_MEMCHK=0 turns the tracker off, to tell its own memory from the backend's.
printf 'MEMCHK=%s\n' "${KAVRIN1_SOAK_MEMCHK:-2}" >/usr/local/etc/sane.d/kavrin1.ini

# The worker's standard error outlives the sandbox's /tmp only when something failed.
rc=0
"$B/bench/soak" --dir "$T" "$@" || rc=$?
if [ "$rc" != 0 ] && [ -s "$T/worker.log" ]; then
    mkdir -p "$B/bench/soak-logs"
    keep=$B/bench/soak-logs/worker-$(date +%Y%m%d-%H%M%S)-$$.log
    cp "$T/worker.log" "$keep"
    echo "soak: worker log kept as $keep" >&2
fi
exit "$rc"
