#!/bin/bash
# Scanning benchmarks, run inside tests/sandbox by scripts/bench (build dir in $1):
#   - sane_read throughput in-process next to memcpy (bench_scan);
#   - a 20-page feeder batch through scanimage, pages per second next to the sane
#     `test` backend producing the same geometry in the same run;
#   - peak memory of scanimage over a 10- and a 50-page batch (must not grow).
set -euo pipefail
B=$1
S=$(cd "$(dirname "$0")/.." && pwd -P)
W=$(mktemp -d /tmp/bench.XXXXXX)
cd "$W"

mkdir -p ours.d test.d /opt/kavrin/scanner/kavrin1/models /etc/opt/kavrin/scanner/kavrin1
echo kavrin1 >ours.d/dll.conf
echo test >test.d/dll.conf
cp "$S"/packaging/models/*.ini /opt/kavrin/scanner/kavrin1/models/
echo 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 ' \
    >/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
export LD_LIBRARY_PATH=$B/backend:$B/simcore
export KAVRIN1_SIMCORE_PROFILE=$W/profile
DEV='kavrin1:net1;dev0'
DUPLEX='Automatic Document Feeder(left aligned,Duplex)'
RES=100

echo "== in-process delivery"
printf 'sheets = 1\n' >profile
SANE_CONFIG_DIR=$W/ours.d "$B/bench/bench_scan" "${DEV#kavrin1:}"  # in-process: no dll prefix

seconds() { python3 -c 'import sys,time; print("%.6f" % time.monotonic())'; }

# Peak resident set (kB) of one command, from the kernel's accounting of the child.
peak_kb() {
    /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}

ours_batch() {  # SHEETS X Y -> scanimage command (20 pages from 10 duplex sheets, etc.)
    printf 'sheets = %s\n' "$1" >profile
    rm -f p*.pnm
    SANE_CONFIG_DIR=$W/ours.d scanimage -d "$DEV" --source "$DUPLEX" --mode '24bit Color[Fast]' \
        --resolution $RES -l 0 -t 0 -x "$2" -y "$3" --batch=p%d.pnm --format=pnm 2>/dev/null
}

echo
echo "== 20-page batch through scanimage, $RES dpi colour"
X=160 Y=190
geom=$(printf 'sheets = 1\n' >profile; SANE_CONFIG_DIR=$W/ours.d scanimage -v -d "$DEV" --source "$DUPLEX" \
    --mode '24bit Color[Fast]' --resolution $RES -l 0 -t 0 -x $X -y $Y --format=pnm -o one.pnm 2>&1 |
    sed -n 's/.*scanning image of size \([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
read -r PX PY <<<"$geom"
# The test backend's area in millimetres for the same pixels.
TX=$(python3 -c "print('%.4f' % (($PX + 0.5) * 25.4 / $RES))")
TY=$(python3 -c "print('%.4f' % (($PY + 0.5) * 25.4 / $RES))")

t0=$(seconds)
ours_batch 10 $X $Y
t1=$(seconds)
ours_pages=$(ls p*.pnm | wc -l)
rm -f p*.pnm
t2=$(seconds)
SANE_CONFIG_DIR=$W/test.d scanimage -d test --mode Color --depth 8 --resolution $RES -l 0 -t 0 -x "$TX" -y "$TY" \
    --batch=p%d.pnm --batch-count=20 --format=pnm 2>/dev/null
t3=$(seconds)
test_pages=$(ls p*.pnm | wc -l)
test_geom=$(head -c 64 p1.pnm | sed -n '3p')
rm -f p*.pnm
python3 - "$ours_pages" "$t0" "$t1" "$test_pages" "$t2" "$t3" "$PX x $PY" "$test_geom" <<'PY'
import sys
n1, a, b, n2, c, d = int(sys.argv[1]), *map(float, sys.argv[2:4]), int(sys.argv[4]), *map(float, sys.argv[5:7])
r1, r2 = n1 / (b - a), n2 / (d - c)
print("kavrin1 (simulated core): %2d pages %s in %.2f s: %6.1f pages/s" % (n1, sys.argv[7], b - a, r1))
print("sane test backend:        %2d pages %s in %.2f s: %6.1f pages/s" % (n2, sys.argv[8].replace(' ', ' x '), d - c, r2))
print("ratio kavrin1 / test: %.2f" % (r1 / r2))
PY

echo
echo "== peak memory of scanimage against batch length (${RES} dpi colour, 100 x 100 mm)"
m10=$(peak_kb bash -c "$(declare -f ours_batch); W=$W DEV='$DEV' DUPLEX='$DUPLEX' RES=$RES ours_batch 5 100 100")
rm -f p*.pnm
m50=$(peak_kb bash -c "$(declare -f ours_batch); W=$W DEV='$DEV' DUPLEX='$DUPLEX' RES=$RES ours_batch 25 100 100")
rm -f p*.pnm
python3 -c "print('10 pages: %d kB, 50 pages: %d kB, ratio 50/10: %.2f' % ($m10, $m50, $m50 / $m10))"
rm -rf "$W"
