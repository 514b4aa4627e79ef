#!/usr/bin/env bash
# Builds the bridge and its tools, then runs the full-size IP-Symcon import against a raw
# replay of the same requests (needs root: it makes a network namespace).
#   bench/symcon_scan.sh [rounds]
set -euo pipefail
exec "$(dirname "$0")/run_tool.sh" symcon_scan "$@"
