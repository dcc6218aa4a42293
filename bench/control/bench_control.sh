#!/usr/bin/env bash
# Control channel benchmark: ab with one request per connection against
# GET /system/info of the built service, beside nginx serving the same JSON
# body from a file with as many workers as the service has I/O contexts
# serving the channel (one). Reported per round and as the median and range
# of interleaved rounds: requests per second and CPU time per request of the
# server process (utime + stime), at 1 and 50 concurrent clients; then, from
# short runs, the context switches and (under strace) the system calls per
# request of each server.
#
# Cores: the servers on ORVANE_BENCH_RELAY_CPUS, ab on
# ORVANE_BENCH_ENDPOINT_CPUS (default: the second allowed core, and the third
# and fourth). The ratios need quiet cores: on a shared machine they are
# noisy, which the interleaved rounds only soften.
#
#   build/bench/control/bench_control [requests] [rounds]   (default 20000 5)
#   ORVANE_BENCH_BASELINE=<another orvane binary> adds it to every round.
set -euo pipefail

requests=${1:-20000}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
binary="$here/../../src/cmd/orvane/orvane"
for tool in ab nginx curl taskset awk; do
  command -v "$tool" >/dev/null || { echo "bench_control: $tool is missing (scripts/setup.sh)"; exit 1; }
done

# The cores, as bench/support/cores.cpp chooses them.
allowed=($(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '{ if (NF == 2) { for (i = $1; i <= $2; i++) print i } else print $1 }'))
servers=${ORVANE_BENCH_RELAY_CPUS:-${allowed[1]:-0}}
clients=${ORVANE_BENCH_ENDPOINT_CPUS:-${allowed[2]:-0}${allowed[3]:+,${allowed[3]}}}
echo "cores: servers on cpu $servers, ab on cpu $clients"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# start_service <name> <binary>: the service with every path in the scratch
# folder and the port chosen by the system; sets port_<name> and pid_<name>.
start_service() {
  local name=$1 bin=$2 dir="$tmp/$1"
  mkdir -p "$dir"/{primary,secondary,profiles,keyStore,db,trace}
  cat >"$dir/primary/orvane.properties" <<PROPS
server.host=127.0.0.1
server.port=0
communicationProfile.path=$dir/profiles
cert.store.path=$dir/keyStore
logbook.path=$dir/db/logbooks.data
logging.filename=$dir/trace/orvane.log
smgw.ip.address=127.0.0.1
ntp.address=127.0.0.1:0
PROPS
  taskset -c "$servers" "$bin" --config "$dir/primary" --secondary-config "$dir/secondary" \
    >"$dir/orvane.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*Serving orvane at http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/orvane.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "bench_control: $name did not start"; cat "$dir/orvane.out"; exit 1; }
  printf -v "port_$name" '%s' "$port"
  printf -v "pid_$name" '%s' "$pid"
}

servers_list=(orvane)
start_service orvane "$binary"
if [ -n "${ORVANE_BENCH_BASELINE:-}" ]; then
  start_service baseline "$ORVANE_BENCH_BASELINE"
  servers_list+=(baseline)
fi
mkdir -p "$tmp"/{www/system,nginx}
curl -s -f "http://127.0.0.1:$port_orvane/system/info" >"$tmp/www/system/info"

# nginx with the same body and its own paths, one process in the foreground.
# nginx cannot take port 0: a random port nobody listens on.
port_nginx=""
for candidate in $(shuf -i 20000-60000 -n 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port_nginx=$candidate
    break
  fi
done
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
master_process off;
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
    listen 127.0.0.1:$port_nginx;
    root $tmp/www;
    default_type application/json;
  }
}
CONF
chmod -R a+rX "$tmp"
taskset -c "$servers" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" \
  -g 'daemon off;' &
pid_nginx=$!
pids+=("$pid_nginx")
for _ in $(seq 100); do
  curl -s -f -o /dev/null "http://127.0.0.1:$port_nginx/system/info" && break
  sleep 0.1
done
servers_list+=(nginx)

ticks=$(getconf CLK_TCK)
cpu_ticks() {  # pid: utime + stime of the process and all its threads
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# One measurement: prints "req/s us-per-request".
measure() {  # name concurrency
  local port_var="port_$1" pid_var="pid_$1"
  local before after rate
  before=$(cpu_ticks "${!pid_var}")
  # A run that ab cannot finish (a refused or reset connection) shows as 0.
  rate=$( (taskset -c "$clients" ab -q -n "$requests" -c "$2" "http://127.0.0.1:${!port_var}/system/info" 2>/dev/null || true) |
    sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p')
  rate=${rate:-0}
  after=$(cpu_ticks "${!pid_var}")
  awk -v r="$rate" -v t=$((after - before)) -v hz="$ticks" -v n="$requests" \
    'BEGIN { printf "%s %.1f\n", r, t / hz / n * 1e6 }'
}

# median and range of a column of numbers
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f (%.1f-%.1f)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'; }

echo "GET /system/info, one request per connection, $requests requests a run, $rounds interleaved rounds"
echo "(shared machine: figures are noisy; each round runs every server once, in turn)"
for c in 1 50; do
  for round in $(seq "$rounds"); do
    for name in "${servers_list[@]}"; do
      measure "$name" "$c" >>"$tmp/c$c.$name"
    done
  done
  printf '\n%s concurrent clients\n' "$c"
  printf '%-10s %22s %26s %10s\n' server "req/s median (range)" "CPU us/request median (range)" "CPU ratio"
  nginx_cpu=$(awk '{ print $2 }' "$tmp/c$c.nginx" | summary | cut -d' ' -f1)
  for name in "${servers_list[@]}"; do
    rate=$(awk '{ print $1 }' "$tmp/c$c.$name" | summary)
    cpu=$(awk '{ print $2 }' "$tmp/c$c.$name" | summary)
    ratio=$(awk -v a="${cpu%% *}" -v b="$nginx_cpu" 'BEGIN { printf "%.2f", a / b }')
    printf '%-10s %22s %26s %10s\n' "$name" "$rate" "$cpu" "$ratio"
  done
done

# Context switches per request (2000 requests, all threads), then the system
# calls per request from 2000 more under strace (which adds switches of its
# own, so they are counted apart).
echo
echo "per request, 1 client, 2000 requests each:"
for name in "${servers_list[@]}"; do
  port_var="port_$name" pid_var="pid_$name"
  switches() {
    cat /proc/"${!pid_var}"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s }'
  }
  s0=$(switches)
  taskset -c "$clients" ab -q -n 2000 -c 1 "http://127.0.0.1:${!port_var}/system/info" >/dev/null 2>&1 || true
  s1=$(switches)
  calls="(strace is missing)"
  if command -v strace >/dev/null; then
    strace -f -c -o "$tmp/strace.$name" -p "${!pid_var}" 2>/dev/null &
    tracer=$!
    sleep 1
    taskset -c "$clients" ab -q -n 2000 -c 1 "http://127.0.0.1:${!port_var}/system/info" >/dev/null 2>&1 || true
    sleep 0.5
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    calls=$(awk -v n=2000 '
      $NF ~ /^(sendmsg|sendto|write|writev)$/ { w += $4 }
      $NF == "futex" { f += $4 }
      $NF == "total" { t = $4 }
      END { printf "system calls %.1f, of them writes %.2f, futex %.2f", t / n, w / n, f / n }' \
      "$tmp/strace.$name")
  fi
  printf '%-10s context switches %.2f; %s\n' "$name" "$(awk -v d=$((s1 - s0)) 'BEGIN { print d / 2000 }')" "$calls"
done
