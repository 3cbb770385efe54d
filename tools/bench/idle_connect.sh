#!/usr/bin/env bash
# An idle connected client: kalvorn-cli connect --seconds N (60) against the reference
# call service on 127.0.0.1. Between a first look once it is connected and a last one
# shortly before it lets go, it reports the process's CPU time and, per thread, the
# voluntary context switches (wake-ups) from /proc/PID/task/*/status, beside the
# keep-alives due in that time (a WebSocket ping every 15 s, restarted by traffic).
# Usage: idle_connect.sh [KALVORN_CLI] [SECONDS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
CLI="${1:-$BUILD/bin/kalvorn-cli}"
SECONDS_CONNECTED="${2:-60}"
PING_INTERVAL=15
[[ -x "$CLI" ]] || { echo "no kalvorn-cli at $CLI" >&2; exit 1; }

dir="$(mktemp -d)"
service=""
client=""
cleanup() {
    [[ -n "$client" ]] && kill "$client" 2>/dev/null || true
    [[ -n "$service" ]] && kill "$service" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

/usr/bin/python3 "$ROOT/kalvorn/tests/peer/reference_service.py" --token demo-token \
    --lifetime $((SECONDS_CONNECTED + 60)) --dir "$dir" >"$dir/ready" 2>"$dir/service.log" &
service=$!
for _ in $(seq 100); do [[ -s "$dir/ready" ]] && break; sleep 0.2; done
url="$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])' <"$dir/ready")"
ca="$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["ca"])' <"$dir/ready")"

"$CLI" connect --service "$url" --token demo-token --ca "$ca" --seconds "$SECONDS_CONNECTED" >"$dir/client.out" 2>&1 &
client=$!
for _ in $(seq 200); do grep -q "^connected" "$dir/client.out" 2>/dev/null && break; sleep 0.1; done
grep -q "^connected" "$dir/client.out" || { echo "the client did not connect" >&2; cat "$dir/client.out" >&2; exit 1; }

ticks="$(getconf CLK_TCK)"
# "<cpu ticks>" then one line per thread: "<tid> <name> <voluntary switches>".
look() {
    awk '{print $14 + $15}' "/proc/$client/stat"
    for task in /proc/"$client"/task/*; do
        printf '%s %s %s\n' "$(basename "$task")" "$(tr ' ' '_' <"$task/comm")" \
            "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")"
    done 2>/dev/null
}

sleep 2  # the connection's own start-up traffic ends
look >"$dir/first"
start=$(date +%s.%N)
sleep $((SECONDS_CONNECTED - 5))
look >"$dir/last"
end=$(date +%s.%N)

/usr/bin/python3 - "$dir/first" "$dir/last" "$start" "$end" "$ticks" "$PING_INTERVAL" <<'EOF'
import sys
first, last, start, end, ticks, ping = sys.argv[1:]
def read(path):
    lines = open(path).read().split("\n")
    cpu = int(lines[0])
    threads = {}
    for line in lines[1:]:
        if line.strip():
            tid, name, switches = line.split()
            threads[tid] = (name, int(switches))
    return cpu, threads
cpu0, t0 = read(first)
cpu1, t1 = read(last)
seconds = float(end) - float(start)
print(f"idle connected window: {seconds:.1f} s, keep-alives due: {int(seconds // int(ping))} (a ping every {ping} s)")
print(f"process CPU in the window: {(cpu1 - cpu0) / int(ticks):.2f} s")
total = 0
for tid, (name, switches) in sorted(t1.items(), key=lambda item: item[1][0]):
    before = t0.get(tid, (name, 0))[1]
    total += switches - before
    print(f"  {name:<16} wake-ups {switches - before}")
print(f"wake-ups in all: {total}")
EOF
