#!/bin/bash
# No rewrite ever loses the registry: a full disk, a read-only directory or a
# kill at any moment leaves the old file complete; the installed links survive.
source "$(dirname "$0")/tool_lib.sh"

big=$T/big.cfg
awk 'BEGIN { for (i = 0; i < 200000; i++)
    printf "DEVICE=Name%d , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=10.%d.%d.%d \n", i, i % 250, (i / 250) % 250, i % 7 }' >"$big"

# Leftover temporary files of a killed run are the only thing besides the
# registry and the lock file.
temps() { find "$BIN" -maxdepth 1 -name '.kvsanenetdevice.cfg.*' ! -name '*.lock' | wc -l; }

# A full file system: every writing operation fails, says why and exits with 1,
# and the registry stays whole.
mkdir -p "$T/small"
mount -t tmpfs -o size=2m kavrin1-small "$T/small"
mount --bind "$T/small" "$BIN"
head -c 700000 "$big" >"$REG"
cp "$REG" "$T/old"
cp "$REG" "$BIN/office.kvsaneconfig5"
echo extra >>"$BIN/office.kvsaneconfig5"
dd if=/dev/zero of="$BIN/filler" bs=4k 2>/dev/null || true
for args in "-a name=New model=SCN-100 ip=10.9.9.9" "-LI" "-r Name3" "-l:office"; do
    # shellcheck disable=SC2086
    write_fails "full disk" "Cannot write $REG: $(errno_text ENOSPC)" $args
    expect_file "registry after $args on a full disk" "$T/old" "$REG"
    expect_eq "no temporary file left by $args" 0 "$(temps)"
done
# A saved configuration that cannot be written is a failed write as well.
write_fails "full disk" "Cannot write $BIN/keep.kvsaneconfig5: $(errno_text ENOSPC)" -s:keep
[ -e "$BIN/keep.kvsaneconfig5" ] && fail "-s: left a configuration on a full disk"
# What the tool answers without writing is unchanged.
"$TOOL" -a name=Name3 model=SCN-100 ip=10.9.9.9 >"$T/out" || fail "a refused add exited with $?"
expect_eq "a refused add on a full disk" '"Name3" is already registered.' "$(cat "$T/out")"
"$TOOL" -r >"$T/out" || fail "-r without names exited with $?"
umount "$BIN"
pass "full file system"

# A read-only directory (the lock file exists, but cannot be opened for creation there).
cp "$T/old" "$REG"
echo saved >"$BIN/office.kvsaneconfig5"
mount --bind "$BIN" "$BIN"
mount -o remount,bind,ro "$BIN"
for args in "-a name=New model=SCN-100 ip=10.9.9.9" "-LO" "-r Name3" "-l:office"; do
    # shellcheck disable=SC2086
    write_fails "read-only directory" "Cannot lock $BIN/.kvsanenetdevice.cfg.lock: $(errno_text EROFS)" $args
    expect_file "registry after $args in a read-only directory" "$T/old" "$REG"
done
write_fails "read-only directory" "Cannot lock $BIN/.kvsanenetdevice.cfg.lock: $(errno_text EROFS)" -s:other
umount "$BIN"
[ -e "$BIN/other.kvsaneconfig5" ] && fail "-s: wrote into a read-only directory"
pass "read-only directory"

# Something other than a regular file at the lock path: no write, and why.
cp "$T/old" "$REG"
for kind in fifo directory; do
    rm -f "$BIN/.kvsanenetdevice.cfg.lock"
    case $kind in
    fifo) mkfifo "$BIN/.kvsanenetdevice.cfg.lock" ;;
    directory) mkdir "$BIN/.kvsanenetdevice.cfg.lock" ;;
    esac
    for args in "-a name=New model=SCN-100 ip=10.9.9.9" "-LI" "-r Name3" "-l:office" "-s:keep"; do
        # shellcheck disable=SC2086
        write_fails "$kind as the lock" "Cannot lock $BIN/.kvsanenetdevice.cfg.lock: Not a regular file" $args
        expect_file "registry after $args with a $kind as the lock" "$T/old" "$REG"
    done
    rm -rf "$BIN/.kvsanenetdevice.cfg.lock"
done
"$TOOL" -r Name3 || fail "-r with the lock back exited with $?"
cmp -s "$T/old" "$REG" && fail "the lock back, the removal changed nothing"
cp "$T/old" "$REG"
pass "lock that is not a regular file"

# A registry that is not a readable file is never replaced.
rm -f "$REG" && mkdir "$REG"
"$TOOL" -a name=New model=SCN-100 ip=10.9.9.9 >"$T/out" && fail "an add into a directory exited with 0"
[ -d "$REG" ] || fail "a directory in place of the registry was replaced"
"$TOOL" -q >"$T/out"
expect_eq "an unreadable registry lists empty" "$(printf '%s is not a regular file: ignored\n\nDevices on network\nX' "${REG%/*}//${REG##*/}")" "$(cat "$T/out"; printf X)"
rmdir "$REG"
pass "unreadable registry"

# Killed or failing at each step of the rewrite (strace stops the tool at the
# first write of the new file, at its flush to disk and at the rename), the tool
# leaves the old registry complete.
cp "$big" "$REG"
"$TOOL" -r Name100000
cp "$REG" "$T/new"
cmp -s "$T/new" "$big" && fail "the removal changed nothing"
for step in write fsync rename; do
    for how in signal=KILL error=EIO; do
        cp "$big" "$REG"
        said=$( (strace -f -o /dev/null -e trace="$step" -e inject="$step:$how:when=1" "$TOOL" -r Name100000 ||
            echo "exit $?") 2>/dev/null | sed 's#//#/#g')
        expect_file "registry after $how at $step" "$big" "$REG"
        # A kill leaves the new file half done beside the old one, and the next
        # run reuses its name; an error cleans it up.
        case $how in
        error=*)
            expect_eq "no temporary file left after $how at $step" 0 "$(temps)"
            expect_eq "what the tool says after $how at $step" \
                "$(printf 'Cannot write %s: %s\nexit 1' "$REG" "$(errno_text EIO)")" "$said"
            ;;
        signal=*) expect_eq "killed while the new file existed ($step)" 1 "$(temps)" ;;
        esac
    done
done
"$TOOL" -r Name100000
expect_eq "a complete run removes what a killed one left" 0 "$(temps)"
# And killed at random moments: always the old or the new file, never a mixture.
for delay in 0 0.001 0.002 0.005 0.01 0.02 0.03 0.05 0.08; do
    cp "$big" "$REG"
    "$TOOL" -r Name100000 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if ! cmp -s "$REG" "$big" && ! cmp -s "$REG" "$T/new"; then
        fail "killed after ${delay}s: the registry is neither the old nor the new one"
    fi
    [ "$(temps)" -le 1 ] || fail "killed runs left $(temps) temporary files"
done
pass "killed or failing in the middle of a rewrite"

# The installed link: the tool edits the backend's file and the link stays.
rm -f "$REG"
backend_reg=/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg
ln -s "$backend_reg" "$REG"
"$TOOL" -a name=Office model=SCN-100 ip=192.168.1.20
[ -L "$REG" ] || fail "the link was replaced"
expect_eq "dangling link: target created" 'DEVICE=Office , "SCN-100" , Unknown , IP-ADDRESS=192.168.1.20 ' "$(cat "$backend_reg")"
# Another owner only where the sandbox maps other users.
owner=123:456
chown "$owner" "$backend_reg" 2>/dev/null || owner=$(stat -c %u:%g "$backend_reg")
chmod 604 "$backend_reg"
"$TOOL" -a name=Lab model=SCN-100 nodename=KVN_1
"$TOOL" -LI
"$TOOL" -r Office
"$TOOL" -s:keep
"$TOOL" -LO
"$TOOL" -l:keep
[ -L "$REG" ] || fail "the link was replaced"
expect_eq "owner and mode kept" "$owner 604" "$(stat -c '%u:%g %a' "$backend_reg")"
expect_eq "edits through the link" "$(printf 'log=/tmp/kv_sane.log , 1 , w\nDEVICE=Lab , "SCN-100" , Unknown , NODENAME=KVN_1 \n')" "$(cat "$backend_reg")"
# Relative links and chains of links are followed the same way.
rm "$REG"
mkdir -p "$T/links/sub"
ln -s "$backend_reg" "$T/links/target"
ln -s ../target "$T/links/sub/hop"
ln -s "$T/links/sub/hop" "$REG"
"$TOOL" -LO
[ -L "$REG" ] && [ -L "$T/links/sub/hop" ] && [ -L "$T/links/target" ] || fail "a link of the chain was replaced"
expect_eq "edits through a chain of links" "$(printf '\nDEVICE=Lab , "SCN-100" , Unknown , NODENAME=KVN_1 \n')" "$(cat "$backend_reg")"
pass "installed link kept"
