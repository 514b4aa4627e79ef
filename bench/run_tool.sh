#!/usr/bin/env bash
# Builds the bridge and the tools of this folder (scripts/build) and runs one of them with the
# given arguments.
#   bench/run_tool.sh NAME [ARGUMENTS ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: bench/run_tool.sh NAME [ARGUMENTS ...]}
shift
build=$("$root/scripts/build" | tail -n 1)
exec "$build/bench/$name" "$@"
