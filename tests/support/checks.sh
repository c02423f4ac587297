# Sourced by the test scripts: their checks and their way of waiting, so each
# script reads as its story. Prints the lines as QtTest does, so a ctest log
# reads the same for both kinds of test.

failures=0
checks=0
pass() {
    checks=$((checks + 1))
    echo "PASS   : $*"
}
fail() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAIL!  : $*"
}
# check DESCRIPTION ACTUAL EXPECTED
check() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
# same DESCRIPTION FILE-A FILE-B: the files hold the same bytes
same() {
    if cmp -s "$2" "$3"; then
        pass "$1"
    else
        fail "$1"
        diff -u "$2" "$3" | sed 's/^/         /' | head -n 40
    fi
}
# wait_until SECONDS COMMAND...: true once the command succeeds, false when
# the time is up. A polled condition, so a loaded machine only makes it late.
wait_until() {
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
# totals: the summary line; the script's status (0 when nothing failed).
totals() {
    echo "Totals: $((checks - failures)) passed, $failures failed"
    [ "$failures" -eq 0 ]
}
# start_desktop WORK-DIR: Xvfb with openbox, DISPLAY exported; their process
# ids are added to the caller's array pids.
start_desktop() {
    exec 5>"$1/display"
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$1/xvfb.log" 2>&1 &
    pids+=($!)
    wait_until 10 test -s "$1/display" || { echo "Xvfb did not start" >&2; exit 1; }
    exec 5>&-
    DISPLAY=:$(head -n1 "$1/display")
    export DISPLAY
    openbox >"$1/openbox.log" 2>&1 &
    pids+=($!)
}
# activate WINDOW: gives the X window the focus, asking again until the window
# manager has done it (a window just mapped may not take it yet); false if it
# never does within 10 s.
activate() {
    local end=$((SECONDS + 10))
    until [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; do
        [ $SECONDS -lt $end ] || return 1
        xdotool windowactivate "$1" >/dev/null 2>&1 || true
        sleep 0.1
    done
}
