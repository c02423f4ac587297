#!/bin/bash
# The Windows programs as an operator gets them, under Wine on a display of
# their own (Xvfb with openbox): installed by the installer in silent mode,
# and unpacked from the portable zip. COM1 of the Wine prefix is a
# pseudo-terminal whose other end this script reads and writes as the bus.
#
#   tests/windows/tst_e2e.sh BUILD-DIR      (make windows-test runs it)
#
# Needs the installer and the zip in BUILD-DIR (make windows), and the
# packages that make windows-test installs (wine64, socat, xvfb, openbox,
# xdotool, x11-utils, unzip).

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools=$here/../../scripts/windows
build=$(cd "${1:?usage: tst_e2e.sh BUILD-DIR}" && pwd)
installer=$(ls "$build"/blinds-panel-*-windows-x86_64.exe 2>/dev/null | head -n1)
archive=$(ls "$build"/blinds-panel-*-windows-x86_64.zip 2>/dev/null | head -n1)
[ -f "$installer" ] && [ -f "$archive" ] || {
    echo "tst_e2e.sh: no installer or zip in $build; run make windows" >&2
    exit 1
}

work=$(mktemp -d /tmp/blinds-wine-e2e.XXXXXX)
pids=()
cleanup() {
    WINEPREFIX=$work/prefix wineserver --kill 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$here/../support/checks.sh"

# A display with a window manager.
start_desktop "$work"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
bash "$tools/wine-prefix.sh" "$WINEPREFIX"
drive=$WINEPREFIX/drive_c
# Wine names the profile after the Unix user.
user_folder=$drive/users/$(id -un)/AppData/Local/blinds-panel

# The bus: COM1 is one end of a socat pair, $work/bus the other.
socat pty,raw,echo=0,link="$WINEPREFIX/bus/com1" pty,raw,echo=0,link="$work/bus" &
pids+=($!)
wait_until 5 test -e "$work/bus" -a -e "$WINEPREFIX/bus/com1"
exec 3<>"$work/bus" 4<>"$WINEPREFIX/bus/com1"

# bus_read COUNT SECONDS: the bytes as spaced hex, or nothing.
bus_read() { timeout "$2" head -c "$1" <&3 | od -An -tx1 | xargs || true; }
bus_write() { printf "$1" >&3; }
bus_drain() { timeout 0.3 cat <&3 >/dev/null || true; }

# The panel's mapped window (Wine keeps unmapped ones of the same title).
panel_window() { xdotool search --onlyvisible --name 'QD2271-485' 2>/dev/null | head -n1; }
has_panel_window() { [ -n "$(panel_window)" ]; }
# start_panel WINDOWS-PATH: runs it from another folder; its status goes to
# $work/status when it ends.
start_panel() {
    rm -f "$work/status"
    (cd "$work" && { wine "$1" >"$work/panel.log" 2>&1; echo $? >"$work/status"; }) 2>/dev/null &
    if ! wait_until 60 has_panel_window; then
        fail "the panel's window appears"
        return 1
    fi
    pass "the panel's window appears"
    window=$(panel_window)
    activate "$window" || true
    bus_drain
}
# Keys go to the focused window, as from a keyboard (XTEST): Wine takes no
# events that another client sends.
key() { xdotool key "$1"; }
wait_ended() { wait_until "${1:-20}" test -s "$work/status"; }

open_frame='03 02 01 01 01 01 09'

# The operator's round: Z, a reply, Z again, then Esc.
operate() {
    key z
    check "Z sends the Open frame on COM1" "$(bus_read 7 5)" "$open_frame"
    # Controller 0A0B0C answers with the data byte 5: 0C 0B 0A 00 05, sum 26.
    bus_write '\x0c\x0b\x0a\x00\x05\x26'
    sleep 1
    key z
    check "after the reply, Z goes to the reply's address with its data byte" \
        "$(bus_read 7 5)" '0c 0b 0a 01 01 05 28'
    # The keypad's minus and point are the codes of m and n unless folded
    # onto the main keyboard's; they must give nothing.
    for k in KP_Subtract KP_Decimal KP_1; do
        key $k
        check "$k sends nothing" "$(bus_read 7 1)" ""
    done
    key F11
    check "F11 sends Open" "$(bus_read 7 5)" '0c 0b 0a 01 01 05 28'
    key Escape
    if wait_ended 20; then
        check "Esc ends the program with status 0" "$(cat "$work/status")" 0
    else
        fail "Esc ends the program"
    fi
}

echo "*** installed with the installer"
wine "$installer" /S
installed="$drive/Program Files/Blinds Panel"
for f in blinds-panel.exe blindsctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll Uninstall.exe; do
    if [ -f "$installed/$f" ]; then pass "installed $f"; else fail "installed $f"; fi
done
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Blinds Panel"
if [ -f "$menu/Blinds Panel.lnk" ]; then pass "Start menu entry"; else fail "Start menu entry"; fi
check "the installation is recorded" \
    "$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\org.blindspanel.BlindsPanel' /v InstallLocation 2>/dev/null | tr -d '\r' | awk '/InstallLocation/ { $1 = $2 = ""; sub(/^ +/, ""); print }')" \
    'C:\Program Files\Blinds Panel'

if start_panel 'C:\Program Files\Blinds Panel\blinds-panel.exe'; then
    # Wine made dosdevices/com1 from the prefix's port table when it started.
    com1=$(readlink -f "$WINEPREFIX/dosdevices/com1" || true)
    case $com1 in
    /dev/pts/*) check "dosdevices/com1 is the bus's pseudo-terminal" "$com1" \
        "$(readlink -f "$WINEPREFIX/bus/com1")" ;;
    *) fail "dosdevices/com1 is a pseudo-terminal: it is '$com1'" ;;
    esac
    settings=$(stty -F "$WINEPREFIX/bus/com1" -a)
    for s in 'speed 9600 baud' cs8 -parenb -cstopb -crtscts -ixon -ixoff; do
        case $settings in
        *"$s"*) pass "COM1 is set: $s" ;;
        *) fail "COM1 is set: $s" ;;
        esac
    done

    # Minimised, the window goes into the tray; the tray icon brings it
    # back. Five times over, as a race shows only now and then.
    tray=$(xdotool search --name 'Wine System Tray' 2>/dev/null | head -n1)
    for round in 1 2 3 4 5; do
        xdotool windowminimize "$window"
        if wait_until 10 sh -c "xwininfo -id $window | grep -q IsUnMapped"; then
            pass "minimised into the tray ($round)"
        else
            fail "minimised into the tray ($round)"
        fi
        xdotool mousemove --window "$tray" 10 10 click 1
        if wait_until 10 sh -c "xwininfo -id $window | grep -q IsViewable"; then
            pass "the tray icon brings it back ($round)"
        else
            fail "the tray icon brings it back ($round)"
        fi
    done
    activate "$window" || true

    operate
    check "the port is kept per user" "$(cat "$user_folder/端口列表.TXT" 2>/dev/null)" 1
    if [ -e "$installed/端口列表.TXT" ]; then
        fail "nothing is written into Program Files"
    else
        pass "nothing is written into Program Files"
    fi
fi

echo "*** blindsctl"
bus_drain
(cd "$work" && wine 'C:\Program Files\Blinds Panel\blindsctl.exe' --port COM1 --address 0A0B0C \
    --timeout 3000 open >"$work/ctl.out" 2>&1; echo $? >"$work/ctl.status") &
check "blindsctl sends the Open frame" "$(bus_read 7 20)" '0c 0b 0a 01 01 01 24'
bus_write '\x0c\x0b\x0a\x00\x07\x28'
wait_until 20 test -s "$work/ctl.status" || true
check "blindsctl takes the reply" "$(cat "$work/ctl.status" 2>/dev/null)" 0
if grep -q '0A0B0C' "$work/ctl.out"; then pass "blindsctl prints the reply"; else
    fail "blindsctl prints the reply: $(cat "$work/ctl.out")"
fi

wine 'C:\Program Files\Blinds Panel\blindsctl.exe' ports >"$work/ports.out" 2>&1 || true
if grep -q '^COM1 ' "$work/ports.out" && grep -q 'COM<n> is the Windows port COM<n>' "$work/ports.out" &&
    ! grep -q 'link' "$work/ports.out"; then
    pass "blindsctl ports lists COM1 by its Windows name"
else
    fail "blindsctl ports lists COM1 by its Windows name: $(cat "$work/ports.out")"
fi

echo "*** unpacked from the zip"
rm -rf "$user_folder"
mkdir -p "$drive/portable"
unzip -q "$archive" -d "$drive/portable"
name=$(basename "$archive" .zip)
portable=$drive/portable/$name
if start_panel "C:\\portable\\$name\\blinds-panel.exe"; then
    operate
    check "the port is kept beside the program" "$(cat "$portable/端口列表.TXT" 2>/dev/null)" 1
    if [ -e "$user_folder" ]; then fail "nothing is kept per user"; else pass "nothing is kept per user"; fi
fi

echo "*** the session ends"
# Written as 01, saved as 1: the file shows whether the port was saved.
printf 01 >"$portable/端口列表.TXT"
if start_panel "C:\\portable\\$name\\blinds-panel.exe"; then
    wineboot --end-session
    wait_ended 20 || true
    check "logging off saves the port" "$(cat "$portable/端口列表.TXT")" 1
fi

echo "*** uninstalled"
wine 'C:\Program Files\Blinds Panel\Uninstall.exe' /S
wait_until 30 test ! -e "$installed" || true
if [ -e "$installed" ]; then fail "the program folder goes"; else pass "the program folder goes"; fi
if [ -e "$menu" ]; then fail "the Start menu entry goes"; else pass "the Start menu entry goes"; fi
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\org.blindspanel.BlindsPanel' >/dev/null 2>&1; then
    fail "the uninstall entry goes"
else
    pass "the uninstall entry goes"
fi

totals
