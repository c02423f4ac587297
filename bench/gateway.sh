#!/bin/bash
# A bus behind a network gateway against the same bus on a local port, side
# by side in one run: blinds-sim stands for a building of forty controllers
# and paces its bytes as the line would; ser2net is the gateway in front of
# its pseudo-terminal, on loopback, with a raw TCP port and an RFC 2217 one.
# Each way runs `blindsctl check` of the building RUNS times.
#
#   bench/gateway.sh [BUILD] [RUNS] [MOTORS]     (defaults: build 5 40)
#
# Prints for each way the median wall time of a check, and the median and
# slowest command latency: the time blindsctl reports for each motor, from
# its frame going out to the reply accepted.
set -euo pipefail

build=${1:-build}
runs=${2:-5}
motors=${3:-40}
sim=$build/bin/blinds-sim
ctl=$build/bin/blindsctl
for program in "$sim" "$ctl"; do
  [ -x "$program" ] || { echo "$program is not built: run make first" >&2; exit 1; }
done
command -v ser2net >/dev/null || { echo "ser2net is not installed (apt-get install ser2net)" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
gateway_pid=
cleanup() {
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

{
  echo "name,address,channel,room"
  for ((i = 1; i <= motors; i++)); do
    printf 'Motor %d,%06X,1,Floor %d\n' "$i" $((0x100000 + i)) $(((i - 1) / 10 + 1))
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
raw_port=$(free_port)
rfc_port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$device,9600n81,local
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$device,115200n81,local
YAML
ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.out" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do
  ss -ltn | grep -q ":$rfc_port " && break
  sleep 0.05
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

echo "blindsctl check of $motors motors, blinds-sim pacing the bytes at 9600 baud, $runs runs each"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(ser2net -v 2>&1 | head -n 1)"
printf '%-28s %14s %16s %16s\n' "port" "check, median" "command, median" "command, slowest"
for port in "$device" "tcp://127.0.0.1:$raw_port" "rfc2217://127.0.0.1:$rfc_port"; do
  times=()
  : >"$work/latencies"
  for ((run = 1; run <= runs; run++)); do
    start=$(date +%s%N)
    "$ctl" --port "$port" check "$work/building.csv" >"$work/check.out" 2>"$work/check.err" ||
      { echo "check through $port failed: $(cat "$work/check.err")" >&2; exit 1; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    awk '$NF == "ms" && $(NF-1) ~ /^[0-9]+$/ {print $(NF-1)}' "$work/check.out" >>"$work/latencies"
  done
  check=$(printf '%s\n' "${times[@]}" | median)
  command=$(median <"$work/latencies")
  slowest=$(sort -n "$work/latencies" | tail -n 1)
  label=$port
  [ "$port" = "$device" ] && label="$device (pseudo-terminal)"
  printf '%-28s %11d ms %13d ms %13d ms\n' "$label" "$check" "$command" "$slowest"
done
