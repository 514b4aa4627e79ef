#!/usr/bin/env bash
# Builds the bridge and its tools, then runs the IP-Symcon and the two OpenCCU import benchmarks
# at a quarter, a half and the whole of their largest systems and prints one table: import and
# replay time, the client thread's CPU time of each, and the ratio, with the import's time per
# quarter of the system, which stays flat when the import grows linearly with the system (needs
# root: the tools make a network namespace).
#   bench/import_curves.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
build=$("$root/scripts/build" | tail -n 1)
work=$(mktemp -d /tmp/orvessa-import-curves.XXXXXX)
trap 'rm -rf "$work"' EXIT

for share in 0.25 0.5 1; do
  "$build/bench/symcon_scan" "$rounds" "$share" >"$work/symcon-$share.out"
  "$build/bench/openccu_catalog" "$rounds" "$share" >"$work/openccu-$share.out"
done

figure() { awk -v k="$2" '$1 == "figure" && $2 == k { print $3 }' "$1"; }
echo "== import curves, $rounds rounds per point; times are medians in ms"
printf '| import | share | calls | import | replay | import CPU | replay CPU | ratio | import per quarter |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for name in symcon openccu_discovery openccu_selection; do
  tool=${name%%_*}
  for share in 0.25 0.5 1; do
    out="$work/$tool-$share.out"
    import=$(figure "$out" "${name}_import_p50_ms")
    printf '| %s | %s | %s | %.1f | %.1f | %.1f | %.1f | %.2fx | %.1f |\n' "$name" "$share" \
      "$(figure "$out" "${name}_calls")" "$import" "$(figure "$out" "${name}_replay_p50_ms")" \
      "$(figure "$out" "${name}_import_cpu_p50_ms")" "$(figure "$out" "${name}_replay_cpu_p50_ms")" \
      "$(figure "$out" "${name}_import_ratio")" "$(awk -v t="$import" -v s="$share" 'BEGIN { print t / (4 * s) }')"
  done
done
