#!/usr/bin/env bash
# Counts the instructions each program runs from exec to its first paint,
# under callgrind, which counts the same whatever else the machine is doing.
#
#   bench/startup-profile.sh [BUILD_DIR] [FUNCTIONS]
#   PANEL=/path/to/blinds-panel bench/startup-profile.sh   (another build of it)
#
# The programs are those of row 4 of bench/run.sh, started the same way: a
# private Xvfb without a window manager, a session bus of their own, an empty
# home folder, and the panel in a folder of its own with COM1 linked to a
# pseudo-terminal, so that its port opens at start. The count ends when the
# first QBackingStore::flush returns: the first time the program hands the
# window's pixels to the X server, which is what bench_startwatch stamps as
# the first paint. The program is ended right after.
#
# Prints the totals, then a table of the inclusive counts of the start-up's
# stages and of the functions where the panel and the floors differ most, in
# millions of instructions ("-" where a program does not run that function).
# FUNCTIONS replaces that list: exact names as callgrind_annotate gives them,
# one a line. The profiles stay in BUILD_DIR/bench-logs/callgrind.*.out for
# callgrind_annotate or kcachegrind.
set -uo pipefail

build=$(realpath "${1:-build}")
default_functions='_dl_start
dlopen@@GLIBC_2.34
main
QApplication::QApplication(int&, char**, int)
blinds::Lifecycle::start()
blinds::MainWindow::MainWindow(QWidget*)
blinds::FieldEdit::FieldEdit(QWidget*)
QMenuBar::QMenuBar(QWidget*)
QIcon::addFile(QString const&, QSize const&, QIcon::Mode, QIcon::State)
blinds::Lifecycle::onCreated()
blinds::TrayController::installTrayIcon(QByteArray const&, QString const&)
QWidget::show()
QLayout::activate()
QApplication::exec()
QWidgetRepaintManager::paintAndFlush()
FcInit
QFontconfigDatabase::populateFontDatabase()
QFontDatabasePrivate::findFont(QFontDef const&, int, bool)
QFontEngineMulti::loadEngine(int)
QTextEngine::shapeText(int) const
QFontEngineFT::loadGlyph(QFontEngineFT::QGlyphSet*, unsigned int, QFixedPoint const&, QFontEngine::GlyphFormat, bool, bool) const
QFusionStyle::drawControl(QStyle::ControlElement, QStyleOption const*, QPainter*, QWidget const*) const
QDBusConnection::call(QDBusMessage const&, QDBus::CallMode, int) const'
functions=${2:-$default_functions}
benchbin=$build/bench
panel=${PANEL:-$build/bin/blinds-panel}
logs=$build/bench-logs
mkdir -p "$logs"
work=$(mktemp -d)
pids=()

cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null
    wait "${pids[$i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for tool in valgrind callgrind_annotate Xvfb socat; do
  command -v $tool >/dev/null || {
    echo "$tool is not installed" >&2
    exit 1
  }
done
[ -x "$panel" ] && [ -x "$benchbin/bench_floor_window" ] || {
  echo "build $build first (blinds-panel, bench_floor_window)" >&2
  exit 1
}

fifo=$work/displayfd
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$logs/profile-xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 display <"$fifo" || {
  echo "Xvfb did not start" >&2
  exit 1
}
export DISPLAY=:$display

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-daemon >/dev/null; then
  read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
  if [ -n "${bus_pid:-}" ]; then
    export DBUS_SESSION_BUS_ADDRESS=$bus_address
    pids+=("$bus_pid")
  fi
fi

dir=$work/panel
mkdir -p "$dir/ports"
cp "$panel" "$dir/blinds-panel"
socat "pty,raw,echo=0,link=$dir/ports/COM1" "pty,raw,echo=0,link=$work/bus" >"$logs/profile-socat.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$dir/ports/COM1" ] && break
  sleep 0.05
done

# profile NAME PROGRAM [ARGS...]: the count to the first paint in
# $logs/callgrind.NAME.out
profile() {
  local name=$1 out=$work/callgrind.$1
  shift
  printf 1 >"$dir/端口列表.TXT"
  valgrind --tool=callgrind --callgrind-out-file="$out.%p" \
    --dump-after='QBackingStore::flush*' "$@" >"$logs/profile-$name.log" 2>&1 &
  local pid=$! i
  for i in $(seq 1200); do
    ls "$out".*.1 >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  local first
  first=$(ls "$out".*.1 2>/dev/null | head -1)
  if [ -z "$first" ]; then
    echo "$name: no paint, see $logs/profile-$name.log" >&2
    return 1
  fi
  cp "$first" "$logs/callgrind.$name.out"
}

names=(floor floor-chinese blinds-panel)
profile floor "$benchbin/bench_floor_window"
profile floor-chinese "$benchbin/bench_floor_window" 通道号发送次数目标地址
(cd "$dir" && profile blinds-panel ./blinds-panel)

total() { sed -n 's/^summary: *//p; s/^totals: *//p' "$1" | head -1; }
echo "Instructions from exec to the first paint (callgrind), millions:"
for name in "${names[@]}"; do
  f=$logs/callgrind.$name.out
  [ -f "$f" ] && printf '  %-14s %7.2f\n' "$name" "$(awk -v n="$(total "$f")" 'BEGIN { print n / 1e6 }')"
done

# inclusive NAME: "count<TAB>function" for every function of that profile
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$logs/callgrind.$1.out" 2>/dev/null |
    awk '/^ *[0-9][0-9,]* / {
      n = $1; gsub(",", "", n)
      line = $0; sub(/^ *[0-9,]+ +(\([ 0-9.%]+\) +)?/, "", line); sub(/ \[[^]]*\]$/, "", line)
      sub(/^[^:]*:/, "", line)
      if (!(line in seen)) { seen[line] = 1; print n "\t" line }
    }'
}
echo
echo "Inclusive, millions of instructions:"
{
  printf '%s\n' "${names[@]}" | paste -sd'\t'
  for name in "${names[@]}"; do
    [ -f "$logs/callgrind.$name.out" ] && inclusive "$name" | sed "s/^/$name\t/"
  done
} | awk -F'\t' -v list="$functions" '
  NR == 1 { n = split($0, programs, "\t"); next }
  { value[$1, $3] = $2 }
  END {
    printf "  %-60s", "function"; for (i = 1; i <= n; i++) printf " %14s", programs[i]; print ""
    m = split(list, wanted, "\n")
    for (j = 1; j <= m; j++) {
      if (wanted[j] == "") continue
      label = wanted[j]; if (length(label) > 60) label = substr(label, 1, 57) "..."
      printf "  %-60s", label
      for (i = 1; i <= n; i++) {
        v = value[programs[i], wanted[j]]
        if (v == "") printf " %14s", "-"; else printf " %14.2f", v / 1e6
      }
      print ""
    }
  }'
