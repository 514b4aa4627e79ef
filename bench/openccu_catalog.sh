#!/usr/bin/env bash
# Builds the bridge and its tools, then runs the full-size OpenCCU discovery and selection
# reads, each against a raw replay of the same requests (needs root: it makes a network
# namespace).
#   bench/openccu_catalog.sh [rounds]
set -euo pipefail
exec "$(dirname "$0")/run_tool.sh" openccu_catalog "$@"
