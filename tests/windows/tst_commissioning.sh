#!/bin/bash
# blindsctl's commissioning on Windows gives what it gives on Linux. One
# building, saved as a Chinese spreadsheet saves it (GBK) and as UTF-8 with a
# byte-order mark; check, batch and scan --file of it, once by the Linux
# blindsctl and once by blindsctl.exe under Wine, each against a fresh
# blinds-sim (whose pseudo-terminal is Wine's COM1 for the Windows run): the
# same table, the same report file and the same exit status. Then, in a
# console as a Windows user has it, the progress line, and Ctrl+C in the
# middle of a check, which must still write the report of the motors done.
#
#   tests/windows/tst_commissioning.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR
#
# make windows-test runs it. Needs wine, iconv and localedef (locales).

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools=$here/../../scripts/windows
wbuild=$(cd "${1:?usage: tst_commissioning.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR}" && pwd)
lbuild=$(cd "${2:?usage: tst_commissioning.sh WINDOWS-BUILD-DIR LINUX-BUILD-DIR}" && pwd)
ctl_exe=$wbuild/bin/blindsctl.exe
ctl=$lbuild/bin/blindsctl
sim=$lbuild/bin/blinds-sim
for f in "$ctl_exe" "$ctl" "$sim"; do
    [ -f "$f" ] || { echo "tst_commissioning.sh: no $f" >&2; exit 1; }
done

work=$(mktemp -d /tmp/blinds-wine-commissioning.XXXXXX)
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
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$here/../support/checks.sh"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
bash "$tools/wine-prefix.sh" "$WINEPREFIX"
# One server for all the runs below, instead of one started and stopped for
# each program.
wineserver -p >"$work/wineserver.log" 2>&1
com1=$WINEPREFIX/bus/com1

# A Chinese Windows: code page 936 (Wine takes it from the locale). The
# programs print in that code page, so their output is read back as GBK.
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null ||
    [ -d "$work/locale/zh_CN.UTF-8" ] || { echo "tst_commissioning.sh: localedef zh_CN failed" >&2; exit 1; }
windows() { (cd "$work" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 LC_ALL= \
    bash "$tools/wine-run.sh" "$ctl_exe" "$@"); }
linux() { (cd "$work" && LANG=C.UTF-8 "$ctl" "$@"); }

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
{ printf '\xEF\xBB\xBF'; printf '%s\n' "$building"; } >"$work/utf8bom.csv"

# start_sim FILE LINK: a fresh simulated building whose terminal LINK names.
start_sim() {
    stop_sim
    rm -f "$2"
    "$sim" --no-pacing --log --seed 1 --gap 200ms --file "$work/$1" --link "$2" \
        >"$work/sim.log" 2>&1 &
    sim_pid=$!
    wait_until 10 test -e "$2" || { echo "blinds-sim did not start: $(cat "$work/sim.log")" >&2; exit 1; }
}

# What may differ between two runs: response times, durations and clocks.
normalise_table() {
    tr -d '\r' | sed -E 's/[0-9]+ ms( |$)/T ms\1/g; s/ in [0-9.]+ s$/ in T s/'
}
normalise_report() {
    tr -d '\r' | sed -E 's/,[0-9]*,[0-9T:-]+$/,T,T/; s/ in [0-9.]+ s"$/ in T s"/'
}

# run_both NAME FILE ARGS...: the same commissioning step on both systems.
run_both() {
    local name=$1 file=$2 status
    shift 2
    local args=("$@")
    local report=()
    case ${args[0]} in check | batch) report=(--report "$name.report.csv") ;; esac

    start_sim "$file" "$work/linux-bus"
    rm -f "$work/$name.report.csv"
    status=0
    linux --port "$work/linux-bus" --timeout 1s "${args[@]}" "${report[@]}" \
        >"$work/$name.linux.out" 2>"$work/$name.linux.err" || status=$?
    echo "$status" >"$work/$name.linux.status"
    normalise_table <"$work/$name.linux.out" >"$work/$name.linux.table"
    [ ${#report[@]} = 0 ] || normalise_report <"$work/$name.report.csv" >"$work/$name.linux.report"

    start_sim "$file" "$com1"
    rm -f "$work/$name.report.csv"
    status=0
    windows --port COM1 --timeout 1s "${args[@]}" "${report[@]}" \
        >"$work/$name.windows.out" 2>"$work/$name.windows.err" || status=$?
    echo "$status" >"$work/$name.windows.status"
    iconv -f GBK -t UTF-8 <"$work/$name.windows.out" | normalise_table >"$work/$name.windows.table"
    [ ${#report[@]} = 0 ] || normalise_report <"$work/$name.report.csv" >"$work/$name.windows.report" ||
        true
    stop_sim

    if [ "$(wc -l <"$work/$name.linux.table")" -ge 3 ]; then
        pass "$name: Linux prints a table"
    else
        fail "$name: Linux prints a table: $(cat "$work/$name.linux.out" "$work/$name.linux.err")"
    fi
    same "$name: the same table" "$work/$name.linux.table" "$work/$name.windows.table"
    same "$name: the same exit status" "$work/$name.linux.status" "$work/$name.windows.status"
    if [ ${#report[@]} != 0 ]; then
        if [ -s "$work/$name.windows.report" ]; then
            same "$name: the same report" "$work/$name.linux.report" "$work/$name.windows.report"
        else
            fail "$name: Windows writes the report: $(iconv -f GBK -t UTF-8 <"$work/$name.windows.err")"
        fi
    fi
}

for encoding in gbk utf8bom; do
    echo "*** the building in $encoding"
    run_both "check-$encoding" "$encoding.csv" check "$encoding.csv"
    run_both "batch-$encoding" "$encoding.csv" batch "$encoding.csv" stop --room Hall
    run_both "scan-$encoding" "$encoding.csv" scan --file "$encoding.csv"
done
# The statuses themselves, so that two runs that fail alike do not pass.
if [ "$(cat "$work/check-gbk.linux.status")" = 2 ]; then
    pass "check: status 2 where motors answered with bad checksums"
else
    fail "check: status $(cat "$work/check-gbk.linux.status"), expected 2"
fi
if grep -q '^客厅 左 ' "$work/check-gbk.windows.table" &&
    grep -q '^书房 ' "$work/check-utf8bom.windows.table"; then
    pass "Chinese names are read from both files and printed in the console's code page"
else
    fail "Chinese names are read from both files and printed in the console's code page"
fi

echo "*** in a console"
# script(1) gives Wine a terminal, which Wine makes the program's console.
# Ctrl+C is typed into it once the simulator has heard the fourth frame.
start_sim gbk.csv "$com1"
mkfifo "$work/keys"
rm -f "$work/console.report.csv"
# The status comes from inside the terminal: Wine's own processes may hold
# it open after blindsctl has ended. The shell there traps SIGINT: the
# terminal may send it to the whole group along with the key, and a shell
# whose child then ends by that signal would end too, without the status.
(cd "$work" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 exec script -qfec \
    "trap : INT; bash '$tools/wine-run.sh' '$ctl_exe' --port COM1 --timeout 1s check gbk.csv --report console.report.csv; echo \$? >'$work/console.status'" \
    "$work/console.typescript" <"$work/keys" >/dev/null 2>&1) &
console_pid=$!
exec 7>"$work/keys"
frames_heard() { [ "$(grep -c ' in  ' "$work/sim.log")" -ge "$1" ]; }
if wait_until 60 frames_heard 4; then
    printf '\003' >&7
else
    fail "the console's check reached the fourth motor: $(cat "$work/sim.log")"
fi
if wait_until 90 test -s "$work/console.status"; then
    if [ "$(cat "$work/console.status")" = 130 ]; then
        pass "Ctrl+C ends blindsctl in a console with status 130"
    else
        fail "Ctrl+C ends blindsctl in a console with status 130: $(cat "$work/console.status")"
    fi
else
    fail "Ctrl+C ends blindsctl in a console; the terminal's last lines and the processes left:"
    tail -c 800 "$work/console.typescript" | cat -v | sed 's/^/         /'
    ps -eo pid,pgid,stat,etime,args | grep -i -e wine -e blindsctl -e script | grep -v grep | sed 's/^/         /'
fi
exec 7>&-
kill "$console_pid" 2>/dev/null || true
stop_sim
# Wine's console draws on the terminal in UTF-8, moving the cursor over
# blanks; what the operator reads is the text with those moves as spaces.
screen=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g' \
    <"$work/console.typescript")
if grep -q 'motor 1 of 12: 客厅 左' <<<"$screen" && grep -q 'motor 3 of 12: Kitchen' <<<"$screen"; then
    pass "the progress line shows in the console, Chinese names included"
else
    fail "the progress line shows in the console: $(printf '%q' "$screen" | head -c 600)"
fi
if [ -s "$work/console.report.csv" ]; then
    rows=$(tr -d '\r' <"$work/console.report.csv" | grep -c ',answered,\|,no reply,\|,bad checksum,' || true)
    if [ "$rows" -ge 1 ] && [ "$rows" -lt 12 ]; then
        pass "Ctrl+C writes the report of the motors done ($rows of 12)"
    else
        fail "Ctrl+C writes the report of the motors done: $rows rows"
    fi
else
    fail "Ctrl+C writes the report of the motors done: no report"
fi

totals
