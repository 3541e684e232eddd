#!/bin/bash
# A FIFO, a directory or a device node in place of a file the backend reads
# (registry, settings file, a model file) counts as missing: scanimage -L
# returns at once, every other file still counts, and the trace log says why.
source "$(dirname "$0")/lib.sh"

MODELS=/opt/kavrin/scanner/kavrin1/models
REGFILE=/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
INI=/usr/local/etc/sane.d/kavrin1.ini
install_models
export kvscan5_debuglog=3

office='Kavrin|office|SCN-100'
for kind in fifo directory device; do
    # file|what scanimage lists without it
    for c in "$REGFILE|" "$INI|$office" "$MODELS/extra.ini|$office"; do
        file=${c%%|*}
        want=${c#*|}
        registry 'DEVICE=office , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
        settings "name_type=0"
        cp "$S/packaging/models/kavrin1_net.ini" "$MODELS/extra.ini"
        plant "$kind" "$file"
        rm -f /tmp/kavrin1.log
        rc=0
        out=$(frontend timeout 10 scanimage -f '%v|%m|%t%n' 2>/dev/null) || rc=$?
        [ "$rc" = 124 ] && fail "scanimage -L hangs with a $kind as $file"
        expect_eq "exit status with a $kind as $file" 0 "$rc"
        expect_eq "listing with a $kind as $file" "$want" "$out"
        grep -qF "$file is not a regular file: ignored" /tmp/kavrin1.log ||
            fail "no log line for a $kind as $file: $(cat /tmp/kavrin1.log)"
        unplant "$file"
    done
    pass "a $kind in place of each file"
done
