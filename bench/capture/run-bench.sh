#!/usr/bin/env bash
# Benchmark of the capture daemon, in network namespaces of its own (the
# same layout as the end-to-end test, with a second app namespace): in each
# round, taking turns, a 200 MB download and upload
#   direct     curl straight to nginx (the daemon declines it)
#   explicit   curl -x tinyproxy
#   redsocks   redsocks relaying the flow to the same tinyproxy
#   daemon     NubraCapture relaying the flow to the same tinyproxy
#   fast       NubraCapture (second namespace) relaying to the benchmark's own
#              splicing CONNECT gate, which is not the bottleneck
# with the throughput and the CPU seconds per GB of the relay process
# (daemon, redsocks; tinyproxy for explicit); then the connect latency each
# flow gains; then 1000 concurrent caught flows; then 1000 concurrent caught
# flows with SIGTERM amid them, where every flow must still complete.
# Usage: run-bench.sh NUBRACAPTURE SPLICE_GATE   (root; installs redsocks if missing)
# BENCH_PARTS picks parts ("throughput latency concurrent stop", the default);
# BENCH_RUNS (11) and BENCH_LATENCY_RUNS (200) set the repetitions.
set -euo pipefail

daemon=$(readlink -f "$1")
splice_gate=$(readlink -f "$2")
for tool in redsocks bc; do
    command -v "$tool" >/dev/null || apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$tool" >/dev/null
done

id=$$
app=nubra-capb-app-$id
fast=nubra-capb-fst-$id
srv=nubra-capb-srv-$id
work=$(mktemp -d "/tmp/nubra-capture-bench-$id.XXXXXX")
chmod 755 "$work"
hosts_dir=/etc/netns/$app
fast_hosts_dir=/etc/netns/$fast
name=capture.nubra.test
size=$((200 * 1024 * 1024))
runs=${BENCH_RUNS:-11}
latency_runs=${BENCH_LATENCY_RUNS:-200}
parts=" ${BENCH_PARTS:-throughput latency concurrent stop} "
wants() { [[ "$parts" == *" $1 "* ]]; }
pids=()

cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ip netns del "$app" 2>/dev/null || true
    ip netns del "$fast" 2>/dev/null || true
    ip netns del "$srv" 2>/dev/null || true
    rm -rf "$hosts_dir" "$fast_hosts_dir" "$work"
    exit "$status"
}
trap cleanup EXIT INT TERM
in_app() { ip netns exec "$app" "$@"; }
in_fast() { ip netns exec "$fast" "$@"; }
in_srv() { ip netns exec "$srv" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

ip netns add "$app"
ip netns add "$srv"
ip link add "nba$id" type veth peer name "nbs$id"
ip link set "nba$id" netns "$app"
ip link set "nbs$id" netns "$srv"
in_app ip link set lo up
in_srv ip link set lo up
in_app ip addr add 198.18.0.1/24 dev "nba$id"
in_srv ip addr add 198.18.0.2/24 dev "nbs$id"
in_app ip link set "nba$id" up
in_srv ip link set "nbs$id" up
mkdir -p "$hosts_dir"
printf '127.0.0.1 localhost\n198.18.0.2 %s\n' "$name" >"$hosts_dir/hosts"
ip netns add "$fast"
ip link add "nbf$id" type veth peer name "nbt$id"
ip link set "nbf$id" netns "$fast"
ip link set "nbt$id" netns "$srv"
in_fast ip link set lo up
in_fast ip addr add 198.18.1.1/24 dev "nbf$id"
in_srv ip addr add 198.18.1.2/24 dev "nbt$id"
in_fast ip link set "nbf$id" up
in_srv ip link set "nbt$id" up
mkdir -p "$fast_hosts_dir"
printf '127.0.0.1 localhost\n198.18.1.2 %s\n' "$name" >"$fast_hosts_dir/hosts"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Nubra bench CA $id" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$name" >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

mkdir -p "$work/www/upload" "$work/nginx"
chmod 777 "$work/www/upload"
head -c "$size" /dev/urandom >"$work/www/big.bin"
echo "small file" >"$work/www/small.txt"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 8192;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    client_max_body_size 300m;
    server {
        listen 198.18.0.2:443 ssl backlog=4096;
        listen 198.18.0.2:8443 ssl backlog=4096;
        listen 198.18.1.2:443 ssl backlog=4096;
        server_name $name;
        ssl_certificate $work/server.pem;
        ssl_certificate_key $work/server.key;
        root $work/www;
        location /upload/ { dav_methods PUT; create_full_put_path on; }
    }
}
CONF
ip netns exec "$srv" nginx -c "$work/nginx.conf" &
pids+=($!)

# The gate runs as nobody, so the redsocks rule below can leave its own
# outbound flows alone.
cat >"$work/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Port 18887
Listen 127.0.0.1
Timeout 60
MaxClients 1200
Allow 127.0.0.1
LogLevel Critical
CONF
ip netns exec "$app" bash -c 'ulimit -n 8192; exec tinyproxy -d -c "$1"' _ "$work/tinyproxy.conf" >/dev/null 2>&1 &
tinyproxy_pid=$!
pids+=("$tinyproxy_pid")
ip netns exec "$fast" "$splice_gate" 18887 &
pids+=($!)
wait_port() { for _ in $(seq 100); do ip netns exec "$1" bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null && return 0; sleep 0.05; done; fail "no listener on $2:$3"; }
wait_port "$srv" 198.18.0.2 443
wait_port "$app" 127.0.0.1 18887
wait_port "$fast" 127.0.0.1 18887

# The daemons catch the programs the configuration names: a copy of curl and
# a copy of Python under names of their own; plain curl is declined.
cp "$(command -v curl)" "$work/nubra-bench-app"
mkdir -p "$work/py"
cp "$(readlink -f /usr/bin/python3)" "$work/py/nubra-bench-py"
printf '{"caughtPrograms":["nubra-bench-app","nubra-bench-py"]}' >"$work/capture.json"
common=(--silent --show-error --fail --cacert "$work/ca.pem" --max-time 120)

daemon_pid=
start_daemon() {  # start_daemon [NAMESPACE]: sets daemon_pid
    local ns=${1:-$app}
    : >"$work/daemon-$ns.err"
    ip netns exec "$ns" "$daemon" "$work/capture.json" 2>"$work/daemon-$ns.err" &
    daemon_pid=$!
    pids+=("$daemon_pid")
    for _ in $(seq 100); do grep -q "started: true" "$work/daemon-$ns.err" && return 0; sleep 0.05; done
    fail "daemon did not start: $(cat "$work/daemon-$ns.err")"
}
stop_daemon() { kill -TERM "$1"; wait "$1" || true; }

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
p99() { sort -g | awk '{v[NR]=$1} END {i=int(NR*0.99+0.999); if(i<1)i=1; print v[i]}'; }

# CPU ticks (user and system, every thread) a process has spent so far; 0
# without a process.
ticks() { if [ "$1" = - ]; then echo 0; else awk '{print $14 + $15}' "/proc/$1/stat"; fi; }
# The same for the process's main thread alone: the daemon's event loop,
# which relays (its other threads learn programs as they start and answer
# the packet queue, whatever else runs on the machine).
loop_ticks() { if [ "$1" = - ]; then echo 0; else awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; fi; }
hz=$(getconf CLK_TCK)
# measure KEY NAMESPACE RELAY_PID CURL...: one download and one upload; bytes/s
# appended to down-KEY and up-KEY, the relay's CPU seconds per GB of each to
# cpudown-KEY and cpuup-KEY
measure() {
    local key=$1 ns=$2 relay=$3 t0 t1 t2 l0 l2; shift 3
    l0=$(loop_ticks "$relay")
    t0=$(ticks "$relay")
    ip netns exec "$ns" "$@" "${common[@]}" -o /dev/null -w '%{speed_download}\n' "https://$name/big.bin" >>"$work/down-$key"
    t1=$(ticks "$relay")
    ip netns exec "$ns" "$@" "${common[@]}" -T "$work/www/big.bin" -o /dev/null -w '%{speed_upload}\n' \
        "https://$name/upload/up.bin" >>"$work/up-$key"
    t2=$(ticks "$relay")
    l2=$(loop_ticks "$relay")
    cmp -s "$work/www/upload/up.bin" "$work/www/big.bin" || fail "$key: upload differs"
    rm -f "$work/www/upload/up.bin"
    echo "($t1 - $t0) / $hz / ($size / 1000000000)" | bc -l >>"$work/cpudown-$key"
    echo "($t2 - $t1) / $hz / ($size / 1000000000)" | bc -l >>"$work/cpuup-$key"
    echo "($t2 - $t0) / $hz / (2 * $size / 1000000000)" | bc -l >>"$work/cpu-$key"
    echo "($l2 - $l0) / $hz / (2 * $size / 1000000000)" | bc -l >>"$work/cpuloop-$key"
}
report() {  # KEY LABEL
    local d u c
    d=$(median <"$work/down-$1")
    u=$(median <"$work/up-$1")
    c=$(median <"$work/cpu-$1")
    printf '%-34s download %8.1f MB/s   upload %8.1f MB/s   relay CPU %6.2f s/GB (down %5.2f, up %5.2f; main thread %5.2f)\n' "$2" \
        "$(echo "$d / 1048576" | bc -l)" "$(echo "$u / 1048576" | bc -l)" "$c" \
        "$(median <"$work/cpudown-$1")" "$(median <"$work/cpuup-$1")" "$(median <"$work/cpuloop-$1")"
    echo "$1 $d $u $c" >>"$work/throughput"
}

# latency LABEL PORT CURL...: the connect and TLS-ready times of one short
# request, in seconds
latency() {
    local label=$1 port=$2; shift 2
    in_app "$@" "${common[@]}" -o /dev/null -w '%{time_connect} %{time_appconnect}\n' \
        "https://$name:$port/small.txt" >>"$work/lat-$label"
}
latency_line() {  # LABEL BASELINE
    local c a bc ba
    c=$(awk '{print $1*1000}' "$work/lat-$1" | median); a=$(awk '{print $2*1000}' "$work/lat-$1" | median)
    bc=$(awk '{print $1*1000}' "$work/lat-$2" | median); ba=$(awk '{print $2*1000}' "$work/lat-$2" | median)
    local cp ap bcp bap
    cp=$(awk '{print $1*1000}' "$work/lat-$1" | p99); ap=$(awk '{print $2*1000}' "$work/lat-$1" | p99)
    bcp=$(awk '{print $1*1000}' "$work/lat-$2" | p99); bap=$(awk '{print $2*1000}' "$work/lat-$2" | p99)
    printf '%-10s connect median %7.3f ms (added %+7.3f) p99 %7.3f ms (added %+7.3f) | TLS ready median %7.3f ms (added %+7.3f) p99 %7.3f ms (added %+7.3f)\n' \
        "$1" "$c" "$(echo "$c - $bc" | bc -l)" "$cp" "$(echo "$cp - $bcp" | bc -l)" \
        "$a" "$(echo "$a - $ba" | bc -l)" "$ap" "$(echo "$ap - $bap" | bc -l)"
}

if wants throughput; then
echo "== throughput, 200 MB, median of $runs rounds (the five paths take turns in each round)"
echo "   machine load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
cat >"$work/redsocks.conf" <<CONF
base { log_debug = off; log_info = off; daemon = off; redirector = iptables; }
redsocks { local_ip = 127.0.0.1; local_port = 18999; ip = 127.0.0.1; port = 18887; type = http-connect; }
CONF
ip netns exec "$app" bash -c 'ulimit -n 8192; exec redsocks -c "$1"' _ "$work/redsocks.conf" >/dev/null 2>&1 &
redsocks_pid=$!
pids+=("$redsocks_pid")
wait_port "$app" 127.0.0.1 18999
start_daemon "$app"
app_daemon=$daemon_pid
start_daemon "$fast"
fast_daemon=$daemon_pid
for _ in $(seq "$runs"); do
    measure direct "$app" - curl
    measure explicit "$app" "$tinyproxy_pid" curl -x http://127.0.0.1:18887
    # redsocks takes plain curl's flows (root's), never the gate's (nobody's).
    in_app nft -f - <<NFT
table inet bench_redsocks {
    chain out { type nat hook output priority -100; policy accept; meta skuid 0 ip daddr 198.18.0.2 tcp dport 443 redirect to :18999; }
}
NFT
    measure redsocks "$app" "$redsocks_pid" curl
    in_app nft delete table inet bench_redsocks
    measure daemon "$app" "$app_daemon" "$work/nubra-bench-app"
    measure fast "$fast" "$fast_daemon" "$work/nubra-bench-app"
done
stop_daemon "$app_daemon"
stop_daemon "$fast_daemon"
kill "$redsocks_pid"; wait "$redsocks_pid" 2>/dev/null || true
echo "   machine load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
report direct "direct (declined by the daemon)"
report explicit "curl -x tinyproxy (explicit)"
report redsocks "redsocks -> tinyproxy"
report daemon "NubraCapture -> tinyproxy"
report fast "NubraCapture -> splicing gate"
fi

if wants latency; then
# Port 8443 is never offered to the daemon: its requests, taken in turn with
# the others while the daemon runs, are the direct path at the same moment.
# Without the daemon the two ports must agree.
echo "== connect latency, $latency_runs short requests per path, taken in turn (ms; added = against port 8443)"
: >"$work/lat-direct"; : >"$work/lat-direct8443"; : >"$work/lat-side"; : >"$work/lat-declined"; : >"$work/lat-caught"
for _ in $(seq $((latency_runs / 2))); do
    latency direct 443 curl
    latency direct8443 8443 curl
done
start_daemon
for _ in $(seq "$latency_runs"); do
    latency side 8443 curl
    latency declined 443 curl
    latency caught 443 "$work/nubra-bench-app"
done
stop_daemon "$daemon_pid"
latency_line direct direct8443
latency_line declined side
latency_line caught side
fi

if wants concurrent || wants stop; then
cat >"$work/flows1000.py" <<'PY'
import asyncio, ssl, sys, time
host, cafile, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context(cafile=cafile)
async def one(start):
    await start.wait()
    reader, writer = await asyncio.open_connection(host, 443, ssl=context, server_hostname=host)
    writer.write(f"GET /small.txt HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    body = await reader.read()
    writer.close()
    return body.endswith(b"small file\n")
async def main():
    start = asyncio.Event()
    tasks = [asyncio.create_task(one(start)) for _ in range(count)]
    began = time.monotonic()
    start.set()
    results = await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), 90)
    elapsed = time.monotonic() - began
    ok = sum(1 for r in results if r is True)
    errors = {}
    for r in results:
        if r is not True:
            errors[type(r).__name__] = errors.get(type(r).__name__, 0) + 1
    print(f"{ok}/{count} flows completed in {elapsed:.2f} s; failures: {errors or 'none'}")
    sys.exit(0 if ok == count else 1)
asyncio.run(main())
PY
fi
flows1000() { ip netns exec "$app" bash -c 'ulimit -n 8192; exec "$@"' _ "$work/py/nubra-bench-py" "$work/flows1000.py" "$name" "$work/ca.pem" 1000; }

if wants concurrent; then
echo "== 1000 concurrent caught flows"
start_daemon
flows1000 || echo "(some flows failed)"
stop_daemon "$daemon_pid"
fi

if wants stop; then
# Flows caught just before the signal are still on their way to the
# daemon's listener: none may be reset.
echo "== SIGTERM 0.1 to 0.5 s after 1000 concurrent caught flows began, 5 rounds"
for delay in 0.1 0.2 0.3 0.4 0.5; do
    start_daemon
    flows1000 &
    flows=$!
    pids+=("$flows")
    sleep "$delay"
    kill -TERM "$daemon_pid"
    wait "$flows" || echo "(some flows failed)"
    wait "$daemon_pid" || fail "daemon exit status $?"
done
fi

[ -f "$work/throughput" ] || exit 0
echo "== targets, as medians of the rounds' own ratios (the paths of one round run seconds apart, so slow"
echo "   drifts of a shared machine cancel out); in brackets the ratio of the medians"
paired() {  # FILE-PREFIX KEY BASELINE
    paste "$work/$1-$2" "$work/$1-$3" | awk '{ if ($2 > 0) print $1/$2 }' | median
}
ratio() {  # FILE-PREFIX KEY BASELINE
    echo "$(median <"$work/$1-$2") / $(median <"$work/$1-$3")" | bc -l
}
line() {  # LABEL FILE-PREFIX KEY BASELINE TARGET-TEXT
    printf '%-44s %5.2f x  (%5.2f x)   target %s\n' "$1" "$(paired "$2" "$3" "$4")" "$(ratio "$2" "$3" "$4")" "$5"
}
line "relay CPU per GB, daemon / redsocks" cpu daemon redsocks "at most 0.5"
line "download, daemon / redsocks" down daemon redsocks "at least 1.0"
line "upload, daemon / redsocks" up daemon redsocks "at least 1.0"
line "download, daemon / explicit proxy" down daemon explicit "at least 0.9"
line "upload, daemon / explicit proxy" up daemon explicit "at least 0.9"
line "download, daemon with splicing gate / direct" down fast direct "at least 0.7"
line "upload, daemon with splicing gate / direct" up fast direct "at least 0.7"
line "relay CPU per GB, daemon (splicing gate) / redsocks" cpu fast redsocks "(for reference)"
line "main-thread CPU per GB, daemon / redsocks" cpuloop daemon redsocks "(for reference)"
