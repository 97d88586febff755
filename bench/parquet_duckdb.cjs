// DuckDB's side of the Parquet benchmark: the same rows, written with one
// thread and Snappy by COPY, timed; then the two files compared row by row.
//   node parquet_duckdb.cjs <rows> <duckdb out> <karvo's file>
'use strict';
const path = require('path');
const modules = process.env.KARVO_NODE_MODULES || path.join(__dirname, '..', 'tests', 'node_modules');
const { DuckDBInstance } = require(path.join(modules, '@duckdb/node-api'));

(async () => {
  const [rows, out, ours] = process.argv.slice(2);
  const db = await DuckDBInstance.create(':memory:', {
    autoinstall_known_extensions: 'false',
    autoload_known_extensions: 'false',
    threads: '1',
  });
  const c = await db.connect();
  const literal = (text) => "'" + text.replaceAll("'", "''") + "'";
  // The formulas of parquet_bench.cpp's make_batch.
  await c.run(`CREATE TABLE t AS SELECT i AS id, i * 0.25 AS value,
      'label ' || lpad((i % 1000000)::VARCHAR, 14, '0') AS label,
      make_timestamptz(1704067200000000 + i * 1000000) AS at,
      ((i * 7)::DECIMAL(18,2) * 0.01)::DECIMAL(18,2) AS amount
    FROM range(${Number(rows)}) r(i)`);
  const started = process.hrtime.bigint();
  await c.run(`COPY t TO ${literal(out)} (FORMAT parquet, COMPRESSION snappy)`);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const differing = async (a, b) =>
    (await c.runAndReadAll(`SELECT count(*) FROM (SELECT * FROM ${literal(a)} EXCEPT ALL SELECT * FROM ${literal(b)})`))
      .getRowsJson()[0][0];
  const counted = (await c.runAndReadAll(`SELECT count(*) FROM ${literal(ours)}`)).getRowsJson()[0][0];
  console.log(JSON.stringify({
    seconds,
    rows: Number(counted),
    only_ours: Number(await differing(ours, out)),
    only_duckdb: Number(await differing(out, ours)),
  }));
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
