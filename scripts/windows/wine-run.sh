#!/bin/bash
# Runs a cross-built Windows program under Wine. The Windows build's tests
# run through it (it is the build's CMAKE_CROSSCOMPILING_EMULATOR), and so
# can anyone:
#
#   scripts/windows/wine-run.sh build-windows/bin/blindsctl.exe --help
#
# Environment:
#   WINEPREFIX            the Wine prefix; made on first use. Default: the
#                         folder wine/ of the build tree the program is in.
#   BLINDS_WINE_COM_PAIR  "COM1 COM2": for this run the two ports are joined
#                         like a null-modem cable (two pseudo-terminals that
#                         socat connects); ports 1 to 9 can be paired.
#   DISPLAY               for programs that open windows
#
# The Qt DLLs are found through WINEPATH in the Qt cache that
# scripts/windows/build-qt.sh made; `make windows` makes it.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() {
    echo "wine-run.sh: $*" >&2
    exit 125
}

[ $# -ge 1 ] || die "usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]"
program=$1
shift
[ -f "$program" ] || die "no program $program"

qt=$(bash "$here/build-qt.sh" --check) || die "no Qt for Windows in the cache; run 'make windows' first"

if [ -z "${WINEPREFIX:-}" ]; then
    dir=$(cd "$(dirname "$program")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ -f "$dir/CMakeCache.txt" ] || die "$program is in no build tree; set WINEPREFIX"
    WINEPREFIX=$dir/wine
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPATH="Z:${qt//\//\\}\\bin"

bash "$here/wine-prefix.sh" "$WINEPREFIX"

if [ -z "${BLINDS_WINE_COM_PAIR:-}" ]; then
    exec wine "$program" "$@"
fi

read -r first second <<<"$BLINDS_WINE_COM_PAIR"
for port in "$first" "$second"; do
    [[ $port =~ ^COM[1-9]$ ]] || die "BLINDS_WINE_COM_PAIR: '$port' is not COM1 to COM9"
done
# The prefix maps COM<n> to the link bus/com<n> (see wine-prefix.sh); socat
# points the two links at its pseudo-terminals.
bus=$WINEPREFIX/bus
a=$bus/${first,,}
b=$bus/${second,,}
lock=$bus/.lock
exec 8>"$lock"
flock 8 # one pair at a time per prefix

socat pty,raw,echo=0,link="$a" pty,raw,echo=0,link="$b" &
socat_pid=$!
cleanup() {
    kill "$socat_pid" 2>/dev/null || true
    wait "$socat_pid" 2>/dev/null || true
    rm -f "$a" "$b"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -e "$a" ] && [ -e "$b" ] && break
    sleep 0.05
done
[ -e "$a" ] && [ -e "$b" ] || die "socat made no pseudo-terminals"
# Our own handles keep each end alive while the program opens and closes it.
exec 6<>"$a" 7<>"$b"

status=0
# (Wine's server outlives the program a while; it must not hold the lock.)
wine "$program" "$@" 6>&- 7>&- 8>&- || status=$?
exit $status
