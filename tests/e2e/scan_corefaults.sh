# A misbehaving core, one misbehaviour per run (the simulated core's page numbers,
# abort and block keys): through a timed libsane client and through scanimage, every
# call returns within the bound the manual states, the pages before the fault are
# delivered complete and in order, none twice or in place of another, and every page
# the core handed out goes back to it.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
cd "$T"

# The manual's bound after a cancel (3 s) and a margin for a loaded machine and the
# sanitizer builds; a core call that blocks for longer is left to the reader.
LIMIT=5.5
AREA=('-x' 40 '-y' 50)

# column CALL N FIELD: field FIELD (2 status, 3 seconds) of the Nth line of CALL.
column() { awk -v c="$1" -v n="$2" -v f="$3" '$1 == c && ++k == n { print $f; exit }' out.txt; }

# expect TOKEN...: CALL#N=STATUS (the status of the Nth CALL line), CALL#N<SECONDS (it
# returned within SECONDS), pages=N (the batch's pages), files=P,Q,... (c<k>.pgm holds
# page P, Q, ... of the pattern).
expect() {
    local name=$1 tok call n want got k list
    shift
    for tok in "$@"; do
        case $tok in
        pages=*) expect_eq "$name: pages" "${tok#pages=}" "$(awk '$1 == "pages" { print $2 }' out.txt)" ;;
        files=*)
            k=0
            list=${tok#files=}
            for n in ${list//,/ }; do
                k=$((k + 1))
                check_page c$k.pgm "$n" 'True Gray' >/dev/null
            done
            ;;
        *'<'*)
            call=${tok%%#*} n=${tok#*#} n=${n%%<*} want=${tok#*<}
            got=$(column "$call" "$n" 3)
            [ -n "$got" ] || { cat out.txt >&2; fail "$name: no call $call #$n"; }
            awk -v g="$got" -v w="$want" 'BEGIN { exit !(g < w) }' ||
                { cat out.txt >&2; fail "$name: $call #$n took $got s, more than $want"; }
            ;;
        *=*)
            call=${tok%%#*} n=${tok#*#} n=${n%%=*} want=${tok#*=}
            got=$(column "$call" "$n" 2)
            [ "$got" = "$want" ] || { cat out.txt >&2; fail "$name: $call #$n answered '$got', expected $want"; }
            ;;
        esac
    done
}

# Every page the core handed out was freed, once per time it was handed out.
check_each_page_freed() {
    local name=$1 n reads frees
    for n in $(sed -n 's/^ReadImageData(page=\(-\{0,1\}[0-9]*\) .*/\1/p' "$KAVRIN1_SIMCORE_TRACE" | sort -un); do
        reads=$(grep -c "^ReadImageData(page=$n " "$KAVRIN1_SIMCORE_TRACE")
        frees=$(grep -c "^FreeImageData(page=$n) -> 0x00000000" "$KAVRIN1_SIMCORE_TRACE" || true)
        expect_eq "$name: page $n handed out $reads time(s), freed" "$reads" "$frees"
    done
}

# name | profile lines | client steps | expectations | the core is shut down (1) or left
# loaded to a reader still in it (0)
while IFS='|' read -r name lines steps expectations clean; do
    [ -n "$name" ] || continue
    rm -f c*.pgm
    : >"$KAVRIN1_SIMCORE_TRACE"
    # shellcheck disable=SC2086
    profile sheets=3 $lines
    settings MEMCHK=$((clean ? 2 : 0))
    # shellcheck disable=SC2086
    frontend timeout 60 "$TOOLS/scan_timed_client" "$DEV" "$ADF" $steps >out.txt 2>err.txt ||
        { cat out.txt err.txt >&2; fail "$name: the client failed"; }
    # shellcheck disable=SC2086
    expect "$name" $expectations
    for call in start read close exit; do
        awk -v c=$call -v l=$LIMIT '$1 == c && $NF >= l { exit 1 }' out.txt ||
            { cat out.txt >&2; fail "$name: a $call took longer than $LIMIT s"; }
    done
    if [ "$clean" = 1 ]; then
        check_clean err.txt
        check_each_page_freed "$name"
    else
        grep -q '^UnInitialize' "$KAVRIN1_SIMCORE_TRACE" && fail "$name: the core was shut down under its reader"
    fi
    pass "$name: $(tr '\n' ' ' <out.txt)"
done <<'CASES'
pages 1, 2, 1, 2, 3|sheets=5 page.3.number=1 page.4.number=2|batch close exit|start#1=GOOD start#2=GOOD start#3=IO_ERROR pages=2 files=1,2|1
every page numbered 1|page.2.number=1 page.3.number=1|batch close exit|start#2=IO_ERROR pages=1 files=1|1
page 3 numbered 1 below page 4|sheets=4 page.3.number=4 page.4.number=3|batch close exit|start#4=IO_ERROR pages=3 files=1,2,3|1
a first page numbered 0|page.1.number=0|batch close exit|start#1=IO_ERROR pages=0|1
AbortScanning ignored|abort=ignore page.3.delay.receiving=60000|cancel-at:2000 batch close exit|read#3=CANCELLED close#1<5.5 pages=2 files=1,2|1
AbortScanning fails|abort=fail page.3.delay.receiving=60000|cancel-at:2000 batch close exit|read#3=CANCELLED close#1<5.5 pages=2 files=1,2|1
AbortScanning blocks 5 s: busy, then a new job|block.AbortScanning=5000 page.3.delay.receiving=60000|cancel-at:2000 batch start until-ready close exit|read#3=CANCELLED start#4=CANCELLED until-ready#1=GOOD until-ready#1<8 read#4=EOF pages=2|1
AbortScanning blocks 20 s: close and exit return|block.AbortScanning=20000 page.3.delay.receiving=60000|cancel-at:2000 batch close exit|read#3=CANCELLED close#1<5.5 exit#1<5.5 pages=2 files=1,2|0
ReadImageData blocks 10 s|block.ReadImageData=10000|cancel-at:1000 batch close exit|start#1=CANCELLED start#1<2 close#1<5.5 exit#1<5.5 pages=0|0
StartScanning blocks 6 s: the start ends at the cancel|block.StartScanning=6000|cancel-at:1000 batch start close exit|start#1=CANCELLED start#1<2 start#2=DEVICE_BUSY pages=0|1
CASES

# The same cores through scanimage --batch: the pages before the fault are kept, the
# fault reads as SANE's I/O error, and a batch misnumbered in the way that hung ends
# every time.
for run in 1 2 3; do
    rm -f b*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    profile sheets=5 page.3.number=1 page.4.number=2
    settings MEMCHK=2
    t0=$(date +%s.%N)
    rc=0
    frontend timeout 30 scanimage -d "$DEV" --source "$ADF" --mode 'True Gray' --resolution 100 "${AREA[@]}" \
        --batch=b%d.pnm --format=pnm 2>err.txt || rc=$?
    [ "$rc" != 124 ] || fail "scanimage, pages 1, 2, 1, 2, 3 (run $run): hangs"
    grep -qF 'Error during device I/O' err.txt || { cat err.txt >&2; fail "scanimage run $run: no I/O error"; }
    expect_eq "scanimage run $run: pages kept" 2 "$(ls b*.pnm | wc -l)"
    for k in 1 2; do check_page b$k.pnm $k 'True Gray' >/dev/null; done
    check_clean err.txt
    check_each_page_freed "scanimage run $run"
    pass "scanimage, pages 1, 2, 1, 2, 3 (run $run): 2 pages, I/O error, $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
done

# SIGINT while ReadImageData waits for a page file that is a FIFO nobody writes: the
# reader stays in the core, scanimage ends within the bounds of close and exit.
mkfifo stuck.pnm
profile sheets=1 page.1.file=$T/stuck.pnm
settings MEMCHK=0
: >"$KAVRIN1_SIMCORE_TRACE"
set -m
frontend scanimage -d "$DEV" --source "$ADF" --mode 'True Gray' --resolution 100 "${AREA[@]}" --format=pnm \
    >/dev/null 2>err.txt &
job=$!
set +m
for ((i = 0; i < 100; i++)); do
    grep -q '^GetScanStatus() -> 3' "$KAVRIN1_SIMCORE_TRACE" 2>/dev/null && break
    sleep 0.1
done
sleep 0.5
pid=$job
[ "$(cat /proc/$pid/comm)" = scanimage ] || pid=$(pgrep -P "$job" | head -1)
t0=$(date +%s.%N)
if ! interrupt_and_wait "$pid"; then
    exec 3<>stuck.pnm # let the core's open return
    fail "scanimage stuck on a FIFO page file did not end after SIGINT"
fi
took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
wait "$job" || true
awk -v t="$took" -v l="$LIMIT" 'BEGIN { exit !(t < 2 * l) }' || fail "scanimage took $took s after SIGINT"
pass "scanimage, a FIFO page file: ended $took s after SIGINT"
