#!/bin/bash
# Part of packaging_deb.sh: ROOT holds the packages installed into a scratch root;
# scanimage -L, run as nobody with that root's backend and simulated core, lists a
# scanner announced by a real avahi-daemon, found by the installed browse program.
#   packaging/deb_mdns.sh ROOT MULTIARCH
. "$(dirname "$0")/../avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/../lib.sh"
R=$1
multiarch=$2

avahi_link_up
avahi_scanner "Packaged" 61 mfg=Kavrin mdl=SCN-100
avahi_start
install_models
settings Browse=1

# Nothing of the build tree: the packaged backend, its program and the packaged core.
export LD_LIBRARY_PATH=$R/usr/lib/$multiarch/sane:$R/usr/lib/$multiarch/kavrin1-simcore
[ -x "$R/usr/lib/$multiarch/sane/kavrin1-mdns-browse" ] || fail "the package has no browse program"
# nobody must reach the scratch root and this test's SANE configuration.
d=$R
while [ "$d" != / ]; do chmod o+x "$d"; d=$(dirname "$d"); done
chmod -R o+rX "$T"
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups scanimage -f '%m|%t%n' 2>"$T/err") ||
    { cat "$T/err"; fail "scanimage as nobody failed"; }
expect_eq "listing of nobody" "Packaged|SCN-100" "$out"
