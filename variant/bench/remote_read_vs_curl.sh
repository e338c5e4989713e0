#!/bin/sh
# Throughput of reading a 100 MiB object over loopback http and https through
# our remote files against curl fetching it from the same server, with the
# ratio. Usage: remote_read_vs_curl.sh BUILD_DIR. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/variant/bench/bench_remote_read_bench"
server="$here/../test/support/net_test_server.py"
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
head -c 104857600 /dev/urandom >"$tmp/object"
size=$(stat -c %s "$tmp/object")

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/ca.key" \
    -out "$tmp/ca.pem" -days 1 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/srv.key" \
    -out "$tmp/srv.csr" -subj /CN=127.0.0.1 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" >"$tmp/ext"
openssl x509 -req -in "$tmp/srv.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
    -out "$tmp/srv.pem" -days 1 -extfile "$tmp/ext" 2>/dev/null

start() { # scheme, then extra server arguments; prints the port
    fifo="$tmp/port.$1"
    mkfifo "$fifo"
    shift
    /usr/bin/python3 "$server" http --root "$tmp" "$@" >"$fifo" &
    pids="$pids $!"
    read -r _ port <"$fifo"
    echo "$port"
}
http_port=$(start http)
https_port=$(start https --tls "$tmp/srv.pem" "$tmp/srv.key")

seconds() { s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
mbps() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
for scheme in http https; do
    port=$http_port
    [ "$scheme" = https ] && port=$https_port
    url="$scheme://127.0.0.1:$port/object"
    best=0
    for _ in 1 2 3; do
        t=$(seconds curl -s --cacert "$tmp/ca.pem" -o /dev/null "$url")
        best=$(awk -v a="$best" -v b="$(mbps "$t")" 'BEGIN { print (b > a) ? b : a }')
    done
    ours=$(MIROVANE_CA_BUNDLE="$tmp/ca.pem" REMOTE_BENCH_URL="$url" "$bench" --benchmark_format=csv 2>/dev/null |
           awk -F, '$1 ~ /BM_RemoteRead/ { printf "%.1f", $6 / 1048576 }')
    echo "$scheme: ours $ours MB/s, curl $best MB/s, ratio $(awk -v a="$ours" -v b="$best" 'BEGIN { printf "%.2f", a / b }')"
done
