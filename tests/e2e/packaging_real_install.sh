# A real cmake --install (no DESTDIR) inside this test's private mount namespace:
# every directory the install writes to outside the sandbox is covered by a private
# tmpfs first, so the machine's own /etc and /usr are never written. Then plain
# scanimage -L, without SANE_CONFIG_DIR or LD_LIBRARY_PATH, finds the backend through
# dll.d: with only the backend installed its init fails cleanly with the loader's
# message; with the simulated core installed it lists a scanner registered with the
# installed tool.
source "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"
source "$S/tests/e2e/packaging_lib.sh"

[ "${KAVRIN1_IN_SANDBOX:-}" = 1 ] || fail "must run inside tests/sandbox"
PREFIX=/usr/local

# Private copies of everything the install or the loader set-up touches.
private_dir() { # DIR [keep]: cover DIR with a tmpfs, optionally carrying its contents over
    local d=$1 keep=${2:-}
    [ -d "$d" ] || fail "$d does not exist on this machine; not creating it"
    if [ -n "$keep" ]; then
        mkdir -p "$T/keep$d"
        cp -a "$d/." "$T/keep$d/"
    fi
    mount -t tmpfs -o mode=755 kavrin1-install "$d"
    if [ -n "$keep" ]; then cp -a "$T/keep$d/." "$d/"; fi
    mountpoint -q "$d" || fail "$d is not privately mounted"
}
private_dir "$PREFIX"
mkdir -p "$PREFIX/etc/sane.d"
private_dir "$KAVRIN1_SANE_BACKEND_DIR"
private_dir "$KAVRIN1_SANE_CONFIG_DIR"
private_dir "$KAVRIN1_HWDB_DIR"
private_dir "$KAVRIN1_LDSOCONF_DIR" keep
# The simulated core's own directory must lie inside a private mount as well.
case "$KAVRIN1_SIMCORE_DIR/" in
"$PREFIX"/*) ;;
*) fail "simcore directory $KAVRIN1_SIMCORE_DIR is outside $PREFIX; configure it below $PREFIX for this test" ;;
esac
# The loader's cache is replaced by one built here.
cp /etc/ld.so.cache "$T/ld.so.cache"
mount --bind "$T/ld.so.cache" /etc/ld.so.cache
for d in "$PREFIX" "$KAVRIN1_SANE_BACKEND_DIR" "$KAVRIN1_SANE_CONFIG_DIR" "$KAVRIN1_HWDB_DIR" \
    "$KAVRIN1_LDSOCONF_DIR" /etc/opt/kavrin /opt/kavrin; do
    mountpoint -q "$d" || fail "$d is not private"
done

# Only our backend: a dll.conf that names no other.
printf '# only the backends of dll.d\n' >"$KAVRIN1_SANE_CONFIG_DIR/dll.conf"
unset SANE_CONFIG_DIR LD_LIBRARY_PATH

# -X: no links are updated in the machine's library directories; the cache is ours.
refresh_loader() {
    ldconfig -X -C "$T/ld.so.cache.new" 2>>"$T/ldconfig.log" && cat "$T/ld.so.cache.new" >/etc/ld.so.cache
}

cmake --install "$B" --prefix "$PREFIX" >"$T/install.log" 2>&1 || { cat "$T/install.log" >&2; fail "install"; }
refresh_loader
[ -e "$KAVRIN1_SANE_CONFIG_DIR/dll.d/kavrin1" ] || fail "dll.d entry not installed"
# man finds the installed pages on its default search path.
expect_eq "man -w sane-kavrin1" "$PREFIX/share/man/man5/sane-kavrin1.5" "$(env -u MANPATH man -w 5 sane-kavrin1 2>&1)"
expect_eq "man -w kavrinscan1config" "$PREFIX/share/man/man8/kavrinscan1config.8" \
    "$(env -u MANPATH man -w 8 kavrinscan1config 2>&1)"
expect_eq "man -w kavrin1-record" "$PREFIX/share/man/man1/kavrin1-record.1" \
    "$(env -u MANPATH man -w 1 kavrin1-record 2>&1)"
expect_eq "man -w kavrin1-check" "$PREFIX/share/man/man1/kavrin1-check.1" \
    "$(env -u MANPATH man -w 1 kavrin1-check 2>&1)"

# --- backend alone: init fails, the frontend goes on ---
rc=0
frontend scanimage -L >"$T/out" 2>"$T/err" || rc=$?
[ "$rc" -lt 128 ] || fail "scanimage died with status $rc without the scan core: $(cat "$T/err")"
grep -q 'libLxVcScanCoreApi.so.3: cannot open shared object file' "$T/err" ||
    fail "no loader message without the scan core: $(cat "$T/err")"
grep -q 'No scanners were identified' "$T/out" "$T/err" || fail "devices listed without a scan core: $(cat "$T/out")"
if grep -q "^device \`" "$T/out"; then fail "a device was listed without the scan core"; fi
pass "without the simulated core init fails cleanly with the loader's message"

# --- with the simulated core: a scanner registered with the installed tool is listed ---
cmake --install "$B" --prefix "$PREFIX" --component simcore >"$T/install.log" 2>&1 ||
    { cat "$T/install.log" >&2; fail "install simcore"; }
refresh_loader
ldconfig -p | has "libLxVcScanCoreApi.so.3 .*=> $KAVRIN1_SIMCORE_DIR/" || fail "loader does not know the simulated core"

frontend "$PREFIX/sbin/kavrinscan1config" -a name=Office model=SCN-1000W ip=192.0.2.10 >"$T/tool.out" 2>&1
[ -L "$TOOLDIR/kvsanenetdevice.cfg" ] || fail "the tool replaced its registry link"
grep -q '^DEVICE=Office , "SCN-1000W" , .* , IP-ADDRESS=192.0.2.10 $' "$REGISTRY" ||
    fail "the tool's add did not reach the backend's registry: $(cat "$T/tool.out"; cat "$REGISTRY" 2>&1)"

rc=0
frontend scanimage -L >"$T/out" 2>"$T/err" || rc=$?
[ "$rc" = 0 ] || fail "scanimage -L status $rc: $(cat "$T/err")"
grep -q "^device \`kavrin1:net1;dev0' is a Kavrin Office SCN-1000W" "$T/out" ||
    fail "registered scanner not listed: $(cat "$T/out" "$T/err")"
pass "installed backend, tool and simulated core: plain scanimage -L lists the registered scanner"
