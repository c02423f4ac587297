#!/bin/bash
# A gateway that vanishes without closing the connection (switched off, its
# cable pulled, its Wi-Fi gone) must still be noticed within a bounded time,
# idle or busy. The gateway (ser2net, in front of blinds-sim) sits in a
# network namespace of its own behind a virtual cable; taking the cable's far
# end down leaves blindsctl with a connection that nothing answers, as a
# power-cycled gateway does.
#
#   tests/apps/ctl/tst_halfopen.sh BIN-DIR
#
# Needs root (or the right to make network namespaces), ip and ser2net;
# exits 77 (skipped) without them.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(cd "${1:?usage: tst_halfopen.sh BIN-DIR}" && pwd)
# Noticed after about 11 s (keepalive, or bytes left unacknowledged); the
# bound leaves room for a loaded machine without letting a hang pass.
bound=30

skip() {
    echo "SKIP   : $*"
    exit 77
}

if [ -z "${BLINDS_HALFOPEN_INSIDE:-}" ]; then
    for tool in ip unshare nsenter ser2net; do
        command -v "$tool" >/dev/null || skip "no $tool here"
    done
    unshare -n true 2>/dev/null || skip "no right to make a network namespace (run as root)"
    # Everything below in a namespace of our own: the host's network is not
    # touched, and the virtual cable goes when the test ends.
    BLINDS_HALFOPEN_INSIDE=1 exec unshare -n bash "$0" "$@"
fi

work=$(mktemp -d /tmp/blinds-halfopen.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$here/../../support/checks.sh"

ip link set lo up
# The gateway's side: a namespace held open by a process that waits.
unshare -n sleep infinity &
far=$!
pids+=("$far")
namespace_made() { [ "$(readlink /proc/$far/ns/net)" != "$(readlink /proc/$$/ns/net)" ]; }
wait_until 5 namespace_made || skip "the gateway's namespace was not made"
ip link add near type veth peer name far netns "$far" || skip "no virtual cable (veth) here"
ip addr add 10.77.0.1/30 dev near
ip link set near up
nsenter -t "$far" -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/30 dev far && ip link set far up'
gateway=tcp://10.77.0.2:4001

"$bin/blinds-sim" --no-pacing --log --controller 010203 --link "$work/bus" >"$work/sim.log" 2>&1 &
pids+=("$!")
wait_until 10 test -e "$work/bus" || { echo "blinds-sim did not start: $(cat "$work/sim.log")" >&2; exit 1; }
cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &raw
  accepter: tcp,10.77.0.2,4001
  connector: serialdev,$work/bus,9600n81,local
EOF
# start_gateway: ser2net as a gateway that has just been switched on.
gateway_pid=""
start_gateway() {
    if [ -n "$gateway_pid" ]; then
        kill "$gateway_pid" 2>/dev/null || true
        wait "$gateway_pid" 2>/dev/null || true
    fi
    nsenter -t "$far" -n ser2net -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
    gateway_pid=$!
    pids+=("$gateway_pid")
    wait_until 20 "$bin/blindsctl" --port "$gateway" --timeout 2s read-position ||
        { echo "the gateway never answered: $(cat "$work/ser2net.log")" >&2; exit 1; }
}
start_gateway

frames_heard() { [ "$(grep -c ' in  ' "$work/sim.log")" -ge "$1" ]; }

# pull_cable NAME COMMAND...: runs blindsctl, pulls the cable once it is under
# way, and checks it ends as a lost link does, within the bound.
pull_cable() {
    local name=$1 ready=$2
    shift 2
    rm -f "$work/$name.status"
    (
        set +e
        "$bin/blindsctl" --port "$gateway" "$@" >"$work/$name.out" 2>"$work/$name.err"
        echo $? >"$work/$name.status"
    ) &
    local ctl=$!
    if ! wait_until 20 $ready; then
        fail "$name: blindsctl got under way: $(cat "$work/$name.err")"
        pkill -P "$ctl" || true
        return
    fi
    nsenter -t "$far" -n ip link set far down
    local start=$SECONDS
    if wait_until "$bound" test -s "$work/$name.status"; then
        local status took=$((SECONDS - start))
        status=$(cat "$work/$name.status")
        echo "         $name: noticed after about $took s"
        if [ "$status" = 3 ] && grep -q "The connection to $gateway was lost" "$work/$name.err"; then
            pass "$name: the vanished gateway ends blindsctl as a lost link (status 3)"
        else
            fail "$name: status $status, said: $(cat "$work/$name.err")"
        fi
    else
        fail "$name: still running $bound s after the gateway vanished: $(cat "$work/$name.err"; ss -tnio)"
        pkill -P "$ctl" || true
    fi
    wait "$ctl" || true
    nsenter -t "$far" -n ip link set far up
    start_gateway
}

monitoring() { grep -q '^Monitoring' "$work/monitor.err"; }
pull_cable monitor monitoring monitor

# Busy: the frames sent after the cable is pulled stay unacknowledged.
printf 'name,address,channel\n' >"$work/building.csv"
for i in $(seq 1 60); do printf 'motor %d,0102%02X,1\n' "$i" "$i" >>"$work/building.csv"; done
heard=$(grep -c ' in  ' "$work/sim.log" || true)
check_under_way() { frames_heard $((heard + 2)); }
pull_cable check check_under_way --timeout 300ms check "$work/building.csv"
if grep -q 'not done' "$work/check.out"; then
    pass "check: the motors after the loss are reported not done"
else
    fail "check: the table after the loss: $(cat "$work/check.out")"
fi

totals
