#!/usr/bin/env bash
# Stampreel as a native Wayland client, under a headless Weston of the test's
# own (a socket in a private XDG_RUNTIME_DIR, no X display at all):
#
# 1. The real program, started with QT_QPA_PLATFORM=wayland, creates its main
#    window as an xdg toplevel with the desktop entry's app id and its title,
#    draws it, the compositor puts it on its output, and the program closes
#    with 0 when the session asks it to end (SIGTERM).
# 2. Test programs of the windows run on the same compositor: drops on the
#    main window and its dialogs, the real dialogs and the file-manager calls,
#    the about window and its animation.
#
#   wayland_session.sh STAMPREEL_EXE [TEST_PROGRAM[@FUNCTION,...]...]
#
# A test program named with functions runs only those (the others need what
# this compositor lacks; tests/CMakeLists.txt says which and why).
#
# Exit status: 0 passed, 77 skipped (the reason is printed), other failed.
set -uo pipefail

exe=$1
shift
SKIP=77

skip() {
    echo "SKIPPED: $*"
    exit "$SKIP"
}
fail() {
    echo "FAILED: $*" >&2
    [ -s "${log:-}" ] && { echo "--- the program's Wayland log, last lines:" >&2; tail -n 30 "$log" >&2; }
    exit 1
}

command -v weston >/dev/null || skip "weston is not installed (scripts/install-deps installs it)"

scratch=$(mktemp -d /tmp/stampreel-wayland.XXXXXX)
runtime="$scratch/runtime"
mkdir -m 700 "$runtime"
compositor=
program=
cleanup() {
    # Only what this script started.
    [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
    if [ -n "$compositor" ]; then
        kill -TERM "$compositor" 2>/dev/null
        wait "$compositor" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

socket=stampreel-test
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" --no-config \
    --idle-time=0 --use-pixman --width=1280 --height=800 --log="$scratch/weston.log" </dev/null \
    >"$scratch/weston.out" 2>&1 &
compositor=$!
for _ in $(seq 100); do
    [ -S "$runtime/$socket" ] && break
    kill -0 "$compositor" 2>/dev/null || break
    sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
    skip "weston could not start here: $(tail -n 5 "$scratch/weston.log" "$scratch/weston.out" 2>/dev/null | tr '\n' ' ')"
fi

# The session a Wayland desktop gives: no DISPLAY, so that nothing can fall
# back to X.
session=(env -u DISPLAY -u QT_QPA_PLATFORM -u QT_LOGGING_RULES WAYLAND_DISPLAY="$socket"
    XDG_RUNTIME_DIR="$runtime" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config")
mkdir -p "$scratch/home/.config"

# Whether the process has its handler for the end signal in place.
catches_sigterm() {
    local mask
    mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (((0x$mask >> 14) & 1)) # SIGTERM is 15
}

# 1. The program itself, with the client's side of the protocol logged: made
# to use Wayland, and then left to choose as on a desktop that offers both
# Wayland and X, where it must still choose Wayland.
run_program() {
    local how=$1
    shift
    log="$scratch/stampreel.$how.log"
    "${session[@]}" "$@" WAYLAND_DEBUG=1 "$exe" </dev/null >/dev/null 2>"$log" &
    program=$!

    # An xdg toplevel for the main window: its surface, with the app id that
    # names the desktop entry and the window's title.
    toplevel_ready() {
        grep -q 'xdg_toplevel@[0-9]*\.set_app_id("stampreel")' "$log" &&
            grep -q 'xdg_toplevel@[0-9]*\.set_title(".*Stampreel")' "$log"
    }
    for _ in $(seq 600); do
        toplevel_ready && break
        kill -0 "$program" 2>/dev/null || fail "$how: the program ended before its window was made"
        sleep 0.1
    done
    toplevel_ready || fail "$how: no xdg toplevel titled Stampreel with app id stampreel within 60 s"
    local toplevel surface
    toplevel=$(grep -o 'xdg_toplevel@[0-9]*\.set_title(".*Stampreel")' "$log" | head -n 1 | sed 's/\..*//')
    surface=$(grep -o "xdg_wm_base@[0-9]*\.get_xdg_surface(new id xdg_surface@[0-9]*, wl_surface@[0-9]*)" "$log" |
        head -n 1 | sed 's/.*\(wl_surface@[0-9]*\))/\1/')
    [ -n "$surface" ] || fail "$how: the window's surface was not found in the log"

    # Drawn and shown: the compositor configures the toplevel, the program
    # acknowledges it and attaches a buffer, and the compositor sends the
    # surface's entry on its output.
    drawn() {
        grep -q "$toplevel\.configure(" "$log" && grep -q 'xdg_surface@[0-9]*\.ack_configure(' "$log" &&
            grep -q "$surface\.attach(wl_buffer@" "$log" && grep -q "$surface\.enter(wl_output@" "$log"
    }
    for _ in $(seq 600); do
        drawn && break
        kill -0 "$program" 2>/dev/null || fail "$how: the program ended before its window was shown"
        sleep 0.1
    done
    drawn || fail "$how: the main window ($toplevel on $surface) was not configured, drawn and shown within 60 s"
    if grep -q 'qt\.qpa\.xcb' "$log"; then
        fail "$how: the program tried X before Wayland: $(grep 'qt\.qpa\.xcb' "$log" | head -n 1)"
    fi
    echo "$how: main window $toplevel on $surface, configured, drawn and shown on the compositor's output"

    for _ in $(seq 300); do
        catches_sigterm "$program" && break
        sleep 0.1
    done
    kill -TERM "$program"
    local ended= code
    for _ in $(seq 100); do
        kill -0 "$program" 2>/dev/null || {
            ended=1
            break
        }
        sleep 0.1
    done
    [ -n "$ended" ] || fail "$how: the program went on running 10 s after SIGTERM"
    wait "$program"
    code=$?
    program=
    [ "$code" -eq 0 ] || fail "$how: the program closed with $code, not 0"
    echo "$how: the program closed with 0 on SIGTERM"
}
run_program QT_QPA_PLATFORM=wayland QT_QPA_PLATFORM=wayland
# No X server answers at this display: a program that tried X first would
# say so (qt.qpa.xcb) before falling back.
run_program "WAYLAND_DISPLAY and DISPLAY" DISPLAY=:97 XDG_SESSION_TYPE=wayland
log=

# 2. The window tests, on the same compositor. It has no seat (no keyboard
# or pointer), which a desktop always has: Qt 6.4's input-method support for
# the compositor's text-input protocol then reads the missing seat and
# crashes, so the window tests ask for a text-input protocol this compositor
# does not offer.
for entry in "$@"; do
    test=${entry%%@*}
    functions=()
    [ "$entry" != "$test" ] && IFS=, read -r -a functions <<<"${entry#*@}"
    name=$(basename "$test")
    out="$scratch/$name.out"
    if ! "${session[@]}" QT_QPA_PLATFORM=wayland QT_LOGGING_RULES='qt.qpa.*=false' \
        QT_WAYLAND_TEXT_INPUT_PROTOCOL=zwp_text_input_v2 \
        timeout 600 "$test" "${functions[@]}" </dev/null >"$out" 2>&1; then
        cat "$out" >&2
        fail "$name failed on Wayland"
    fi
    grep -q '^Totals:' "$out" || fail "$name printed no totals"
    echo "$name on Wayland: $(grep '^Totals:' "$out")"
done
echo "wayland session test passed"
