# cmake --install into fresh DESTDIRs: exactly the expected files, links and empty
# directories in the expected places, for the default component and for simcore;
# installing again over existing data loses nothing.
source "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"
source "$S/tests/e2e/packaging_lib.sh"

install_into() { # DESTDIR [cmake --install arguments]
    local d=$1
    shift
    DESTDIR=$d cmake --install "$B" --prefix "${PREFIX:-$KAVRIN1_PREFIX}" "$@" >"$T/install.log" 2>&1 ||
        { cat "$T/install.log" >&2; fail "cmake --install $* into $d"; }
}

# --- the default install ---
R=$T/root
install_into "$R"
expect_eq "default install tree" "$(expected_backend_tree "$KAVRIN1_PREFIX")" "$(tree "$R")"

so=$R$KAVRIN1_SANE_BACKEND_DIR/libsane-kavrin1.so.1
expect_eq "backend soname" "libsane-kavrin1.so.1" \
    "$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
for bin in "$so" "$R$KAVRIN1_PREFIX/$KAVRIN1_SBINDIR/kavrinscan1config" "$R$KAVRIN1_PREFIX/$KAVRIN1_BINDIR/kavrin1-record" \
    "$R$KAVRIN1_PREFIX/$KAVRIN1_BINDIR/kavrin1-check"; do
    if readelf -d "$bin" | has 'R\(UN\)\?PATH'; then fail "$bin keeps a build-tree run path"; fi
done
nm -D --defined-only "$so" | has -w sane_kavrin1_init || fail "backend does not export sane_kavrin1_init"
[ -x "$R$KAVRIN1_PREFIX/$KAVRIN1_SBINDIR/kavrinscan1config" ] || fail "tool not executable"
[ -x "$R$KAVRIN1_PREFIX/$KAVRIN1_BINDIR/kavrin1-record" ] || fail "recorder not executable"
expect_eq "dll.d entry" "kavrin1" "$(settings_lines "$R$KAVRIN1_SANE_CONFIG_DIR/dll.d/kavrin1")"
cmp -s "$S/packaging/kavrin1.ini" "$R$SETTINGS" || fail "sample settings file differs from the source"
expect_eq "sample settings set nothing" "" "$(settings_lines "$R$SETTINGS")"
if find "$R" -name 'libLxVcScanCoreApi*' | has .; then fail "default install carries a scan core"; fi
pass "default install tree"

# Again over the same tree: nothing changes, nothing is reported as a problem.
install_into "$R"
expect_eq "second install tree" "$(expected_backend_tree "$KAVRIN1_PREFIX")" "$(tree "$R")"
if grep -q 'CMake Warning' "$T/install.log"; then cat "$T/install.log" >&2; fail "warning on reinstall"; fi
pass "reinstall is idempotent"

# Another prefix moves the tool and the manual pages only; the fixed paths stay.
PREFIX=/usr install_into "$T/usr"
expect_eq "install tree with prefix /usr" "$(expected_backend_tree /usr)" "$(tree "$T/usr")"
pass "prefix /usr"

# --- the simulated core, only when asked for ---
R=$T/simcore
install_into "$R" --component simcore
expect_eq "simcore install tree" "$(expected_simcore_tree)" "$(tree "$R")"
expect_eq "loader entry names the private directory" "$KAVRIN1_SIMCORE_DIR" \
    "$(settings_lines "$R$KAVRIN1_LDSOCONF_DIR/zz-kavrin1-simcore.conf")"
for m in "$S"/packaging/models/*.ini; do
    cmp -s "$m" "$R$MODELDIR/${m##*/}" || fail "model file ${m##*/} differs"
done
# Its own directory, which the loader searches only through the simcore entry.
for d in $(ldconfig -v -N -X 2>/dev/null | sed -n 's/^\(\/[^:]*\):.*/\1/p'); do
    [ "$(readlink -f "$d")" = "$(readlink -m "$KAVRIN1_SIMCORE_DIR")" ] && fail "simulated core installed into loader directory $d"
done
[ "$(basename "$KAVRIN1_SIMCORE_DIR")" = kavrin1-simcore ] || fail "simulated core not in its own directory"
pass "simcore component"

# --- existing data is kept (pre-existing state | what must hold afterwards) ---
R=$T/data
mkdir -p "$R$TOOLDIR" "$R$(dirname "$SETTINGS")"
printf 'LOG=3\n' >"$R$SETTINGS"
printf 'DEVICE=Office , "SCN-1000W" , Unknown , IP-ADDRESS=192.0.2.7 \n' >"$R$TOOLDIR/kvsanenetdevice.cfg"
install_into "$R"
expect_eq "administrator's settings kept" "LOG=3" "$(cat "$R$SETTINGS")"
expect_eq "tool's registry moved to the backend's place" \
    'DEVICE=Office , "SCN-1000W" , Unknown , IP-ADDRESS=192.0.2.7 ' "$(cat "$R$REGISTRY")"
expect_eq "tool's registry now a link" "$REGISTRY" "$(readlink "$R$TOOLDIR/kvsanenetdevice.cfg")"
pass "existing settings and a registry of the tool alone"

R=$T/both
mkdir -p "$R$TOOLDIR/models" "$R$(dirname "$REGISTRY")"
echo tool >"$R$TOOLDIR/kvsanenetdevice.cfg"
echo backend >"$R$REGISTRY"
echo model >"$R$TOOLDIR/models/own.ini"
install_into "$R"
expect_eq "both registries kept (tool)" tool "$(cat "$R$TOOLDIR/kvsanenetdevice.cfg")"
expect_eq "both registries kept (backend)" backend "$(cat "$R$REGISTRY")"
expect_eq "tool's own model directory kept" model "$(cat "$R$TOOLDIR/models/own.ini")"
[ -L "$R$TOOLDIR/kvsanenetdevice.cfg" ] && fail "registry of the tool replaced by a link"
flat=$(tr -s ' \n' '  ' <"$T/install.log")  # cmake wraps its warnings
case "$flat" in *"bin/kvsanenetdevice.cfg exists and is not a link"*) ;; *) fail "no warning about the registry" ;; esac
case "$flat" in *"bin/models exists and is not a link"*) ;; *) fail "no warning about the model directory" ;; esac
pass "two registries and a model directory of the tool are left alone with a warning"
