# Shared by the desktop tests: a virtual X server of their own, a scratch home and
# runtime directory (nothing of the real user's configuration or session bus is
# touched), and bounded waits. Sourced after scan_lib.sh.

# need TOOL...: skips (77) when one of the tools is missing.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"; exit 77; }
    done
}

# start_xvfb: a virtual screen on a free display (Xvfb tells it on fd 3); DISPLAY set
# once a client can connect to it. A server that took its display but takes no client
# (once seen on a loaded machine: "cannot open display") is started again, once.
start_xvfb() {
    local attempt i
    for attempt in 1 2; do
        rm -f "$T/display.txt"
        Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -nolisten local 3>"$T/display.txt" 2>"$T/xvfb.log" &
        XVFB=$!
        for ((i = 0; i < 100; i++)); do
            [ -s "$T/display.txt" ] && break
            kill -0 "$XVFB" 2>/dev/null || break
            sleep 0.1
        done
        [ -s "$T/display.txt" ] || { echo "SKIP: Xvfb cannot start here: $(tail -3 "$T/xvfb.log")"; exit 77; }
        export DISPLAY=:$(head -1 "$T/display.txt")
        for ((i = 0; i < 50; i++)); do
            xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
            sleep 0.1
        done
        echo "Xvfb on $DISPLAY takes no client (attempt $attempt): $(tail -3 "$T/xvfb.log")" >&2
        kill "$XVFB" 2>/dev/null || true
        wait "$XVFB" 2>/dev/null || true
    done
    fail "Xvfb takes no client"
}

# scratch_home: HOME, the XDG directories and a runtime directory under $T.
scratch_home() {
    export HOME=$T/home XDG_RUNTIME_DIR=$T/run
    export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# visible_window NAME: the first mapped window whose whole name is NAME, in $WIN.
visible_window() { WIN=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$WIN" ]; }

# click_at_corner DX DY: a click DX pixels left of the right edge and DY above the
# bottom edge of $WIN (without a window manager, windows lie where the app put them).
click_at_corner() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    xdotool mousemove $((X + WIDTH - $1)) $((Y + HEIGHT - $2)) click 1
}
