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
  wait_for_http azurite "http://127.0.0.1:$port/devstoreaccount1?comp=list" "$data/azurite.log" || return 1
  {
    echo "AZURITE_BLOB_ENDPOINT=http://127.0.0.1:$port/devstoreaccount1"
    echo "AZURITE_ACCOUNT=devstoreaccount1"
    echo "AZURITE_KEY=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="
  } >> "$dir/services.env"
}

stop_azurite() {
  stop_with_data azurite
}
