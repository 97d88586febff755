# The local account that sshd and vsftpd log the tests in as (neither accepts
# root). It is made once per machine and keeps its password, which only root
# can read, so that several test runs at once agree on it. Sourced by
# scripts/services; defines no server of its own.

test_account_user=karvo-test
test_account_home=/home/karvo-test

start_test_account() { :; }

ensure_test_account() {
  local secret=/var/lib/karvo-test/password
  mkdir -p /var/lib/karvo-test
  chmod 700 /var/lib/karvo-test
  (
    flock 9
    if ! id "$test_account_user" >/dev/null 2>&1; then
      useradd -m -d "$test_account_home" -s /bin/bash "$test_account_user"
    fi
    if [ ! -s "$secret" ]; then
      head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$secret.new"
      chmod 600 "$secret.new"
      mv "$secret.new" "$secret"
      echo "$test_account_user:$(cat "$secret")" | chpasswd
    fi
  ) 9>/var/lib/karvo-test/lock
  test_account_password=$(cat "$secret")
  chmod 755 "$test_account_home"
}

# Waits until a server accepts connections on 127.0.0.1:<port>; shows its log
# and fails when it doesn't within ten seconds. Named apart from what other
# server scripts may define: they are all sourced into one shell.
transfer_wait_for_port() {
  local port=$1 log=$2 i
  for i in $(seq 1 200); do
    if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  cat "$log" >&2
  return 1
}
