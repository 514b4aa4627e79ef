#!/usr/bin/env bash
# Threads of the bridge while many requests wait on adb (not part of CI):
#
#   bench/waiting_adb_threads.sh BRIDGE_BINARY [waiting calls, default 128]
#
# Needs root. Inside a network namespace of its own (loopback only), the bridge runs beside a
# Platform-Tools root whose adb answers `devices -l` with one ready VQ72 at once and lets
# `pm list packages` and, in its second phase, `version` hang until the bridge kills them. The
# bridge's Threads (/proc/PID/status) are read idle, with N package listings waiting, with N
# /health calls waiting, and once every call was answered. A baseline in the same run is the
# number of worker threads the bridge starts (one per core, `nproc`).
set -euo pipefail
bridge=${1:?usage: bench/waiting_adb_threads.sh BRIDGE_BINARY [waiting calls]}
calls=${2:-128}
if [[ $(id -u) != 0 ]]; then echo "needs root for its network namespace" >&2; exit 2; fi

work=$(mktemp -d /tmp/orvessa-waiting.XXXXXX)
ns="orvessa-waiting-$$"
bridge_pid=
cleanup() {
  if [[ -n "$bridge_pid" ]]; then
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

tools="$work/bridge/platform-tools"
mkdir -p "$tools/platform-tools"
cp "$bridge" "$work/bridge/orvessa-bridge"
printf '{"adbRelativePath":"platform-tools/adb"}\n' >"$tools/manifest.json"
cat >"$tools/platform-tools/adb" <<'EOF'
#!/bin/sh
here=${0%/*}
case "$*" in
  version)
    [ -e "$here/hang-version" ] && exec sleep 600
    echo "Android Debug Bridge version 1.0.41" ;;
  "devices -l")
    printf 'List of devices attached\nSER1 device usb:1-1 product:vq72 model:VQ72_Remote device:vq72\n\n' ;;
  "-s SER1 shell pm list packages -f --show-versioncode")
    exec sleep 600 ;;
  *) echo "no answer for $*" >&2; exit 1 ;;
esac
EOF
chmod +x "$tools/platform-tools/adb"

ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" sysctl -q -w net.core.somaxconn=4096
ip netns exec "$ns" env -i NO_COLOR=1 "$work/bridge/orvessa-bridge" >"$work/bridge.log" 2>&1 &
bridge_pid=$!

ip netns exec "$ns" python3 - "$bridge_pid" "$calls" "$tools/platform-tools" <<'EOF'
import json, os, socket, sys, time

pid, calls, adb_dir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
origin = "http://127.0.0.1:8081"

def threads():
    with open(f"/proc/{pid}/status") as status:
        return int(next(l for l in status if l.startswith("Threads:")).split()[1])

def children():
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid: count += 1
            except OSError:
                pass
    return count

def send(method, target, headers=(), body=b""):
    s = socket.create_connection(("127.0.0.1", 38950))
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nConnection: close\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers)
    head += f"Content-Length: {len(body)}\r\n\r\n"
    s.sendall(head.encode() + body)
    return s

def answer(s):
    s.settimeout(300)
    data = b""
    while chunk := s.recv(65536): data += chunk
    s.close()
    status = int(data.split(b" ", 2)[1])
    return status, data.split(b"\r\n\r\n", 1)[1]

def call(*args, **kw): return answer(send(*args, **kw))

def children_settle(target, bound):
    """Waits until the bridge has `target` adb children, or their number stopped changing for
    `bound` seconds; returns the number."""
    last, since = children(), time.monotonic()
    while last != target and time.monotonic() - since < bound:
        time.sleep(0.05)
        now = children()
        if now != last: last, since = now, time.monotonic()
    return last

def timed_health(bound):
    s = send("GET", "/health")
    s.settimeout(bound)
    started = time.monotonic()
    try:
        data = s.recv(65536)
        return f"{int(data.split(b' ', 2)[1])} in {(time.monotonic() - started) * 1000:.1f} ms"
    except socket.timeout:
        return f"no answer within {bound} s"
    finally:
        s.close()

for _ in range(200):
    try:
        if call("GET", "/health")[0] == 200: break
    except OSError:
        time.sleep(0.05)
time.sleep(3)
print(f"nproc {os.cpu_count()}; waiting calls {calls}")
print(f"threads idle                          {threads()}")

status, body = call("POST", "/session/handshake", [("Origin", origin)])
token = json.loads(body)["token"]
auth = [("Origin", origin), ("Authorization", f"Bearer {token}")]
connect = json.dumps({"id": "vq72-usb-SER1", "serial": "SER1"}).encode()
status, _ = call("POST", "/devices/vq72-usb-SER1/connect", auth + [("Content-Type", "application/json")], connect)
assert status == 200, status

listings = [send("GET", "/devices/vq72-usb-SER1/packages", auth) for _ in range(calls)]
waiting = children_settle(calls, 10)
print(f"threads, {calls} listings sent          {threads()}  (adb children {waiting})")
print(f"/health meanwhile                     {timed_health(20)}")
for s in listings: s.close()  # the clients leave
left = children_settle(0, 20)
print(f"threads after the clients left        {threads()}  (adb children {left})")
if left:
    print(f"skipped the /health phase: {left} adb children of abandoned listings still run")
    sys.exit(0)

open(os.path.join(adb_dir, "hang-version"), "w").close()
probes = [send("GET", "/health") for _ in range(calls)]
waiting = children_settle(calls, 10)
print(f"threads, {calls} /health sent           {threads()}  (adb children {waiting})")
os.remove(os.path.join(adb_dir, "hang-version"))
statuses = [answer(s)[0] for s in probes]  # each at the version probe's 10 s limit
print(f"/health answers                       {statuses.count(200)} of {calls} with 200")
time.sleep(1)
print(f"threads after they were answered      {threads()}  (adb children {children()})")
EOF
