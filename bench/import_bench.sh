#!/usr/bin/env bash
# Builds one home-automation import benchmark of this folder against the bridge library (after
# scripts/build) and runs it with the given arguments; it needs root for its network namespace.
#   bench/import_bench.sh NAME [FIXTURE.cpp ...] -- [ARGUMENTS ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
fixtures=()
while (($#)) && [[ $1 != -- ]]; do
  fixtures+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift
build=$("$root/scripts/build" | tail -n 1)
tool="$build/bench/$name"
mkdir -p "$build/bench"
cd "$root"
g++ -std=c++23 -O2 -DBOOST_ASIO_NO_DEPRECATED -Isrc -Itests -Ibench "bench/$name.cpp" bench/import_rounds.cpp \
  bench/raw_replay.cpp bench/rpc_server.cpp bench/summary.cpp "${fixtures[@]}" tests/fixtures/net_namespace.cpp \
  "$build/liborvessa_core.a" -lboost_json -lboost_url -lspdlog -lfmt -lcrypto -pthread -o "$tool"
"$tool" "$@"
