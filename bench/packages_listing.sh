#!/usr/bin/env bash
# Builds the bridge library and bench/packages_listing.cpp against it, then runs the package
# listing benchmark (route against bare fake-adb runs, same run).
#   bench/packages_listing.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/build" | tail -n 1)
tool="$build/bench/packages_listing"
mkdir -p "$build/bench"
sources=("$root/bench/packages_listing.cpp" "$root/bench/summary.cpp"
         "$root/tests/fixtures/fake_adb.cpp" "$root/tests/fixtures/temporary_directory.cpp")
stale=0
[[ -x "$tool" && "$tool" -nt "$build/liborvessa_core.a" ]] || stale=1
for src in "${sources[@]}"; do [[ "$src" -nt "$tool" ]] && stale=1; done
if ((stale)); then
  echo "bench: building packages_listing" >&2
  g++ -std=c++23 -O2 -Wall -Wextra -DBOOST_ASIO_NO_DEPRECATED -DSPDLOG_COMPILED_LIB \
    -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB -DFMT_SHARED -DORVESSA_SOURCE_DIR="\"$root\"" \
    -I"$root/src" -I"$root/tests" -I"$root/bench" "${sources[@]}" "$build/liborvessa_core.a" \
    -lboost_json -lboost_container -lboost_url -lspdlog -lfmt -lcrypto -lpugixml -pthread \
    -o "$tool"
fi
"$tool" "${1:-5}"
