#!/usr/bin/env bash
# Uploads one file of 1 GiB (and 4 GiB, for memory) to the loopback sshd and
# vsftpd of scripts/services: our SFTP delivery beside OpenSSH's `sftp` in batch
# mode, our FTP delivery beside `curl -T`, in the same run. Prints the wall
# times, the peak memory of each of ours and both throughput ratios.
#   bench/file_transfer_bench.sh [GiB ...]          (default: 1 4)
# KARVO_BUILD_DIR picks the build (default build/release, built here as Release).
# Not part of CI: it moves gigabytes and needs an idle machine to mean anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KARVO_BUILD_DIR:-$root/build/release}")
[ $# -eq 0 ] && set -- 1 4

if [ -z "${KARVO_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
  cmake --build "$build" -j2 --target karvo-test-deliver-once >/dev/null
fi
deliver="$build/tests/destinations/karvo-test-deliver-once"

work=$(mktemp -d /tmp/karvo-transfer-bench-XXXXXX)
services="$work/services"
remote=""
cleanup() {
  [ -n "$remote" ] && rm -rf "$remote"
  "$root/scripts/services" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/services" start "$services" </dev/null >/dev/null
value() { grep "^$1=" "$services/services.env" | cut -d= -f2-; }
ssh_port=$(value SSH_PORT)
ftp_port=$(value FTP_PORT)
user=$(value SSH_USER)
key=$(value SSH_CLIENT_KEY_ED25519)
password=$(value FTP_PASSWORD)
folder="karvo-bench-$$"
remote="$(value SSH_HOME)/$folder"
known_hosts="$work/known_hosts"
echo "[127.0.0.1]:$ssh_port $(value SSH_HOST_KEY_ED25519)" > "$known_hosts"
printf '{"host":"127.0.0.1","port":%s,"username":"%s","private_key_path":"%s","known_hosts_path":"%s"}' \
  "$ssh_port" "$user" "$key" "$known_hosts" > "$work/sftp.json"
printf '{"host":"127.0.0.1","port":%s,"username":"%s","password":"%s"}' \
  "$ftp_port" "$user" "$password" > "$work/ftp.json"
printf 'user = "%s:%s"\n' "$user" "$password" > "$work/curl.config"

# Runs a command; prints "<seconds> <peak resident kB>".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/output.txt" 2>&1 || {
    cat "$work/output.txt" >&2
    return 1
  }
  cat "$work/time.txt"
}

printf '%-6s %-28s %10s %10s %12s\n' size program seconds 'MB/s' 'peak kB'
for gib in "$@"; do
  file="$work/upload.bin"
  head -c "$((gib * 1024 * 1024 * 1024))" /dev/urandom > "$file"
  bytes=$(stat -c %s "$file")
  row() {
    local name=$1 seconds=$2 peak=$3
    printf '%-6s %-28s %10s %10.1f %12s\n' "${gib}GiB" "$name" "$seconds" \
      "$(awk "BEGIN { print $bytes / 1000000 / $seconds }")" "$peak"
  }
  read -r ours_sftp ours_sftp_peak < <(measure "$deliver" sftp "$work/sftp.json" "$file" "$folder/ours-sftp.bin")
  row "karvo sftp" "$ours_sftp" "$ours_sftp_peak"
  rm -f "$remote/ours-sftp.bin"
  read -r openssh openssh_peak < <(measure sftp -q -b <(echo "put $file $folder/openssh.bin") -i "$key" \
    -o UserKnownHostsFile="$known_hosts" -o BatchMode=yes -P "$ssh_port" "$user@127.0.0.1")
  row "OpenSSH sftp -b" "$openssh" "$openssh_peak"
  rm -f "$remote/openssh.bin"
  read -r ours_ftp ours_ftp_peak < <(measure "$deliver" ftp "$work/ftp.json" "$file" "$folder/ours-ftp.bin")
  row "karvo ftp" "$ours_ftp" "$ours_ftp_peak"
  rm -f "$remote/ours-ftp.bin"
  read -r curl_ftp curl_peak < <(measure curl -sS -K "$work/curl.config" -T "$file" \
    "ftp://127.0.0.1:$ftp_port/$folder/curl.bin")
  row "curl -T" "$curl_ftp" "$curl_peak"
  rm -f "$remote/curl.bin"
  printf '%-6s SFTP: %.2f of OpenSSH'"'"'s throughput; FTP: %.2f of curl'"'"'s\n' "${gib}GiB" \
    "$(awk "BEGIN { print $openssh / $ours_sftp }")" "$(awk "BEGIN { print $curl_ftp / $ours_ftp }")"
  rm -f "$file"
done
