#!/usr/bin/env bash
# Builds the bridge and its tools, then runs the package listing benchmark (route against bare
# fake-adb runs, same run).
#   bench/packages_listing.sh [rounds]
set -euo pipefail
exec "$(dirname "$0")/run_tool.sh" packages_listing "$@"
