# S3 for the s3 destination's tests: s3rver from tests/node_modules (pinned in
# tests/package.json), run from its own bin script so the pid file names it,
# path-style only, on a free loopback port with its data in a temp folder and
# one bucket made at start. Its fixed test keys (S3RVER / S3RVER) are test
# fixtures only. Sourced by scripts/services.

start_s3rver() {
  local port data bin
  bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/node_modules/.bin/s3rver"
  if [ ! -x "$bin" ]; then
    echo "s3rver is not installed (scripts/install-deps installs it)" >&2
    return 1
  fi
  port=$(free_port)
  data=$(mktemp -d /tmp/karvo-s3rver-XXXXXX)
  echo "$data" > "$dir/s3rver.path"
  mkdir -p "$data/objects"
  "$bin" --directory "$data/objects" --address 127.0.0.1 --port "$port" --silent --no-vhost-buckets \
    --configure-bucket karvo-test </dev/null >"$data/s3rver.log" 2>&1 &
  echo $! > "$dir/s3rver.pid"
  wait_for_http s3rver "http://127.0.0.1:$port/karvo-test" "$data/s3rver.log" || return 1
  {
    echo "S3RVER_ENDPOINT=http://127.0.0.1:$port"
    echo "S3RVER_BUCKET=karvo-test"
    echo "S3RVER_ACCESS_KEY_ID=S3RVER"
    echo "S3RVER_SECRET_ACCESS_KEY=S3RVER"
  } >> "$dir/services.env"
}

stop_s3rver() {
  stop_with_data s3rver
}
