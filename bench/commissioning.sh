#!/bin/bash
# How long `blindsctl check` takes over forty motors at 9600 baud: blinds-sim
# stands for a building of forty controllers and paces its bytes as the line
# would, and each run is timed from the start of blindsctl to its exit.
#
#   bench/commissioning.sh [BUILD] [RUNS] [MOTORS]     (defaults: build 10 40)
#
# Prints each run's summary line and its wall time, then the median and the
# slowest. Extra blindsctl options can be given in CHECK_OPTIONS, such as
# CHECK_OPTIONS="--gap 20ms"; ABSENT=N leaves the last N motors without a
# controller on the bus.
set -euo pipefail

build=${1:-build}
runs=${2:-10}
motors=${3:-40}
absent=${ABSENT:-0}
sim=$build/bin/blinds-sim
ctl=$build/bin/blindsctl
for program in "$sim" "$ctl"; do
  [ -x "$program" ] || { echo "$program is not built: run make first" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

{
  echo "name,address,channel,room,sim-fault"
  for ((i = 1; i <= motors; i++)); do
    fault=
    ((i > motors - absent)) && fault=no-reply
    printf 'Motor %d,%06X,1,Floor %d,%s\n' "$i" $((0x100000 + i)) $(((i - 1) / 10 + 1)) "$fault"
  done
} >"$work/building.csv"

"$sim" --file "$work/building.csv" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
device=$(head -n 1 "$work/sim.out")
[ -e "$device" ] || { echo "blinds-sim did not start: $(cat "$work/sim.out")" >&2; exit 1; }

echo "blindsctl check of $motors motors ($absent absent), blinds-sim pacing the bytes at 9600 baud, $runs runs"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
times=()
for ((run = 1; run <= runs; run++)); do
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  # Exit status 1 when a motor is absent: the run is timed all the same.
  summary=$("$ctl" --port "$device" check "$work/building.csv" ${CHECK_OPTIONS:-} 2>/dev/null |
    tail -n 1) || true
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  times+=("$ms")
  printf '%3d  %5d ms  %s\n' "$run" "$ms" "$summary"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}')
slowest=$(echo "$sorted" | tail -n 1)
echo "median $median ms, slowest $slowest ms, $((median / motors)) ms a motor"
