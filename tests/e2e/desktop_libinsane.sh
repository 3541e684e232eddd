# libinsane, the layer document managers such as paperwork scan through (its Python
# API over GObject introspection, no GUI): a duplex batch of six sheets gives
# exactly twelve pages, none of them empty, and a flatbed scan gives one page.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
cd "$T"
/usr/bin/python3 -c 'import gi; gi.require_version("Libinsane", "1.0")' 2>/dev/null ||
    { echo "SKIP: libinsane's GObject bindings are not installed (scripts/bootstrap installs them)"; exit 77; }

cat >batch.py <<'PY'
import sys
import gi
gi.require_version("Libinsane", "1.0")
from gi.repository import GObject, Libinsane

class Quiet(GObject.GObject, Libinsane.Logger):
    def do_log(self, level, msg):
        if level >= Libinsane.LogLevel.ERROR:
            print(msg, file=sys.stderr)

Libinsane.register_logger(Quiet())
api = Libinsane.Api.new_safebet()
want, source_name = sys.argv[1], sys.argv[2]
dev_id = [d.get_dev_id() for d in api.list_devices(Libinsane.DeviceLocations.ANY) if d.get_dev_id().endswith(want)]
if not dev_id:
    sys.exit("device %s not listed" % want)
dev = api.get_device(dev_id[0])
sources = dev.get_children()
source = [s for s in sources if s.get_name() == source_name]
if not source:
    sys.exit("no source %r among %r" % (source_name, [s.get_name() for s in sources]))
source = source[0]
for opt in source.get_options():
    if opt.get_name() == "resolution":
        opt.set_value(100)
session = source.scan_start()
sizes = []
# A bound on the pages, so a backend that never ends its batch fails instead of hanging.
while not session.end_of_feed() and len(sizes) < 40:
    size = 0
    while not session.end_of_page():
        size += len(session.read_bytes(128 * 1024).get_data())
    sizes.append(size)
session.cancel()
dev.close()
print(" ".join(str(s) for s in sizes))
PY

# pages SOURCE: the sizes of the pages libinsane brings from SOURCE, one line.
pages() {
    frontend timeout "$FRONTEND_TIMEOUT" /usr/bin/python3 batch.py "$DEV" "$1" 2>err.txt || { cat err.txt >&2; fail "libinsane scan from $1"; }
}

# Each page takes a moment to come, so libinsane also meets the empty reads of a
# page still being received.
profile 'sheets = 6' 'delay.receiving = 150'
# libinsane renames the sources (its source-name normaliser).
sizes=$(pages "feeder(left aligned,Duplex)")
set -- $sizes
expect_eq "libinsane pages from six duplex sheets" 12 $#
for s in "$@"; do [ "$s" -gt 0 ] || fail "an empty page among: $sizes"; done
pass "libinsane: 12 pages from 6 duplex sheets, none empty"

sizes=$(pages flatbed)
set -- $sizes
expect_eq "libinsane pages from the flatbed" 1 $#
[ "$1" -gt 0 ] || fail "the flatbed page is empty"
pass "libinsane: one page from the flatbed"
