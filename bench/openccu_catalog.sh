#!/usr/bin/env bash
# Builds bench/openccu_catalog.cpp against the bridge library and runs the full-size OpenCCU
# discovery and selection reads, each against a raw replay of the same requests (needs root:
# it makes a network namespace).
#   bench/openccu_catalog.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/import_bench.sh" openccu_catalog tests/fixtures/fake_openccu.cpp tests/fixtures/recorded_rpc.cpp -- "$@"
