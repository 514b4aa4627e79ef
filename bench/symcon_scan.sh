#!/usr/bin/env bash
# Builds bench/symcon_scan.cpp against the bridge library and runs the full-size IP-Symcon
# import against a raw replay of the same requests (needs root: it makes a network namespace).
#   bench/symcon_scan.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/import_bench.sh" symcon_scan tests/fixtures/fake_symcon.cpp tests/fixtures/recorded_rpc.cpp -- "$@"
