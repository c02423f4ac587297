#!/bin/bash
# blinds-commission.exe under Wine, driven from the keyboard on a display of
# its own (Xvfb with openbox): a building saved as a Chinese spreadsheet
# saves it (GBK, CRLF) is opened, checked with F5 against blinds-sim on
# COM1, and its report exported through the file dialog. The report must be
# the one the Linux blindsctl --report writes for the same building.
#
#   tests/windows/tst_commission_window.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR
#
# make windows-test runs it. Needs wine, xvfb, openbox, xdotool, iconv and
# localedef (locales).

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools=$here/../../scripts/windows
wbuild=$(cd "${1:?usage: tst_commission_window.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR}" && pwd)
lbuild=$(cd "${2:?usage: tst_commission_window.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR}" && pwd)
exe=$wbuild/bin/blinds-commission.exe
ctl=$lbuild/bin/blindsctl
sim=$lbuild/bin/blinds-sim
for f in "$exe" "$ctl" "$sim"; do
    [ -f "$f" ] || { echo "tst_commission_window.sh: no $f" >&2; exit 1; }
done

work=$(mktemp -d /tmp/blinds-wine-window.XXXXXX)
pids=()
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
cleanup() {
    stop_sim
    WINEPREFIX=$work/prefix wineserver --kill 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$here/../support/checks.sh"

start_desktop "$work"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
bash "$tools/wine-prefix.sh" "$WINEPREFIX"
com1=$WINEPREFIX/bus/com1
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null ||
    [ -d "$work/locale/zh_CN.UTF-8" ] || { echo "localedef zh_CN failed" >&2; exit 1; }

# Twelve motors: one absent (Guest), one that drops every other reply
# (Stairs), two on one address (the Hall pair, whose replies garble).
building='name,address,channel,count,room,sim-position,sim-fault
客厅 左,010101,1,1,客厅,40,
客厅 右,010102,1,1,客厅,45,
Kitchen,010201,1,,Kitchen,0,
Kitchen door,010202,1,,Kitchen,100,
书房,010301,1,,书房,25,
Bedroom left,010401,1,,Bedroom,50,
Bedroom right,010402,1,,Bedroom,55,
Bath,010501,1,,Bath,60,
Guest,010601,1,,Guest,,no-reply
Stairs,010701,1,,Hall,30,"no-reply,every=2,first=1"
Hall east,010801,1,,Hall,20,
Hall west,010801,2,,Hall,70,'
printf '%s\n' "$building" | sed 's/$/\r/' | iconv -f UTF-8 -t GBK >"$work/gbk.csv"

start_sim() { # LINK
    stop_sim
    rm -f "$1"
    "$sim" --no-pacing --log --seed 1 --gap 200ms --file "$work/gbk.csv" --link "$1" \
        >"$work/sim.log" 2>&1 &
    sim_pid=$!
    wait_until 10 test -e "$1" || { echo "blinds-sim did not start: $(cat "$work/sim.log")" >&2; exit 1; }
}
# Response times and clocks differ from run to run.
normalise_report() {
    tr -d '\r' | sed -E 's/,[0-9]*,[0-9T:-]+$/,T,T/; s/ in [0-9.]+ s"$/ in T s"/'
}

start_sim "$work/linux-bus"
status=0
(cd "$work" && LANG=C.UTF-8 "$ctl" --port "$work/linux-bus" check gbk.csv --report linux.csv \
    >/dev/null 2>&1) || status=$?
[ "$status" = 2 ] || fail "the Linux check ends with status 2: $status"
normalise_report <"$work/linux.csv" >"$work/linux.report"

start_sim "$com1"
rm -f "$work/status"
(cd "$work" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 LC_ALL= \
    bash "$tools/wine-run.sh" "$exe" --port COM1 gbk.csv >"$work/window.log" 2>&1
    echo $? >"$work/status") &
pids+=($!)
main_window() { xdotool search --onlyvisible --name '^gbk\.csv.* - Blinds commissioning$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(main_window)" ]; }
if ! wait_until 90 has_window; then
    fail "the window appears with the file's name in its title"
    totals
    exit 1
fi
pass "the window appears with the file's name in its title"
window=$(main_window)
focus() { activate "$window"; }
focus
# Keys go to the focused window, as from a keyboard (XTEST): Wine takes no
# events that another client sends.
xdotool key F5 || true
# Every try of every motor: one for each of the eight that answer, two for
# Stairs, three for Guest and for each of the Hall pair.
frames_heard() { [ "$(grep -c ' in  ' "$work/sim.log")" -ge "$1" ]; }
if wait_until 60 frames_heard 19; then
    pass "F5 checks every motor on COM1"
else
    fail "F5 checks every motor on COM1: $(grep -c ' in  ' "$work/sim.log") frames"
fi
# The title shows "k/12 - " while the run lasts.
ended() { xdotool getwindowname "$window" | grep -q '^gbk\.csv'; }
wait_until 30 ended || fail "the run ends: $(xdotool getwindowname "$window")"

# File > Export the report (CSV): Alt+F, R, then the path in the dialog.
dialog_open() { [ "$(xdotool getactivewindow 2>/dev/null)" != "$window" ]; }
windows_path="Z:$(sed 's#/#\\#g' <<<"$work")\\window.csv"
for _ in 1 2 3; do
    [ -s "$work/window.csv" ] && break
    focus
    xdotool key alt+f r || true
    wait_until 10 dialog_open || continue
    xdotool type --delay 20 "$windows_path" || true
    xdotool key Return || true
    wait_until 10 test -s "$work/window.csv" || xdotool key Escape || true
done
if [ -s "$work/window.csv" ]; then
    normalise_report <"$work/window.csv" >"$work/window.report"
    if cmp -s "$work/linux.report" "$work/window.report"; then
        pass "the window's report is blindsctl's"
    else
        fail "the window's report is blindsctl's"
        diff -u "$work/linux.report" "$work/window.report" | sed 's/^/         /' | head -n 40
    fi
else
    fail "the report is exported through the file dialog"
fi

focus
xdotool key ctrl+q || true
if wait_until 20 test -s "$work/status"; then
    [ "$(cat "$work/status")" = 0 ] && pass "Ctrl+Q ends the program with status 0" ||
        fail "Ctrl+Q ends the program with status 0: $(cat "$work/status")"
else
    fail "Ctrl+Q ends the program"
fi
stop_sim

totals
