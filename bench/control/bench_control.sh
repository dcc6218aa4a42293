#!/usr/bin/env bash
# Control channel benchmark: ab with one request per connection against
# GET /system/info of the built service, beside nginx serving the same JSON
# body from a file, at 1 and 50 concurrent clients. Both servers run pinned to
# the same two cores and ab to another one; everything listens on 127.0.0.1.
#
#   build/bench/control/bench_control [requests]   (default 20000)
set -euo pipefail

requests=${1:-20000}
here=$(cd "$(dirname "$0")" && pwd)
binary="$here/../../src/cmd/orvane/orvane"
for tool in ab nginx curl taskset; do
  command -v "$tool" >/dev/null || { echo "bench_control: $tool is missing (scripts/setup.sh)"; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

cores=$(nproc)
servers="0,1"
client=$((cores > 2 ? 2 : 0))

# The service, with every path in the scratch folder and the port chosen by
# the system.
mkdir -p "$tmp"/{primary,secondary,profiles,keyStore,db,trace,www/system,nginx}
cat >"$tmp/primary/orvane.properties" <<PROPS
server.host=127.0.0.1
server.port=0
communicationProfile.path=$tmp/profiles
cert.store.path=$tmp/keyStore
logbook.path=$tmp/db/logbooks.data
logging.filename=$tmp/trace/orvane.log
smgw.ip.address=127.0.0.1
ntp.address=127.0.0.1:0
PROPS
taskset -c "$servers" "$binary" --config "$tmp/primary" --secondary-config "$tmp/secondary" \
  >"$tmp/orvane.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*Serving orvane at http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/orvane.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "bench_control: the service did not start"; cat "$tmp/orvane.out"; exit 1; }
curl -s -f "http://127.0.0.1:$port/system/info" >"$tmp/www/system/info"

# nginx with the same body, its own paths, in the foreground.
# nginx cannot take port 0: a random port nobody listens on.
nginx_port=""
for candidate in $(shuf -i 20000-60000 -n 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    nginx_port=$candidate
    break
  fi
done
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
    default_type application/json;
  }
}
CONF
chmod -R a+rX "$tmp"
taskset -c "$servers" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" \
  -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do
  curl -s -f -o /dev/null "http://127.0.0.1:$nginx_port/system/info" && break
  sleep 0.1
done

rate() {  # url concurrency
  taskset -c "$client" ab -q -n "$requests" -c "$2" "$1" 2>/dev/null |
    sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p'
}

echo "GET /system/info, one request per connection, $requests requests (shared machine: figures are noisy)"
printf '%-12s %14s %14s %8s\n' clients "orvane req/s" "nginx req/s" ratio
for c in 1 50; do
  ours=$(rate "http://127.0.0.1:$port/system/info" "$c")
  theirs=$(rate "http://127.0.0.1:$nginx_port/system/info" "$c")
  printf '%-12s %14s %14s %8s\n' "$c" "$ours" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
done
