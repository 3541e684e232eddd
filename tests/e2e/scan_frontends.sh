# Other real frontends: scanimage's buffer-size test mode, and python3-sane scanning
# a feeder batch in a loop until the end of the batch.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
settings MEMCHK=2
cd "$T"

for mode in '24bit Color[Fast]' 'Black & White'; do
    : >"$KAVRIN1_SIMCORE_TRACE"
    scan -T --source "$FLATBED" --mode "$mode" --resolution 100 -x 50 -y 20 --format=pnm -o /dev/null \
        2>err.txt || { cat err.txt >&2; fail "scanimage -T in $mode"; }
    check_clean err.txt
    pass "scanimage -T in $mode"
done

profile 'sheets = 2'
: >"$KAVRIN1_SIMCORE_TRACE"
cat >batch.py <<'PY'
import sys
import sane
sane.init()
dev = sane.open(sys.argv[1])
dev.source = sys.argv[2]
dev.mode = sys.argv[3]
dev.resolution = 100
dev.br_x = 60
dev.br_y = 90
n = 0
for image in dev.multi_scan():
    n += 1
    image.save("py%d.pnm" % n, format="PPM")
print(n)
dev.close()
sane.exit()
PY
for mode in '24bit Color[Fast]' 'True Gray'; do
    rm -f py*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    pages=$(frontend timeout "$FRONTEND_TIMEOUT" /usr/bin/python3 batch.py "$DEV" "$ADF_DUPLEX" "$mode" 2>err.txt) ||
        { cat err.txt >&2; fail "python3-sane batch in $mode"; }
    expect_eq "python3-sane pages in $mode" 4 "$pages"
    for k in 1 2 3 4; do check_page py$k.pnm $k "$mode" >/dev/null; done
    check_clean err.txt
    pass "python3-sane batch of $pages pages in $mode"
done

# python3-sane's cancel between start and the first read: the job ends, and the scan
# after it is a new job that delivers its page.
cat >cancel.py <<'PY'
import sys
import sane
sane.init()
dev = sane.open(sys.argv[1])
dev.source = sys.argv[2]
dev.mode = '24bit Color[Fast]'
dev.resolution = 100
dev.br_x = 60
dev.br_y = 90
dev.start()
dev.cancel()
dev.scan().save("pyc.pnm", format="PPM")
dev.close()
sane.exit()
PY
: >"$KAVRIN1_SIMCORE_TRACE"
frontend timeout "$FRONTEND_TIMEOUT" /usr/bin/python3 cancel.py "$DEV" "$FLATBED" 2>err.txt ||
    { cat err.txt >&2; fail "python3-sane cancel, then a scan"; }
check_page pyc.pnm 1 '24bit Color[Fast]' >/dev/null
expect_eq "python3-sane cancel: two jobs in the core" 2 "$(grep -c '^StartScanning' "$KAVRIN1_SIMCORE_TRACE")"
check_clean err.txt
pass "python3-sane cancel, then a scan of a new job"

# A page the core keeps receiving for a minute: the page before it ends at once, the
# start of the slow page answers once it has begun, and a cancel ends the job within
# the cancel bound, all through python3-sane.
profile 'sheets = 2' 'page.2.delay.receiving = 60000'
cat >slow.py <<'PY'
import sys, time
import sane
sane.init()
dev = sane.open(sys.argv[1])
dev.source = sys.argv[2]
dev.resolution = 100
dev.br_x = 60
dev.br_y = 90
t = time.monotonic()
dev.start()
dev.snap()  # page 1, read to its end
first = time.monotonic() - t
t = time.monotonic()
dev.start()  # page 2 has begun
second = time.monotonic() - t
t = time.monotonic()
dev.cancel()
dev.close()
print("%.2f %.2f %.2f" % (first, second, time.monotonic() - t))
sane.exit()
PY
: >"$KAVRIN1_SIMCORE_TRACE"
set -- $(frontend timeout "$FRONTEND_TIMEOUT" /usr/bin/python3 slow.py "$DEV" "$ADF" 2>err.txt) ||
    { cat err.txt >&2; fail "python3-sane with a page received for a minute"; }
[ $# = 3 ] || { cat err.txt >&2; fail "python3-sane with a slow page: $*"; }
awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { exit !(a < 5 && b < 5 && c < 5) }' ||
    fail "page 1 took $1 s, the start of page 2 $2 s, the cancel $3 s while page 2 was received"
check_clean err.txt
pass "python3-sane: page 1 in $1 s, page 2 begun after $2 s, cancelled in $3 s, while page 2 was received"
