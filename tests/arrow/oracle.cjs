// The independent Arrow implementation that karvo's interop tests check
// against: it describes, rewrites and produces IPC streams and files.
//   node oracle.cjs describe <path>              JSON of schema and cells
//   node oracle.cjs rewrite <in> <out> <stream|file>
//   node oracle.cjs make <out> <stream|file>     a table built from JS values
//   node oracle.cjs parquet <path>               describe a Parquet file as parquet-wasm
//                                                reads it into Arrow
'use strict';
const fs = require('fs');
const path = require('path');
const arrow = require(path.join(process.env.KARVO_NODE_MODULES || path.join(__dirname, '..', 'node_modules'), 'apache-arrow'));

const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('hex');

// A cell as text: booleans and texts as themselves, everything else as the
// hex of its stored bytes, so that no number conversion can blur a value.
function cell(vector, data, row) {
  const type = data.type;
  if (type.typeId === arrow.Type.Null) return null;
  if (!data.getValid(row)) return null;
  if (type.typeId === arrow.Type.Bool) return String(vector.get(row));
  if (type.typeId === arrow.Type.Utf8 || type.typeId === arrow.Type.LargeUtf8) return vector.get(row);
  if (type.typeId === arrow.Type.Binary || type.typeId === arrow.Type.LargeBinary) return hex(vector.get(row));
  const width = data.values.BYTES_PER_ELEMENT * data.stride;
  const bytes = new Uint8Array(data.values.buffer, data.values.byteOffset + (data.offset + row) * width, width);
  return hex(bytes);
}

function describe(table) {
  const meta = (m) => Object.fromEntries([...(m || new Map())]);
  const out = {
    metadata: meta(table.schema.metadata),
    fields: table.schema.fields.map((f) => ({ name: f.name, type: String(f.type), nullable: f.nullable, metadata: meta(f.metadata) })),
    batches: table.batches.map((batch) => ({
      rows: batch.numRows,
      columns: table.schema.fields.map((_, c) => {
        const data = batch.data.children[c];
        const vector = arrow.makeVector(data);
        const cells = [];
        for (let r = 0; r < batch.numRows; ++r) cells.push(cell(vector, data, r));
        return cells;
      }),
    })),
  };
  return JSON.stringify(out);
}

function make() {
  const columns = {
    id: arrow.vectorFromArray([1, 2, null, 4], new arrow.Int32()),
    big: arrow.vectorFromArray([-(2n ** 63n), null, 0n, 2n ** 63n - 1n], new arrow.Int64()),
    name: arrow.vectorFromArray(['alpha', null, '', 'ünï'], new arrow.Utf8()),
    score: arrow.vectorFromArray([0.5, -1.25, null, 1e300], new arrow.Float64()),
    ok: arrow.vectorFromArray([true, false, null, true], new arrow.Bool()),
    day: arrow.vectorFromArray([new Date(Date.UTC(2024, 0, 31)), null, new Date(Date.UTC(1969, 11, 31)), new Date(0)], new arrow.DateDay()),
    small: arrow.vectorFromArray([null, -32768, 32767, 0], new arrow.Int16()),
    ratio: arrow.vectorFromArray([1.5, null, -0, 3], new arrow.Float32()),
  };
  const table = new arrow.Table(columns);
  table.schema.metadata.set('made_by', 'oracle');
  return table;
}

const [command, ...args] = process.argv.slice(2);
if (command === 'describe') {
  process.stdout.write(describe(arrow.tableFromIPC(fs.readFileSync(args[0]))));
} else if (command === 'rewrite') {
  const table = arrow.tableFromIPC(fs.readFileSync(args[0]));
  fs.writeFileSync(args[1], arrow.tableToIPC(table, args[2]));
} else if (command === 'parquet') {
  const parquet = require(path.join(process.env.KARVO_NODE_MODULES || path.join(__dirname, '..', 'node_modules'), 'parquet-wasm', 'node', 'parquet_wasm.js'));
  const table = parquet.readParquet(new Uint8Array(fs.readFileSync(args[0])));
  process.stdout.write(describe(arrow.tableFromIPC(table.intoIPCStream())));
} else if (command === 'make') {
  fs.writeFileSync(args[0], arrow.tableToIPC(make(), args[1]));
} else {
  process.stderr.write(`unknown command ${command}\n`);
  process.exit(2);
}
