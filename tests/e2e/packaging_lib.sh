# Helpers of the packaging tests; sourced after lib.sh.

: "${KAVRIN1_SANE_BACKEND_DIR:?run through ctest}"

REGISTRY=/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
TOOLDIR=/etc/opt/kavrin/scanner/kavrin1/bin
MODELDIR=/opt/kavrin/scanner/kavrin1/models
SETTINGS=/usr/local/etc/sane.d/kavrin1.ini

# tree ROOT: every file and link below ROOT (links with their target) and every empty
# directory, as absolute paths inside ROOT, sorted.
tree() {
    (cd "$1" && find . \( -type f -printf 'f %p\n' \) -o \( -type l -printf 'l %p -> %l\n' \) \
        -o \( -type d -empty -printf 'd %p\n' \)) | sed 's|^\(.\) \./|\1 /|' | LC_ALL=C sort
}

# The default component as installed with prefix $1.
expected_backend_tree() {
    local p=$1
    {
        echo "f $KAVRIN1_SANE_BACKEND_DIR/libsane-kavrin1.so.1"
        echo "f $KAVRIN1_SANE_BACKEND_DIR/kavrin1-mdns-browse"
        echo "f $KAVRIN1_SANE_CONFIG_DIR/dll.d/kavrin1"
        echo "f $p/$KAVRIN1_SBINDIR/kavrinscan1config"
        echo "f $p/$KAVRIN1_BINDIR/kavrin1-record"
        echo "f $p/$KAVRIN1_BINDIR/kavrin1-check"
        echo "f $p/$KAVRIN1_MANDIR/man1/kavrin1-check.1"
        echo "f $p/$KAVRIN1_MANDIR/man1/kavrin1-record.1"
        echo "f $p/$KAVRIN1_MANDIR/man5/sane-kavrin1.5"
        echo "f $p/$KAVRIN1_MANDIR/man8/kavrinscan1config.8"
        echo "f $KAVRIN1_HWDB_DIR/60-kavrin1.hwdb"
        echo "d $MODELDIR"
        echo "l $TOOLDIR/kvsanenetdevice.cfg -> $REGISTRY"
        echo "l $TOOLDIR/models -> $MODELDIR"
        echo "f $SETTINGS"
    } | sed 's|//*|/|g' | LC_ALL=C sort
}

expected_simcore_tree() {
    {
        echo "f $KAVRIN1_SIMCORE_DIR/libLxVcScanCoreApi.so.3"
        echo "f $KAVRIN1_LDSOCONF_DIR/zz-kavrin1-simcore.conf"
        for m in "$S"/packaging/models/*.ini; do echo "f $MODELDIR/${m##*/}"; done
    } | sed 's|//*|/|g' | LC_ALL=C sort
}

# Lines of a file that are neither comments nor empty.
settings_lines() { grep -v '^[[:space:]]*\(#\|$\)' "$1" || true; }

# grep -q for the end of a pipe: reads all of its input, so that the writer never
# dies of SIGPIPE and trips pipefail.
has() { grep "$@" >/dev/null; }
