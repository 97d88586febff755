// Independent Parquet readers that karvo's Parquet tests check against.
//   node oracle.mjs duckdb <path>      columns with DuckDB's types, every cell in a
//                                      canonical text, row groups and codecs
//   node oracle.mjs sequence <path>    for a file whose column `n` counts rows from 0:
//                                      rows, rows out of sequence, row groups
//   node oracle.mjs hyparquet <path>   metadata and rows as hyparquet reads them
// DuckDB runs in memory with extension downloads switched off.
import { createRequire } from 'module';
import path from 'path';

const modules = process.env.KARVO_NODE_MODULES || path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'node_modules');
const require = createRequire(path.join(modules, 'x.js'));

const quote = (name) => '"' + name.replaceAll('"', '""') + '"';
const literal = (text) => "'" + text.replaceAll("'", "''") + "'";

// Cells as text that C++ can compare exactly: instants and times as counts of
// their unit, dates as days since 1970, blobs as lowercase hex, decimals as
// plain digits with a point.
function canonical(column, type) {
  const c = quote(column);
  if (type === 'TIMESTAMP_NS') return `epoch_ns(${c})::VARCHAR`;
  if (type.startsWith('TIMESTAMP')) return `epoch_us(${c})::VARCHAR`;
  if (type === 'DATE') return `(${c} - DATE '1970-01-01')::VARCHAR`;
  if (type === 'TIME') return `datediff('microsecond', TIME '00:00:00', ${c})::VARCHAR`;
  if (type === 'TIME_NS') return `((hour(${c}) * 3600 + minute(${c}) * 60)::BIGINT * 1000000000 + nanosecond(${c}))::VARCHAR`;
  if (type === 'BLOB') return `lower(hex(${c}))`;
  // DuckDB leaves out the zero before the point when the scale is the precision.
  if (type.startsWith('DECIMAL')) return `regexp_replace(${c}::VARCHAR, '^(-?)[.]', '\\10.')`;
  return `${c}::VARCHAR`;
}

async function connect() {
  const { DuckDBInstance } = require('@duckdb/node-api');
  const db = await DuckDBInstance.create(':memory:', {
    autoinstall_known_extensions: 'false',
    autoload_known_extensions: 'false',
  });
  const connection = await db.connect();
  return async (sql) => (await connection.runAndReadAll(sql)).getRowsJson();
}

async function rowGroups(rowsOf, file) {
  const groups = await rowsOf(
    `SELECT row_group_id, row_group_num_rows, list(DISTINCT compression) FROM parquet_metadata(${literal(file)}) ` +
      'GROUP BY ALL ORDER BY row_group_id');
  return groups.map(([id, rows, codecs]) => ({ id: Number(id), rows: Number(rows), codecs }));
}

async function duckdb(file) {
  const rowsOf = await connect();
  const source = `read_parquet(${literal(file)})`;
  const described = await rowsOf(`DESCRIBE SELECT * FROM ${source}`);
  const columns = described.map(([name, type]) => ({ name, type }));
  const select = columns.map(({ name, type }) => canonical(name, type)).join(', ');
  const rows = await rowsOf(`SELECT ${select} FROM ${source}`);
  return { columns, rows, row_groups: await rowGroups(rowsOf, file) };
}

async function sequence(file) {
  const rowsOf = await connect();
  const [[rows, misplaced]] = await rowsOf(
    `SELECT count(*), count(*) FILTER (WHERE n IS DISTINCT FROM file_row_number) ` +
      `FROM read_parquet(${literal(file)}, file_row_number = true)`);
  return { rows: Number(rows), misplaced: Number(misplaced), row_groups: await rowGroups(rowsOf, file) };
}

async function hyparquet(file) {
  const { asyncBufferFromFile, parquetMetadataAsync, parquetReadObjects } = await import(
    path.join(modules, 'hyparquet', 'src', 'node.js'));
  const buffer = await asyncBufferFromFile(file);
  const metadata = await parquetMetadataAsync(buffer);
  const rows = await parquetReadObjects({ file: buffer });
  return {
    num_rows: Number(metadata.num_rows),
    created_by: metadata.created_by,
    key_value_metadata: Object.fromEntries((metadata.key_value_metadata || []).map(({ key, value }) => [key, value])),
    rows,
  };
}

const [command, file] = process.argv.slice(2);
const commands = { duckdb, sequence, hyparquet };
if (!commands[command]) {
  console.error('usage: node oracle.mjs duckdb|sequence|hyparquet <path>');
  process.exit(2);
}
const out = await commands[command](file);
const text = (value) => (typeof value === 'bigint' ? value.toString() : value instanceof Uint8Array ? Buffer.from(value).toString('hex') : value);
process.stdout.write(JSON.stringify(out, (key, value) => text(value)));
