#!/usr/bin/env bash
# A private PostgreSQL 15 with TLS for one test, on loopback, trust logins:
#   tls_server.sh start <folder>   makes certificates, starts, prints the port
#   tls_server.sh stop <folder>
# Certificates: ca.pem signs server.pem (DNS:localhost only); other-ca.pem
# signs nothing this server uses.
set -euo pipefail
action=$1
dir=$2
pgbin=/usr/lib/postgresql/15/bin
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

if [ "$action" = stop ]; then
  as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  exit 0
fi

cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=karvo-test-ca -keyout ca.key -out ca.pem
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=karvo-other-ca -keyout other-ca.key -out other-ca.pem
quiet openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr
printf 'subjectAltName=DNS:localhost\n' > server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem
chmod 755 "$dir"
mkdir pg
[ "$(id -u)" -eq 0 ] && chown postgres pg
cp server.pem server.key pg/
chmod 600 pg/server.key
[ "$(id -u)" -eq 0 ] && chown postgres pg/server.key pg/server.pem
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
quiet as_pg "$pgbin/initdb" -D "$dir/pg/data" -U karvo -A trust -E UTF8 --locale=C.UTF-8
ln -s "$dir/pg/data" "$dir/data"
as_pg "$pgbin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/pg -c fsync=off -c ssl=on -c ssl_cert_file=$dir/pg/server.pem -c ssl_key_file=$dir/pg/server.key" \
  start </dev/null >/dev/null 2>&1
echo "$port"
