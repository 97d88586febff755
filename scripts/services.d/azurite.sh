# Azure Blob Storage for the azure_blob tests: azurite from tests/node_modules
# (pinned in tests/package.json), run from its own bin script so the pid file
# names azurite itself, on a free loopback port with its data in a temp folder.
# It checks SharedKey and SAS signatures; its published development account
# key is a test fixture only. Sourced by scripts/services.

start_azurite() {
  local port data bin
  bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/node_modules/.bin/azurite-blob"
  if [ ! -x "$bin" ]; then
    echo "azurite is not installed (scripts/install-deps installs it)" >&2
    return 1
  fi
  port=$(free_port)
  data=$(mktemp -d /tmp/karvo-azurite-XXXXXX)
  echo "$data" > "$dir/azurite.path"
  "$bin" --disableTelemetry --skipApiVersionCheck --loose --silent --location "$data" \
    --blobHost 127.0.0.1 --blobPort "$port" </dev/null >"$data/azurite.log" 2>&1 &
  echo $! > "$dir/azurite.pid"
  # An open port isn't enough: wait until the service answers a request.
  local tries=0
  until curl -s -o /dev/null "http://127.0.0.1:$port/devstoreaccount1?comp=list"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$(cat "$dir/azurite.pid")" 2>/dev/null; then
      echo "azurite didn't start:" >&2
      cat "$data/azurite.log" >&2
      return 1
    fi
    sleep 0.1
  done
  {
    echo "AZURITE_BLOB_ENDPOINT=http://127.0.0.1:$port/devstoreaccount1"
    echo "AZURITE_ACCOUNT=devstoreaccount1"
    echo "AZURITE_KEY=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="
  } >> "$dir/services.env"
}

stop_azurite() {
  local data
  data=$(cat "$dir/azurite.path" 2>/dev/null || true)
  if [ -f "$dir/azurite.pid" ]; then
    kill "$(cat "$dir/azurite.pid")" 2>/dev/null || true
    rm -f "$dir/azurite.pid"
  fi
  [ -n "$data" ] && rm -rf "$data"
  rm -f "$dir/azurite.path"
}
