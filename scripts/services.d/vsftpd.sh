# vsftpd for the FTP plugin's tests, three instances on loopback, each on a
# free port with an empty secure_chroot_dir of its own: plain FTP, explicit
# TLS required for logins and data (with session reuse) under a certificate for
# 127.0.0.1, and the same under a certificate for another name. The
# certificates come from a test authority (FTP_CA_FILE, for SSL_CERT_FILE).
# Logins use the local test account (see test_account.sh).
# Sourced by scripts/services.

vsftpd_instance() {
  local name=$1 port=$2 d=$3 tls=$4 cert=$5
  mkdir -p "$d/$name.empty"
  chmod 755 "$d/$name.empty"
  cat > "$d/$name.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
secure_chroot_dir=$d/$name.empty
nopriv_user=nobody
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
xferlog_enable=NO
pasv_enable=YES
port_enable=YES
max_per_ip=0
max_clients=0
CONF
  if [ "$tls" = yes ]; then
    cat >> "$d/$name.conf" <<CONF
ssl_enable=YES
rsa_cert_file=$d/$cert.pem
rsa_private_key_file=$d/$cert.key
allow_anon_ssl=NO
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=YES
ssl_ciphers=HIGH
CONF
  fi
  /usr/sbin/vsftpd "$d/$name.conf" </dev/null >"$d/$name.log" 2>&1 &
  echo $! > "$dir/vsftpd_$name.pid"
}

vsftpd_certificate() {
  local d=$1 name=$2 san=$3
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/$name.key" \
    -out "$d/$name.csr" -subj "/CN=$name" 2>/dev/null
  openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -out "$d/$name.pem" -days 30 -extfile <(printf 'subjectAltName=%s\n' "$san") 2>/dev/null
  chmod 600 "$d/$name.key"
}

start_vsftpd() {
  local d="$dir/vsftpd" plain tls other
  mkdir -p "$d"
  ensure_test_account
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/ca.key" \
    -out "$d/ca.pem" -days 30 -subj /CN=karvo-test-authority 2>/dev/null
  vsftpd_certificate "$d" loopback IP:127.0.0.1
  vsftpd_certificate "$d" other DNS:other.example
  plain=$(free_port)
  tls=$(free_port)
  other=$(free_port)
  vsftpd_instance plain "$plain" "$d" no ""
  vsftpd_instance tls "$tls" "$d" yes loopback
  vsftpd_instance other "$other" "$d" yes other
  transfer_wait_for_port "$plain" "$d/plain.log"
  transfer_wait_for_port "$tls" "$d/tls.log"
  transfer_wait_for_port "$other" "$d/other.log"
  {
    echo "FTP_HOST=127.0.0.1"
    echo "FTP_PORT=$plain"
    echo "FTPS_PORT=$tls"
    echo "FTPS_OTHER_NAME_PORT=$other"
    echo "FTP_USER=$test_account_user"
    echo "FTP_PASSWORD=$test_account_password"
    echo "FTP_HOME=$test_account_home"
    echo "FTP_CA_FILE=$d/ca.pem"
  } >> "$dir/services.env"
}
