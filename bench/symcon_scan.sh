#!/usr/bin/env bash
# Builds bench/symcon_scan.cpp against the bridge library and runs the full-size IP-Symcon
# import against a raw replay of the same requests (needs root: it makes a network namespace).
#   bench/symcon_scan.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/build" | tail -n 1)
tool="$build/bench/symcon_scan"
mkdir -p "$build/bench"
cd "$root"
g++ -std=c++23 -O2 -DBOOST_ASIO_NO_DEPRECATED -Isrc -Itests -Ibench bench/symcon_scan.cpp \
  bench/summary.cpp tests/fixtures/fake_symcon.cpp tests/fixtures/net_namespace.cpp \
  "$build/liborvessa_core.a" -lboost_json -lboost_url -lspdlog -lfmt -lcrypto -pthread -o "$tool"
"$tool" "$@"
