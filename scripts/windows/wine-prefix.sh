#!/bin/bash
# Makes a Wine prefix for the Windows programs and their tests, once:
#
#   scripts/windows/wine-prefix.sh PREFIX
#
# - Qt's log reaches stderr (Wine passes no QT_* variable to a program, so
#   QT_FORCE_STDERR_LOGGING is set in the prefix's own environment);
# - COM1 to COM9 are the links PREFIX/bus/com1 to com9, which point nowhere
#   until someone points them at a device (wine-run.sh, the end-to-end test).
#   Wine would otherwise give the machine's own serial ports those numbers.
#
# Another run waits for the first one to finish; a made prefix is left alone.

set -euo pipefail

prefix=${1:?usage: wine-prefix.sh PREFIX}
ready=$prefix/.blinds-panel-prefix

[ -f "$ready" ] && exit 0
mkdir -p "$prefix/bus"
exec 9>"$prefix/bus/.prefix-lock"
flock 9
[ -f "$ready" ] && exit 0

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
for n in 1 2 3 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$prefix/bus/com$n" /f >/dev/null 2>&1
done
# Wine maps its COM ports when its server starts: stop it so that the next
# program finds the ports above.
wineserver --kill
wineserver --wait
touch "$ready"
