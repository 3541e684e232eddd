#!/bin/bash
# Five genuine scanners among 0, 150 and 520 other services, ten listings each, against
# real avahi-daemons (tests/e2e/avahi_busy.sh, which the suite runs once per size):
#   bench/avahi_busy.sh [BUILD_DIR] [RUNS]     (default build/default, 10)
# One summary line per size; the exit status is 1 when a listing missed a scanner or
# its sane_init the deadline. With an ASan build the sanitizer runtime is preloaded
# into python3, as the suite does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
B=$(cd "${1:-$here/build/default}" && pwd -P)
RUNS=${2:-10}
export KAVRIN1_BUILD_DIR=$B KAVRIN1_SOURCE_DIR=$here
if grep -q '^KAVRIN1_SANITIZE:STRING=address' "$B/CMakeCache.txt" 2>/dev/null; then
    KAVRIN1_PRELOAD=$(g++ -print-file-name=libasan.so)
    export KAVRIN1_PRELOAD ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
fi
status=0
for others in 0 150 520; do
    "$here/tests/sandbox" bash "$here/tests/e2e/avahi_busy.sh" "$others" "$RUNS" 2>&1 | grep -E '^(busy network|run |FAIL)' ||
        status=1
done
exit $status
