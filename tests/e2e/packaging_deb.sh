# The Debian source package builds its two binary packages with dpkg-buildpackage,
# lintian finds no error, and both install into (and remove from) a scratch root with
# the expected files, the links their maintainer scripts make, and no data lost.
source "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"
source "$S/tests/e2e/packaging_lib.sh"

# Build from a copy, so that the checkout and its build trees stay untouched.
mkdir -p "$T/pkg/src"
(cd "$S" && tar --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/tmp \
    --exclude=./debian/.debhelper -cf - .) | tar -xf - -C "$T/pkg/src"
cd "$T/pkg/src"
DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" dpkg-buildpackage -us -uc -b >"$T/build.log" 2>&1 ||
    { tail -60 "$T/build.log" >&2; fail "dpkg-buildpackage"; }
cd "$T/pkg"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l src/debian/changelog -S Version)
backend_deb=libsane-kavrin1_${version}_${arch}.deb
simcore_deb=kavrin1-simcore_${version}_${arch}.deb
[ -f "$backend_deb" ] && [ -f "$simcore_deb" ] || fail "packages not built: $(ls)"
pass "dpkg-buildpackage -us -uc -b"

lintian --fail-on error --display-info ./*.changes >"$T/lintian.log" 2>&1 ||
    { cat "$T/lintian.log" >&2; fail "lintian reports errors"; }
if grep -q '^E: ' "$T/lintian.log"; then cat "$T/lintian.log" >&2; fail "lintian errors"; fi
pass "lintian: no errors"
grep '^[WI]: ' "$T/lintian.log" || true

# What each package ships, documentation aside (a path per line, directories omitted).
contents() { dpkg-deb --fsys-tarfile "$1" | tar -tvf - | awk '$1 !~ /^d/ {sub(/^\./, "", $6); l = $6; if ($1 ~ /^l/) l = l " -> " $8; print l}' | grep -v '^/usr/share/doc/' | LC_ALL=C sort; }
expect_eq "files of $backend_deb" "$(LC_ALL=C sort <<EOF
/etc/sane.d/dll.d/kavrin1
/lib/udev/hwdb.d/60-kavrin1.hwdb
/usr/lib/$multiarch/sane/kavrin1-mdns-browse
/usr/lib/$multiarch/sane/libsane-kavrin1.so.1
/usr/sbin/kavrinscan1config
/usr/bin/kavrin1-record
/usr/bin/kavrin1-check
/usr/share/man/man1/kavrin1-check.1.gz
/usr/share/man/man1/kavrin1-record.1.gz
/usr/share/man/man5/sane-kavrin1.5.gz
/usr/share/man/man8/kavrinscan1config.8.gz
EOF
)" "$(contents "$backend_deb")"
models=$(for m in "$S"/packaging/models/*.ini; do echo "/usr/share/kavrin1-simcore/models/${m##*/}"; done)
expect_eq "files of $simcore_deb" "$(LC_ALL=C sort <<EOF
/etc/ld.so.conf.d/zz-kavrin1-simcore.conf
/usr/lib/$multiarch/kavrin1-simcore/libLxVcScanCoreApi.so.3
/usr/share/lintian/overrides/kavrin1-simcore
$models
EOF
)" "$(contents "$simcore_deb")"
# (Listings go through files: grep -q would end a pipe early and pipefail trip on it.)
for deb in "$backend_deb" "$simcore_deb"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -tf - >"$T/${deb%%_*}.list"
    grep -qx "./usr/share/doc/${deb%%_*}/copyright" "$T/${deb%%_*}.list" || fail "$deb has no copyright file"
done
grep -qx "./usr/share/doc/libsane-kavrin1/examples/kavrin1.ini" "$T/libsane-kavrin1.list" || fail "no sample settings file"
dpkg-deb -I "$backend_deb" conffiles | has -x /etc/sane.d/dll.d/kavrin1 || fail "dll.d entry is not a conffile"
pass "package contents"

# A scratch root with a minimal dpkg database; maintainer scripts run outside a chroot
# with DPKG_ROOT pointing at it.
R=$T/root
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/var/lib/dpkg/triggers" "$R/usr/local"
: >"$R/var/lib/dpkg/status"
: >"$R/var/lib/dpkg/available"
dpkg_root() {
    local force=--force-script-chrootless,depends
    [ "$(id -u)" = 0 ] || force=$force,not-root
    dpkg --root="$R" --log=/dev/null "$force" "$@" >>"$T/dpkg.log" 2>&1 || { cat "$T/dpkg.log" >&2; fail "dpkg $*"; }
}
# The administrator's registry of the tool alone, from before the package.
mkdir -p "$R$TOOLDIR"
echo 'DEVICE=Office , "SCN-1000W" , Unknown , IP-ADDRESS=192.0.2.7 ' >"$R$TOOLDIR/kvsanenetdevice.cfg"
dpkg_root -i "$backend_deb" "$simcore_deb"

for p in libsane-kavrin1 kavrin1-simcore; do
    dpkg-query --admindir="$R/var/lib/dpkg" -W -f='${Status}\n' "$p" | has 'install ok installed' ||
        fail "$p not installed in the scratch root"
done
[ -f "$R/usr/sbin/kavrinscan1config" ] || fail "tool missing from the scratch root"
expect_eq "registry link" "$REGISTRY" "$(readlink "$R$TOOLDIR/kvsanenetdevice.cfg")"
expect_eq "model directory link" "$MODELDIR" "$(readlink "$R$TOOLDIR/models")"
expect_eq "the tool's registry moved to the backend's place" \
    'DEVICE=Office , "SCN-1000W" , Unknown , IP-ADDRESS=192.0.2.7 ' "$(cat "$R$REGISTRY")"
[ -d "$R/usr/local/etc/sane.d" ] || fail "no settings directory"
for m in "$S"/packaging/models/*.ini; do
    n=${m##*/}
    expect_eq "sample model link $n" "/usr/share/kavrin1-simcore/models/$n" "$(readlink "$R$MODELDIR/$n")"
    cmp -s "$m" "$R/usr/share/kavrin1-simcore/models/$n" || fail "sample model $n differs"
done
pass "install into a scratch root"

# The packaged backend starts the packaged browse program: a user without privileges
# lists a scanner that a real avahi-daemon announces (in namespaces of its own).
rc=0
bash "$S/tests/e2e/packaging/deb_mdns.sh" "$R" "$multiarch" || rc=$?
case $rc in
0) pass "installed package: a non-root user's scanimage -L finds an mDNS scanner" ;;
77) echo "SKIP: no private network namespace for the mDNS check of the package" ;;
*) fail "mDNS through the installed package" ;;
esac

# The packaged checker, run as nobody as a user who asks would: healthy, it lists what
# scanimage lists; with the core out of the loader's reach its first problem says so.
install_models
registry 'DEVICE=Office , "SCN-1000W" , Unknown , IP-ADDRESS=192.0.2.7 '
rm -f "$SETTINGS"  # the mDNS check's Browse=1
d=$R
while [ "$d" != / ]; do chmod o+x "$d"; d=$(dirname "$d"); done
chmod -R o+rX "$T"
as_nobody() {
    SANE_CONFIG_DIR=$R/etc/sane.d LD_LIBRARY_PATH=$1 timeout 10 \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "${@:2}"
}
packaged=$R/usr/lib/$multiarch/sane:$R/usr/lib/$multiarch/kavrin1-simcore
rc=0
as_nobody "$packaged" "$R/usr/bin/kavrin1-check" >"$T/check.out" 2>&1 || rc=$?
expect_eq "packaged checker: exit status" 0 "$rc"
if grep '^PROBLEM' "$T/check.out"; then fail "problems in the packaged set-up: $(cat "$T/check.out")"; fi
grep -qx "OK      sane: $R/etc/sane.d/dll.d/kavrin1:2 names the backend kavrin1" "$T/check.out" ||
    fail "the packaged dll.d entry is not found: $(cat "$T/check.out")"
expect_eq "packaged checker: the devices scanimage -L lists" "$(as_nobody "$packaged" scanimage -L)" \
    "$(sed -n 's/^OK      result: \(device `.*\)$/\1/p' "$T/check.out")"
rc=0
as_nobody "$R/usr/lib/$multiarch/sane" "$R/usr/bin/kavrin1-check" >"$T/check.out" 2>&1 || rc=$?
expect_eq "packaged checker without the core: exit status" 1 "$rc"
expect_eq "packaged checker without the core: first problem" \
    "PROBLEM core: libLxVcScanCoreApi.so.3 cannot be loaded: libLxVcScanCoreApi.so.3: cannot open shared object file: No such file or directory" \
    "$(grep -m1 '^PROBLEM' "$T/check.out")"
pass "installed package: kavrin1-check as nobody"

# The maker's own model file next to ours stays when the packages go.
echo '[Support Model]' >"$R$MODELDIR/maker.ini"
dpkg_root --purge kavrin1-simcore libsane-kavrin1
[ -e "$R$TOOLDIR/kvsanenetdevice.cfg" ] || [ -L "$R$TOOLDIR/kvsanenetdevice.cfg" ] && fail "registry link left behind"
[ -L "$R$TOOLDIR/models" ] && fail "model directory link left behind"
for m in "$S"/packaging/models/*.ini; do [ -L "$R$MODELDIR/${m##*/}" ] && fail "sample model link left behind"; done
[ -f "$R$REGISTRY" ] || fail "purge removed the administrator's registry"
[ -f "$R$MODELDIR/maker.ini" ] || fail "purge removed the maker's model file"
[ -e "$R/usr/sbin/kavrinscan1config" ] && fail "tool left behind"
pass "purge removes what the packages made and keeps the administrator's files"
