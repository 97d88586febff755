#!/usr/bin/env bash
# The workbook benchmark at 1 and 3 million rows (or the counts given):
# installs python3-xlsxwriter when it is missing, builds the bench in a
# Release tree (build/bench) and runs it once per count. The plugin's peak
# memory should be the same at every count.   bench/xlsx_bench.sh [rows ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 0 ] && set -- 1000000 3000000

if ! dpkg-query -W -f='${Status}' python3-xlsxwriter 2>/dev/null | grep -q "ok installed"; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-xlsxwriter </dev/null
fi

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DKARVO_BENCH=ON >/dev/null
cmake --build "$build" --target karvo_xlsx_bench -j4 >/dev/null
for rows in "$@"; do
  "$build/bench/karvo_xlsx_bench" "$rows"
done
