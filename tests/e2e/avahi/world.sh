# Two real avahi-daemons for the mDNS tests, each with its own system bus: "local",
# in the namespace the backend browses from, and "remote", in a peer namespace that
# announces the scanners over a veth link. Sourced by tests/e2e/avahi_*.sh.
#
#   avahi_enter_namespace "$0" "$@"   first line: re-runs the script in a private
#                                     network and mount namespace (or skips, 77)
#   . tests/e2e/lib.sh
#   avahi_link_up                     veth pair, the peer namespace, private /run
#   avahi_service NAME HOST TXT...    a static service of the remote (HOST "" = itself)
#   avahi_host NAME ADDRESS           a static host name of the remote
#   avahi_start                       both daemons, waiting until every service is out
#   avahi_stoppable                   $daemon and `resume` for a test that stops the local daemon
#   avahi_restart_local               a fresh local daemon, its cache empty (as after a boot)

AVAHI_SKIP=77
AVAHI_LOCAL_IP=10.77.0.1
AVAHI_REMOTE_IP=10.77.0.2
AVAHI_PREFIX=24
AVAHI_WAIT_STEPS=200  # 0.05 s each: startup takes well under a second
AVAHI_BUS=/run/dbus/system_bus_socket

avahi_need() {
    local p
    for p in unshare nsenter ip dbus-daemon avahi-daemon sysctl; do
        command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed"; exit $AVAHI_SKIP; }
    done
}

avahi_enter_namespace() {
    PATH=$PATH:/usr/sbin:/sbin
    if [ "${KAVRIN1_AVAHI_NS:-}" != 1 ]; then
        avahi_need
        export KAVRIN1_AVAHI_NS=1
        exec unshare --net --mount --propagation private -- bash "$@"
    fi
}

# Runs a command in the remote's namespaces.
in_remote() { nsenter -t "$AVAHI_HOLDER" -n -m -- "$@"; }

avahi_pids=()
avahi_cleanup() {
    local p
    # Daemons first, then the holder of the peer namespace: a daemon left running
    # would keep the namespace alive.
    for p in "${avahi_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${avahi_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    if [ -n "${AVAHI_HOLDER:-}" ]; then
        kill "$AVAHI_HOLDER" 2>/dev/null || true
        wait "$AVAHI_HOLDER" 2>/dev/null || true
    fi
}

# Private /run (bus socket, daemon pid file) and /etc/avahi (services, hosts) for a side.
avahi_private_dirs() {
    local side=$1
    mkdir -p "$AW/$side/etc/services"
    touch "$AW/$side/etc/hosts"
    cat >"$AW/$side/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$AVAHI_BUS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
    cat >"$AW/$side/avahi-daemon.conf" <<CONF
[server]
host-name=kvtest-$side
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
}

avahi_link_up() {
    AW=$T/avahi
    trap avahi_cleanup EXIT
    avahi_private_dirs local veth0
    avahi_private_dirs remote veth1

    ip link set lo up
    ip link add veth0 type veth peer name veth1
    unshare --net --mount --propagation private -- sleep 100000 &
    AVAHI_HOLDER=$!
    local i
    for ((i = 0; i < AVAHI_WAIT_STEPS; i++)); do
        [ "$(readlink /proc/$AVAHI_HOLDER/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.05
    done
    ip link set veth1 netns "$AVAHI_HOLDER"

    sysctl -qw net.ipv6.conf.veth0.accept_dad=0
    ip addr add "$AVAHI_LOCAL_IP/$AVAHI_PREFIX" dev veth0
    ip link set veth0 multicast on up
    in_remote ip link set lo up
    in_remote sysctl -qw net.ipv6.conf.veth1.accept_dad=0
    in_remote ip addr add "$AVAHI_REMOTE_IP/$AVAHI_PREFIX" dev veth1
    in_remote ip link set veth1 multicast on up

    mount -t tmpfs avahi-run /run
    mkdir -p /run/dbus
    mount --bind "$AW/local/etc" /etc/avahi
    in_remote sh -c "mount -t tmpfs avahi-run /run && mkdir -p /run/dbus && mount --bind '$AW/remote/etc' /etc/avahi"
}

avahi_host() { printf '%s %s\n' "$2" "$1" >>"$AW/remote/etc/hosts"; }

# avahi_scanner NAME N TXT...: service NAME on a remote host of its own, scnN.local at 10.77.0.N.
avahi_scanner() {
    local name=$1 n=$2
    shift 2
    avahi_host "scn$n.local" "10.77.0.$n"
    avahi_service "$name" "scn$n.local" "$@"
}

avahi_services=0
avahi_service() {
    local name=$1 host=$2 t
    shift 2
    avahi_services=$((avahi_services + 1))
    {
        echo '<?xml version="1.0" standalone="no"?>'
        echo '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">'
        echo '<service-group>'
        echo "  <name>$name</name>"
        echo '  <service>'
        echo '    <type>_scanner._tcp</type>'
        echo '    <port>80</port>'
        [ -n "$host" ] && echo "    <host-name>$host</host-name>"
        for t in "$@"; do echo "    <txt-record>$t</txt-record>"; done
        echo '  </service>'
        echo '</service-group>'
    } >"$AW/remote/etc/services/s$avahi_services.service"
}

# wait_log FILE PATTERN COUNT
avahi_wait_log() {
    local i
    for ((i = 0; i < AVAHI_WAIT_STEPS; i++)); do
        [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "$3" ] && return 0
        sleep 0.05
    done
    echo "--- $1"; cat "$1" || true
    fail "avahi-daemon did not report '$2' $3 times"
}

# avahi_daemons SIDE [nsenter ...]: the bus, then the daemon in the foreground. The
# runner must be a program, not a function, so that $! is the daemon's own PID.
avahi_daemons() {
    local side=$1 i
    shift
    "$@" dbus-daemon --config-file="$AW/$side/dbus.conf" --nofork --nopidfile &
    avahi_pids+=($!)
    for ((i = 0; i < AVAHI_WAIT_STEPS; i++)); do
        "$@" test -S "$AVAHI_BUS" && break
        sleep 0.05
    done
    "$@" avahi-daemon -f "$AW/$side/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
        >"$AW/$side.log" 2>&1 &
    avahi_pids+=($!)
}

# The local daemon's pid in $daemon, for a test that stops it (SIGSTOP): `resume`
# continues it, and so does the cleanup at exit, which could not end it otherwise.
avahi_stoppable() {
    daemon=${avahi_pids[3]}  # remote bus, remote daemon, local bus, local daemon
    resume() { kill -CONT "$daemon" 2>/dev/null || true; }
    trap 'resume; avahi_cleanup' EXIT
}

avahi_start() {
    avahi_daemons remote nsenter -t "$AVAHI_HOLDER" -n -m --
    avahi_daemons local
    avahi_wait_log "$AW/remote.log" "Server startup complete" 1
    avahi_wait_log "$AW/remote.log" "^Service .*successfully established" "$avahi_services"
    avahi_wait_log "$AW/local.log" "Server startup complete" 1
}

# A fresh local daemon on the running bus: it knows nothing of the network yet, so the
# next browse asks for every service and resolves each one cold.
avahi_restart_local() {
    local old=${avahi_pids[3]}
    kill "$old" 2>/dev/null || true
    wait "$old" 2>/dev/null || true
    avahi-daemon -f "$AW/local/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits >"$AW/local.log" 2>&1 &
    avahi_pids[3]=$!
    avahi_wait_log "$AW/local.log" "Server startup complete" 1
}
