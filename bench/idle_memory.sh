#!/usr/bin/env bash
# Idle memory of bridge binaries beside nginx's master process, measured in the same run.
#   bench/idle_memory.sh [BRIDGE_BINARY...]   (default: the build of scripts/build)
# Every binary is started READINGS times (3), each time in a network namespace of this run's
# own (its own loopback, port 38950), with an empty environment; VmRSS, RssAnon and RssFile are
# read from /proc/PID/status after IDLE seconds (3) without a request. nginx runs in the same
# namespace on port 38952 with one worker and is read the same way. A bridge finds its adb
# through the platform-tools fallback compiled into it (scripts/setup pins Debian's adb there).
# Needs root (network namespaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readings=${READINGS:-3}
idle=${IDLE:-3}
nginx_port=38952
banner="Orvessa Bridge listening on http://127.0.0.1:38950"

bridges=("$@")
((${#bridges[@]})) || bridges=("$("$root/scripts/build" | tail -n 1)/orvessa-bridge")
for b in "${bridges[@]}"; do [[ -x "$b" ]] || { echo "idle_memory: no binary at $b" >&2; exit 1; }; done

ns="orvessa-idle-$$"
work=$(mktemp -d /tmp/orvessa-idle.XXXXXX)
ns_made=0
bridge_pid=""
nginx_pid=""
cleanup() {
  local pid
  {
    for pid in $bridge_pid $nginx_pid; do kill "$pid" && wait "$pid"; done
  } 2>/dev/null || true
  # Whatever else still runs in the namespace was started by this run: the adb server that
  # the bridge's device polling starts.
  if ((ns_made)); then
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns"
ns_made=1
ip -n "$ns" link set lo up
mkdir -p "$work/home" "$work/nginx"

# "VmRSS RssAnon RssFile" in KiB
memory_kib() { awk '/^(VmRSS|RssAnon|RssFile):/ { v[$1] = $2 } END { print v["VmRSS:"], v["RssAnon:"], v["RssFile:"] }' "/proc/$1/status"; }
row() {
  read -r rss anon file <<<"$2"
  awk -v n="$1" -v r="$rss" -v a="$anon" -v f="$file" \
    'BEGIN { printf "%-40s VmRSS %6d KiB (%.2f MiB)  RssAnon %5d KiB  RssFile %5d KiB\n", n, r, r / 1024, a, f }'
}

sed -e "s|@WORKERS@|1|" -e "s|@PORT@|$nginx_port|" -e "s|@DIR@|$work/nginx|g" \
  "$root/bench/nginx.conf.in" >"$work/nginx/nginx.conf"
ip netns exec "$ns" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr" &
nginx_pid=$!

echo "== idle memory after ${idle}s, $readings readings each ($(date -u +%Y-%m-%dT%H:%M:%SZ))"
for ((i = 1; i <= readings; ++i)); do
  for b in "${bridges[@]}"; do
    # Started without a shell function in between, so that $! is the bridge itself.
    ip netns exec "$ns" env -i HOME="$work/home" NO_COLOR=1 "$b" >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge_pid=$!
    for _ in $(seq 200); do
      grep -qF "$banner" "$work/bridge.out" && break
      kill -0 "$bridge_pid" 2>/dev/null || break
      sleep 0.05
    done
    if ! grep -qF "$banner" "$work/bridge.out"; then
      echo "idle_memory: $b did not start" >&2
      cat "$work/bridge.out" "$work/bridge.err" >&2
      exit 1
    fi
    sleep "$idle"
    row "$b" "$(memory_kib "$bridge_pid")"
    kill "$bridge_pid" && wait "$bridge_pid" 2>/dev/null || true
    bridge_pid=""
  done
  row "nginx master (1 worker)" "$(memory_kib "$nginx_pid")"
done
