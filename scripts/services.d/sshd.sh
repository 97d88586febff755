# OpenSSH's sshd for the SFTP plugin's tests: loopback only, a free port, its
# own Ed25519, ECDSA and RSA host keys (plus an Ed25519 host certificate), and
# the local test account (see test_account.sh) with a password and four client
# keys, one of them encrypted. Only SFTP is served (internal-sftp, forced); two
# more instances offer a host certificate and a broken SFTP subsystem.
# Sourced by scripts/services.

start_sshd() {
  local port d user home
  port=$(free_port)
  d="$dir/sshd"
  mkdir -p "$d" /run/sshd
  chmod 755 /run/sshd
  ensure_test_account
  user=$test_account_user
  home=$test_account_home
  local t
  for t in ed25519 ecdsa rsa; do
    ssh-keygen -q -t "$t" -N '' -C '' -f "$d/host_$t" </dev/null
  done
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$d/host_ca" </dev/null
  ssh-keygen -q -s "$d/host_ca" -I karvo-test-host -h -n 127.0.0.1 "$d/host_ed25519.pub" >/dev/null 2>&1
  for t in ed25519 ecdsa rsa; do
    ssh-keygen -q -t "$t" -N '' -C '' -f "$d/client_$t" </dev/null
  done
  local passphrase
  passphrase=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  ssh-keygen -q -t ed25519 -N "$passphrase" -C '' -f "$d/client_encrypted" </dev/null
  # sshd reads the authorized keys as the test account, who may not be able to
  # enter the build tree (a checkout under /root): they live in a temp folder.
  local keys
  keys=$(mktemp -d /tmp/karvo-sshd-XXXXXX)
  chmod 755 "$keys"
  echo "$keys" > "$dir/sshd_keys.path"
  cat "$d"/client_*.pub > "$keys/authorized_keys"
  chmod 644 "$keys/authorized_keys"
  cat > "$d/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
HostKey $d/host_ecdsa
HostKey $d/host_rsa
PidFile $d/sshd.pid
AuthorizedKeysFile $keys/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel ERROR
CONF
  # A second configuration on its own port that also offers the host
  # certificate, for the test that certificates are refused.
  local cert_port
  cert_port=$(free_port)
  sed -e "s/^Port .*/Port $cert_port/" -e "s#^PidFile .*#PidFile $d/sshd_cert.pid#" "$d/sshd_config" > "$d/sshd_cert_config"
  echo "HostCertificate $d/host_ed25519-cert.pub" >> "$d/sshd_cert_config"
  # A third whose "sftp" subsystem ends at once without a word: SFTP can't start.
  local broken_port
  broken_port=$(free_port)
  sed -e "s/^Port .*/Port $broken_port/" -e "s#^PidFile .*#PidFile $d/sshd_broken.pid#" \
    -e "s#^Subsystem .*#Subsystem sftp /bin/true#" -e "/^ForceCommand/d" "$d/sshd_config" > "$d/sshd_broken_config"
  /usr/sbin/sshd -D -e -f "$d/sshd_broken_config" </dev/null >"$d/sshd_broken.log" 2>&1 &
  echo $! > "$dir/sshd_broken.pid"
  /usr/sbin/sshd -D -e -f "$d/sshd_config" </dev/null >"$d/sshd.log" 2>&1 &
  echo $! > "$dir/sshd.pid"
  /usr/sbin/sshd -D -e -f "$d/sshd_cert_config" </dev/null >"$d/sshd_cert.log" 2>&1 &
  echo $! > "$dir/sshd_cert.pid"
  transfer_wait_for_port "$port" "$d/sshd.log"
  transfer_wait_for_port "$cert_port" "$d/sshd_cert.log"
  transfer_wait_for_port "$broken_port" "$d/sshd_broken.log"
  local line
  {
    echo "SSH_HOST=127.0.0.1"
    echo "SSH_PORT=$port"
    echo "SSH_CERT_PORT=$cert_port"
    echo "SSH_NO_SFTP_PORT=$broken_port"
    echo "SSH_USER=$user"
    echo "SSH_PASSWORD=$test_account_password"
    echo "SSH_HOME=$home"
    for t in ed25519 ecdsa rsa; do
      line=$(cut -d' ' -f1,2 "$d/host_$t.pub")
      echo "SSH_HOST_KEY_${t^^}=$line"
      echo "SSH_FINGERPRINT_${t^^}=$(ssh-keygen -l -E sha256 -f "$d/host_$t.pub" | cut -d' ' -f2)"
      echo "SSH_CLIENT_KEY_${t^^}=$d/client_$t"
    done
    echo "SSH_CLIENT_KEY_ENCRYPTED=$d/client_encrypted"
    echo "SSH_KEY_PASSPHRASE=$passphrase"
  } >> "$dir/services.env"
}

stop_sshd() {
  local keys
  keys=$(cat "$dir/sshd_keys.path" 2>/dev/null || true)
  [ -n "$keys" ] && rm -rf "$keys"
  rm -f "$dir/sshd_keys.path"
}
