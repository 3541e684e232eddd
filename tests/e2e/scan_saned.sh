# saned on loopback, with the net backend as its client: the scanner is listed and
# a page scanned through the network carries the same bytes as a local scan.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
cd "$T"
command -v saned >/dev/null || fail "saned is not installed"

scan --source "$FLATBED" --mode '24bit Color[Fast]' --resolution 100 -x 70 -y 50 --format=pnm -o local.pnm 2>/dev/null ||
    fail "local scan"
check_page local.pnm 1 '24bit Color[Fast]' >/dev/null

# saned loads only our backend; the client only the net backend, pointed at localhost.
mkdir -p saned.d client.d
echo kavrin1 >saned.d/dll.conf
echo net >client.d/dll.conf
echo localhost >client.d/net.conf
: >"$KAVRIN1_SIMCORE_TRACE"

cat >net.sh <<'SH'
set -euo pipefail
ip link set lo up
# env execs saned, so $! is saned itself and the trap ends exactly that process.
env ${KAVRIN1_PRELOAD:+LD_PRELOAD=$KAVRIN1_PRELOAD ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0} \
    SANE_CONFIG_DIR="$T/saned.d" saned -l -e -b 127.0.0.1 2>saned.err </dev/null >/dev/null &
saned=$!
trap 'kill $saned 2>/dev/null || true; wait $saned 2>/dev/null || true' EXIT
for i in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/6566) 2>/dev/null && break
    sleep 0.1
done
export SANE_CONFIG_DIR=$T/client.d
timeout "$FRONTEND_TIMEOUT" scanimage -L >list.txt 2>/dev/null || true
timeout "$FRONTEND_TIMEOUT" scanimage -d "net:localhost:$DEV" --source "$FLATBED" --mode '24bit Color[Fast]' \
    --resolution 100 -x 70 -y 50 --format=pnm -o net.pnm 2>client.err
# A duplex batch whose pages take a moment to come: saned passes the backend's empty
# reads of a page still being received on, and the end of the batch from the start.
printf '%s\n' 'sheets = 2' 'delay.receiving = 150' >>"$KAVRIN1_SIMCORE_PROFILE"
timeout "$FRONTEND_TIMEOUT" scanimage -d "net:localhost:$DEV" --source "$ADF_DUPLEX" --mode '24bit Color[Fast]' \
    --resolution 100 -x 70 -y 50 --format=pnm --batch=netb%d.pnm 2>batch.err
SH
export T DEV FLATBED ADF_DUPLEX FRONTEND_TIMEOUT KAVRIN1_PRELOAD KAVRIN1_SIMCORE_PROFILE
unshare -n bash net.sh || { cat saned.err client.err batch.err >&2 2>/dev/null; fail "scan through saned"; }

grep -qF "net:localhost:$DEV" list.txt || { cat list.txt >&2; fail "saned's scanner not listed"; }
pass "listed through saned: $(grep -F "net:localhost:$DEV" list.txt)"
cmp local.pnm net.pnm || fail "the network scan differs from the local one"
if grep -q 'never freed' "$KAVRIN1_SIMCORE_TRACE"; then fail "pages left in the core under saned"; fi
pass "page through saned identical to the local scan ($(stat -c %s net.pnm) bytes)"
expect_eq "pages of a duplex batch through saned" "Batch terminated, 4 pages scanned" "$(grep -o 'Batch terminated, .*' batch.err)"
for k in 1 2 3 4; do check_page netb$k.pnm $k '24bit Color[Fast]' >/dev/null; done
pass "duplex batch of 4 pages through saned, with pages that take a moment to come"
