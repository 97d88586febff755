#!/usr/bin/env bash
# `karvo run` of a 10-column report to CSV against `psql \copy` of the same
# query to a file, on a PostgreSQL of its own, at 1 and 5 million rows (or the
# counts given): wall time of both, peak memory of karvo with its plugin
# processes (the resident sets of the whole process tree, summed, sampled),
# and the ratios.   bench/run_bench.sh [rows ...]
# Each side runs KARVO_BENCH_RUNS times (default 3), alternating, and the
# medians are compared: a shared machine's disk and neighbours swing single
# runs by a third. The peak memory is the largest of the runs.
# KARVO_BUILD_DIR picks the build (default build/release, built here as Release).
# Not part of CI: it takes minutes and needs an idle machine to mean anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KARVO_BUILD_DIR:-$root/build/release}")
[ $# -eq 0 ] && set -- 1000000 5000000

if [ -z "${KARVO_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
  cmake --build "$build" -j4 --target karvo karvo-source-postgres karvo-plugin-csv >/dev/null
fi

work=$(mktemp -d /tmp/karvo-run-bench-XXXXXX)
services="$work/services"
cleanup() {
  "$root/scripts/services" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/plugins"
cp "$build/plugins/postgres/karvo-source-postgres" "$build/plugins/csv/karvo-plugin-csv" "$work/plugins/"
"$root/scripts/services" start "$services" </dev/null >/dev/null
set -a
# shellcheck disable=SC1091
. "$services/services.env"
set +a
export KARVO_PLUGINS_DIR="$work/plugins" HOME="$work" KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json

query() {
  cat <<SQL
select i as id, i * 7 % 1000 as bucket, 'name ' || i as name, i::float8 / 3 as ratio,
       (i % 100000)::numeric(12, 2) / 100 as amount, date '2026-01-01' + (i % 365) as day,
       timestamp '2026-01-01 00:00' + (i % 86400) * interval '1 second' as stamp, i % 2 = 0 as even,
       md5(i::text) as digest, i::bigint * 1000003 as big
from generate_series(1, $1) as i
SQL
}

# Runs a command; prints "<seconds> <peak kB of the process tree>".
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys, time

def tree_rss(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total

start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
peak = 0
while proc.poll() is None:
    peak = max(peak, tree_rss(proc.pid))
    time.sleep(0.02)
elapsed = time.monotonic() - start
if proc.returncode != 0:
    sys.exit(f"failed with status {proc.returncode}: {' '.join(sys.argv[1:])}")
print(f"{elapsed:.3f} {peak}")
PY
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%10s %10s %10s %8s %12s\n' rows karvo_s psql_s ratio karvo_peak_MB
for rows in "$@"; do
  project="$work/project-$rows"
  mkdir -p "$project/reports/big"
  printf 'name: bench\ndefault_profile: db\nplugins: [postgres, csv]\n' > "$project/karvo_project.yml"
  cat > "$project/profiles.yml" <<'YML'
sources:
  db:
    target: dev
    targets:
      dev:
        type: postgres
        host: "{{ env_var('PGHOST') }}"
        port: "{{ env_var('PGPORT') }}"
        user: "{{ env_var('PGUSER') }}"
        password: "{{ env_var('PGPASSWORD') }}"
        database: "{{ env_var('PGDATABASE') }}"
YML
  printf 'queries: [big]\n' > "$project/reports/big/big.yml"
  query "$rows" > "$project/reports/big/big.sql"

  karvo_times=() psql_times=() karvo_kb=0
  for ((run = 0; run < ${KARVO_BENCH_RUNS:-3}; run++)); do
    rm -rf "$project/target" "$work/psql.csv"
    read -r seconds kb < <(cd "$project" && measure "$build/karvo-cli/karvo" run)
    out="$project/target/run/big/default/big.csv"
    [ -s "$out" ] || { echo "karvo wrote no $out" >&2; exit 1; }
    karvo_times+=("$seconds")
    if ((kb > karvo_kb)); then karvo_kb=$kb; fi
    read -r seconds _ < <(measure psql -qAt -c "\\copy ($(query "$rows" | tr '\n' ' ')) to '$work/psql.csv' csv header")
    psql_times+=("$seconds")
  done
  karvo_s=$(median "${karvo_times[@]}")
  psql_s=$(median "${psql_times[@]}")
  ratio=$(/usr/bin/python3 -c "print(f'{$karvo_s / $psql_s:.2f}')")
  printf '%10s %10s %10s %8s %12s\n' "$rows" "$karvo_s" "$psql_s" "$ratio" "$((karvo_kb / 1024))"
  rm -rf "$project" "$work/psql.csv"
done
