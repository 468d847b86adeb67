#!/usr/bin/env bash
# End-to-end run of the capture daemon in two network namespaces of its own:
#   app namespace: the daemon, tinyproxy as the gate on 127.0.0.1:18887, and
#     the apps: curl (caught by its name), a renamed copy of curl (direct),
#     headless Chromium (caught by its name), curl in a stand-in flatpak
#     sandbox (caught by its flatpak id), a copy named after the built-in id
#   server namespace: nginx serving TLS on port 443 with a throwaway CA
# joined by a veth pair with test-only addresses (198.18.0.0/24, 2001:db8::/64).
# Usage: e2e-namespaces.sh NUBRACAPTURE REFUSE_CAPSET
# Everything it creates carries its pid in the name and is removed on exit.
set -euo pipefail

daemon=$(readlink -f "$1")
refuse_capset=$(readlink -f "$2")
if [ "$(id -u)" -ne 0 ]; then echo "needs root (network namespaces, nftables): skipped"; exit 77; fi
id=$$
app=nubra-capt-app-$id
srv=nubra-capt-srv-$id
veth_app=nca$id
veth_srv=ncs$id
work=$(mktemp -d "/tmp/nubra-capture-e2e-$id.XXXXXX")
chmod 755 "$work"
hosts_dir=/etc/netns/$app
name=capture.nubra.test
size=$((100 * 1024 * 1024))
pids=()

cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ip netns del "$app" 2>/dev/null || true
    ip netns del "$srv" 2>/dev/null || true
    rm -rf "$hosts_dir" "$work"
    if [ "$status" -ne 0 ]; then echo "FAILED (status $status)" >&2; fi
    exit "$status"
}
trap cleanup EXIT INT TERM

# Run in a namespace. Background jobs call ip netns exec directly, so that $!
# is the pid of the program itself (ip execs it).
in_app() { ip netns exec "$app" "$@"; }
in_srv() { ip netns exec "$srv" "$@"; }
# On a failure: every daemon's log of this run (each start of the daemon
# begins a new daemon.err; the earlier ones are kept in daemon.log), whether
# the gate still runs, and the gate's own words.
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/daemon.log" ]; then echo "-- earlier daemons:" >&2; cat "$work/daemon.log" >&2; fi
    if [ -f "$work/daemon.err" ]; then echo "-- the last daemon:" >&2; cat "$work/daemon.err" >&2; fi
    if [ -n "${gate_pid:-}" ]; then
        if kill -0 "$gate_pid" 2>/dev/null; then echo "-- the gate runs" >&2; else echo "-- the gate has exited" >&2; fi
    fi
    [ -s "$work/gate.err" ] && cat "$work/gate.err" >&2
    [ -f "$work/gate.log" ] && tail -n 25 "$work/gate.log" >&2
    exit 1
}
step() { echo "== $*"; }

# --- namespaces and the link between them -------------------------------
ip netns add "$app"
ip netns add "$srv"
ip link add "$veth_app" type veth peer name "$veth_srv"
ip link set "$veth_app" netns "$app"
ip link set "$veth_srv" netns "$srv"
in_app ip link set lo up
in_srv ip link set lo up
in_app ip addr add 198.18.0.1/24 dev "$veth_app"
in_srv ip addr add 198.18.0.2/24 dev "$veth_srv"
in_app ip -6 addr add 2001:db8::1/64 dev "$veth_app" nodad
in_srv ip -6 addr add 2001:db8::2/64 dev "$veth_srv" nodad
in_app ip link set "$veth_app" up
in_srv ip link set "$veth_srv" up
mkdir -p "$hosts_dir"
printf '127.0.0.1 localhost\n198.18.0.2 %s\n2001:db8::2 v6.%s\n' "$name" "$name" >"$hosts_dir/hosts"

# --- a throwaway CA and the server's certificate ------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Nubra test CA $id" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:v6.%s\n' "$name" "$name" >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

# --- nginx in the server namespace ---------------------------------------
mkdir -p "$work/www/upload" "$work/nginx"
chmod 777 "$work/www/upload"
head -c "$size" /dev/urandom >"$work/www/big.bin"
echo "small file" >"$work/www/small.txt"
printf '<html><head><title>t</title></head><body><p id="m">nubra-capture-page</p></body></html>\n' >"$work/www/page.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    client_max_body_size 300m;
    server {
        listen 198.18.0.2:443 ssl;
        listen [2001:db8::2]:443 ssl;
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

# --- tinyproxy as the gate in the app namespace --------------------------
gate_pid=
start_gate() {  # start_gate EXTRA-CONFIG-LINE...
    {
        echo "User root"; echo "Group root"
        echo "Port 18887"; echo "Listen 127.0.0.1"; echo "Timeout 60"
        echo "LogFile \"$work/gate.log\""; echo "LogLevel Info"; echo "MaxClients 200"
        echo "Allow 127.0.0.1"
        printf '%s\n' "$@"
    } >"$work/tinyproxy.conf"
    ip netns exec "$app" tinyproxy -d -c "$work/tinyproxy.conf" 2>>"$work/gate.err" &
    gate_pid=$!
    pids+=("$gate_pid")
    for _ in $(seq 100); do
        in_app bash -c 'exec 3<>/dev/tcp/127.0.0.1/18887' 2>/dev/null && return 0
        sleep 0.05
    done
    fail "tinyproxy did not start"
}
stop_gate() { kill "$gate_pid"; wait "$gate_pid" 2>/dev/null || true; }
connects() { grep -c "): CONNECT $1" "$work/gate.log" 2>/dev/null || true; }

# --- the daemon ------------------------------------------------------------
daemon_pid=
run_as=()  # a setpriv command line to run the daemon under, when set
start_daemon() {  # start_daemon [CONFIG]; the standard configuration by default
    [ -f "$work/daemon.err" ] && cat "$work/daemon.err" >>"$work/daemon.log"
    : >"$work/daemon.err"
    [ $# -gt 0 ] || set -- "$work/caught.json"
    ip netns exec "$app" "${run_as[@]}" "$daemon" "$@" 2>"$work/daemon.err" &
    daemon_pid=$!
    pids+=("$daemon_pid")
    for _ in $(seq 100); do
        grep -q "started: true" "$work/daemon.err" && return 0
        kill -0 "$daemon_pid" 2>/dev/null || fail "daemon exited: $(cat "$work/daemon.err")"
        sleep 0.05
    done
    fail "daemon did not start"
}
table_present() { in_app nft list table inet nubra_capture >/dev/null 2>&1; }

for _ in $(seq 100); do in_srv bash -c 'exec 3<>/dev/tcp/198.18.0.2/443' 2>/dev/null && break; sleep 0.05; done
start_gate
# The programs the host names: curl and Chromium by their executables'
# names, and the stand-in flatpak's id.
flatpak_id=org.nubra.TestAssistant
printf '{"caughtPrograms":["curl","chromium","%s"]}' "$flatpak_id" >"$work/caught.json"
chmod 644 "$work/caught.json"
cp "$(command -v curl)" "$work/com.google.GeminiMacOS"
cp "$(command -v curl)" "$work/fetch"  # the same program under a name nobody lists
curl_options=(--silent --show-error --fail --cacert "$work/ca.pem" --max-time 30)
caught_curl=(curl "${curl_options[@]}")
builtin_curl=("$work/com.google.GeminiMacOS" "${curl_options[@]}")
plain_curl=("$work/fetch" "${curl_options[@]}")

# in_flatpak COMMAND...: runs in a private mount namespace whose root holds a
# stand-in /.flatpak-info naming $flatpak_id (the system's directories bound
# in, this test's folder at its own path).
flat=$work/flatpak-root
mkdir -p "$flat/usr" "$flat/etc" "$flat/dev" "$flat/proc" "$flat/tmp" "$flat$work"
for link in bin sbin lib lib64; do [ -L "/$link" ] && ln -s "$(readlink "/$link")" "$flat/$link"; done
printf '[Application]\nname=%s\nruntime=runtime/org.nubra.Platform/x86_64/1\n' "$flatpak_id" >"$flat/.flatpak-info"
in_flatpak() {
    in_app unshare --mount --propagation private bash -c '
        flat=$1 work=$2; shift 2
        for d in usr etc dev proc; do mount --rbind "/$d" "$flat/$d"; done
        mount --bind "$work" "$flat$work"
        exec chroot "$flat" "$@"' _ "$flat" "$work" "$@"
}

step "usage errors"
out=$("$daemon" /nonexistent/config.json 2>&1) && fail "unreadable configuration accepted"
[ "$out" = "unreadable_configuration" ] || fail "unreadable configuration word: $out"
echo '{"excludedProcesses": [1,' >"$work/broken.json"
out=$("$daemon" "$work/broken.json" 2>&1) && fail "broken configuration accepted"
[ "$out" = "unreadable_configuration" ] || fail "broken configuration word: $out"
# As nobody, each set of capabilities short of the three it needs is refused
# (without CAP_DAC_READ_SEARCH it could not list other users' descriptors and
# would silently let their flows go direct).
for caps in "" "+net_admin,+sys_ptrace" "+net_admin,+dac_read_search" "+sys_ptrace,+dac_read_search"; do
    granted=()
    [ -n "$caps" ] && granted=(--inh-caps "$caps" --ambient-caps "$caps")
    out=$(setpriv --reuid 65534 --regid 65534 --clear-groups "${granted[@]}" "$daemon" 2>&1) &&
        fail "ran with only '$caps'"
    [ "$out" = "missing_capabilities" ] || fail "missing capabilities word with '$caps': $out"
done

step "a daemon that cannot give up CAP_BPF and CAP_PERFMON stops with failed and leaves no rule"
out=$(in_app "$refuse_capset" "$daemon" 2>&1) && fail "ran although its capabilities could not be dropped"
[[ "$out" == *"failed" ]] || fail "failed drop: $out"
[[ "$out" == *"started: true"* ]] && fail "failed drop: started first: $out"
table_present && fail "failed drop left the table behind"
in_app iptables-nft -t mangle -S NUBRA_CAPTURE >/dev/null 2>&1 && fail "failed drop left the queue chain behind"
in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" || fail "flows blocked after a failed drop"

start_daemon
table_present || fail "no table while running"

step "caught: 100 MB download through the gate, TLS end to end"
before=$(connects "$name:443")
in_app "${caught_curl[@]}" -o "$work/down.bin" "https://$name/big.bin" || fail "caught download failed"
cmp -s "$work/down.bin" "$work/www/big.bin" || fail "download differs"
[ "$(connects "$name:443")" -eq $((before + 1)) ] || fail "gate did not see the CONNECT for $name"
rm -f "$work/down.bin"

step "caught: 100 MB upload"
in_app "${caught_curl[@]}" -T "$work/www/big.bin" "https://$name/upload/up.bin" -o /dev/null || fail "caught upload failed"
cmp -s "$work/www/upload/up.bin" "$work/www/big.bin" || fail "upload differs"
[ "$(connects "$name:443")" -eq $((before + 2)) ] || fail "gate did not see the upload"
rm -f "$work/www/upload/up.bin"

step "caught over IPv6"
in_app "${caught_curl[@]}" -6 -o "$work/small6.txt" "https://v6.$name/small.txt" || fail "caught IPv6 flow failed"
cmp -s "$work/small6.txt" "$work/www/small.txt" || fail "IPv6 download differs"
[ "$(connects "v6.$name:443")" -eq 1 ] || fail "gate did not see the IPv6 flow"

step "caught: the built-in identifier still catches"
before=$(connects "$name:443")
in_app "${builtin_curl[@]}" -o "$work/builtin.txt" "https://$name/small.txt" || fail "built-in identifier flow failed"
cmp -s "$work/builtin.txt" "$work/www/small.txt" || fail "built-in identifier download differs"
[ "$(connects "$name:443")" -eq $((before + 1)) ] || fail "the built-in identifier was not caught"

step "caught: Chromium, headless, loads a page through the gate"
before=$(connects "$name:443")
in_app chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/chromium" \
    --host-resolver-rules="MAP $name 198.18.0.2" --ignore-certificate-errors --virtual-time-budget=5000 \
    --dump-dom "https://$name/page.html" >"$work/page.dom" 2>"$work/chromium.err" || {
    tail -n 20 "$work/chromium.err" >&2; fail "chromium failed"; }
grep -q "nubra-capture-page" "$work/page.dom" || { tail -n 20 "$work/chromium.err" >&2; fail "chromium did not get the page"; }
[ "$(connects "$name:443")" -gt "$before" ] || fail "the gate did not see Chromium's CONNECT $name:443"

step "caught: a program in a flatpak sandbox, by its flatpak id"
before=$(connects "$name:443")
in_flatpak "${plain_curl[@]}" -o "$work/flatpak.txt" "https://$name/small.txt" || fail "flatpak program failed"
cmp -s "$work/flatpak.txt" "$work/www/small.txt" || fail "flatpak download differs"
[ "$(connects "$name:443")" -eq $((before + 1)) ] || fail "the flatpak id was not caught"

step "declined: a renamed copy of curl goes direct"
before=$(connects "")
in_app "${plain_curl[@]}" -o "$work/small.txt" "https://$name/small.txt" || fail "declined flow failed"
cmp -s "$work/small.txt" "$work/www/small.txt" || fail "direct download differs"
[ "$(connects "")" -eq "$before" ] || fail "the gate saw a declined flow"

step "caught UDP to 443 is refused"
mkdir -p "$work/udp" && cp "$(readlink -f /usr/bin/python3)" "$work/udp/python3"
udp_probe='
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect(("198.18.0.2", 443))
s.settimeout(3)
try:
    s.send(b"hello")
    time.sleep(0.2)
    s.send(b"again")
    s.recv(100)
except ConnectionRefusedError:
    print("refused"); sys.exit(0)
except socket.timeout:
    print("timeout"); sys.exit(1)
print("answered"); sys.exit(1)
'
printf '{"caughtPrograms":["python3"]}' >"$work/udp.json"
kill -TERM "$daemon_pid"; wait "$daemon_pid" || fail "daemon exit status $?"
start_daemon "$work/udp.json"
out=$(in_app "$work/udp/python3" -c "$udp_probe") || fail "caught UDP: $out"
kill -TERM "$daemon_pid"; wait "$daemon_pid" || fail "daemon exit status $?"
start_daemon

step "the gate refusing (403) refuses the app"
stop_gate
start_gate "ConnectPort 8443"
before=$(connects "$name:443")
if in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" 2>/dev/null; then fail "403 let the flow through"; fi
[ "$(connects "$name:443")" -eq $((before + 1)) ] || fail "the gate never saw the refused flow"

step "no gate listening closes the flow at once"
stop_gate
began=$(date +%s%N)
if in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" 2>/dev/null; then fail "flow without a gate succeeded"; fi
elapsed_ms=$((($(date +%s%N) - began) / 1000000))
[ "$elapsed_ms" -lt 3000 ] || fail "closing without a gate took ${elapsed_ms} ms"
start_gate

step "SIGTERM: no new flow is offered, the flow in flight finishes, then the rules are gone"
ip netns exec "$app" "${caught_curl[@]}" --limit-rate 50M -o "$work/inflight.bin" "https://$name/big.bin" &
inflight=$!
pids+=("$inflight")
for _ in $(seq 100); do [ -s "$work/inflight.bin" ] && break; sleep 0.02; done
before=$(connects "")
kill -TERM "$daemon_pid"
for _ in $(seq 50); do grep -q "stopped: 15" "$work/daemon.err" && break; sleep 0.02; done
grep -q "stopped: 15" "$work/daemon.err" || fail "no stop line"
in_app iptables-nft -t mangle -S NUBRA_CAPTURE >/dev/null 2>&1 && fail "flows still offered after stop"
in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" || fail "a new flow failed after stop"
[ "$(connects "")" -eq "$before" ] || fail "a new flow was caught after stop"
kill -0 "$daemon_pid" 2>/dev/null || fail "daemon left before its flow ended"
wait "$inflight" || fail "the flow in flight broke off"
cmp -s "$work/inflight.bin" "$work/www/big.bin" || fail "the flow in flight differs"
rm -f "$work/inflight.bin"
wait "$daemon_pid" || fail "daemon exit status $?"
table_present && fail "table left after stop"

step "an excluded pid is declined"
mkfifo "$work/go"
ip netns exec "$app" bash -c 'read -r _ <"$1"; shift; exec "$@"' _ "$work/go" "${caught_curl[@]}" -o "$work/excluded.txt" \
    "https://$name/small.txt" &
excluded=$!
pids+=("$excluded")
printf '{"excludedProcesses":[%d],"caughtPrograms":["curl"]}' "$excluded" >"$work/config.json"
start_daemon "$work/config.json"
before=$(connects "")
echo go >"$work/go"
wait "$excluded" || fail "excluded app could not connect"
cmp -s "$work/excluded.txt" "$work/www/small.txt" || fail "excluded download differs"
[ "$(connects "")" -eq "$before" ] || fail "the gate saw an excluded flow"
in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" || fail "a caught flow after an excluded one failed"
[ "$(connects "")" -eq $((before + 1)) ] || fail "a process not listed was not caught"

step "the table is gone after the daemon is killed"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
for _ in $(seq 50); do table_present || break; sleep 0.05; done
table_present && fail "table left after kill"
in_app "${plain_curl[@]}" -o /dev/null "https://$name/small.txt" || fail "flows blocked after kill"
step "as nobody with only its three capabilities it still names root's apps"
caps=+net_admin,+sys_ptrace,+dac_read_search
run_as=(setpriv --reuid 65534 --regid 65534 --clear-groups --inh-caps "$caps" --ambient-caps "$caps")
start_daemon
run_as=()
before=$(connects "$name:443")
in_app "${caught_curl[@]}" -o "$work/nobody.txt" "https://$name/small.txt" || fail "caught flow failed as nobody"
cmp -s "$work/nobody.txt" "$work/www/small.txt" || fail "download as nobody differs"
[ "$(connects "$name:443")" -eq $((before + 1)) ] || fail "as nobody the daemon let a caught flow go direct"
kill -TERM "$daemon_pid"
wait "$daemon_pid" || fail "daemon as nobody: exit status $?"

# --- a hostile local user ---------------------------------------------------
# nobody, a second user, tries what a local attacker would; every case is a
# row of the table below, run against a daemon started as root.
attacker=(setpriv --reuid 65534 --regid 65534 --clear-groups)
mkdir -p "$work/hostile" "$work/nobody"
chown 65534:65534 "$work/nobody"  # where the attacker may write
cp "$(readlink -f /usr/bin/python3)" "$work/hostile/python3"  # caught by its name
hostile=("$work/hostile/python3" "$(dirname "$0")/hostile-client.py")
printf '{"caughtPrograms":["curl","python3"]}' >"$work/hostile.json"
chmod 644 "$work/hostile.json"
listener_port() { in_app nft list table inet nubra_capture | sed -n 's/.*redirect to :\([0-9]*\).*/\1/p'; }
daemon_line() { grep -c -- "$1" "$work/daemon.err" || true; }

hostile_squat() {  # a listener of nobody's on the gate's port sees no connection; the app fails closed
    stop_gate
    : >"$work/squat.log"; chmod 666 "$work/squat.log"
    ip netns exec "$app" "${attacker[@]}" /usr/bin/python3 "${hostile[1]}" squat 18887 "$work/squat.log" &
    local squatter=$!
    pids+=("$squatter")
    for _ in $(seq 100); do in_app bash -c 'exec 3<>/dev/tcp/127.0.0.1/18887' 2>/dev/null && break; sleep 0.05; done
    # The squatter has logged that probe before the log starts afresh.
    for _ in $(seq 100); do [ -s "$work/squat.log" ] && break; sleep 0.02; done
    : >"$work/squat.log"
    if in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" 2>/dev/null; then fail "a squatted gate got the flow"; fi
    sleep 0.3
    [ -s "$work/squat.log" ] && fail "the squatter saw a connection: $(tr '\n' ' ' <"$work/squat.log")"
    [ "$(daemon_line "gate refused: its port is held by user 65534")" -eq 1 ] || fail "no line about the squatted gate"
    kill "$squatter"; wait "$squatter" 2>/dev/null || true
    start_gate
    in_app "${caught_curl[@]}" -o /dev/null "https://$name/small.txt" || fail "the host's gate, back, was not trusted"
}
hostile_direct() {  # a connection straight to the daemon's port is closed at once
    local port out before
    port=$(listener_port)
    [ -n "$port" ] || fail "no listener port in the table"
    before=$(connects "")
    out=$(in_app "${attacker[@]}" /usr/bin/python3 "${hostile[1]}" direct "$port" | tr '\n' ' ')
    [ "$out" = "closed closed " ] || fail "direct connections to port $port: $out"
    [ "$(connects "")" -eq "$before" ] || fail "a direct connection reached the gate"
}
hostile_idle() {  # 20 000 idle connections of nobody leave root's caught curl unharmed
    local began elapsed_ms most=0 fds half idlers=()
    # Two processes of 10 000 each: within the descriptor limit a user gets here.
    for half in 1 2; do
        rm -f "$work/nobody/idle$half.ready"
        ip netns exec "$app" bash -c 'ulimit -n 10100 && exec "$@"' _ \
            "${attacker[@]}" "${hostile[@]}" idle 10000 "$work/nobody/idle$half.ready" &
        idlers+=($!)
        pids+=($!)
    done
    for _ in $(seq 600); do [ -s "$work/nobody/idle1.ready" ] && [ -s "$work/nobody/idle2.ready" ] && break; sleep 0.05; done
    [ -s "$work/nobody/idle1.ready" ] && [ -s "$work/nobody/idle2.ready" ] || fail "the idle connections did not get under way"
    before=$(connects "$name:443")
    began=$(date +%s%N)
    for _ in 1 2 3; do
        in_app "${caught_curl[@]}" -o "$work/idle.txt" "https://$name/small.txt" || fail "caught curl failed beside 20 000 idle connections"
        cmp -s "$work/idle.txt" "$work/www/small.txt" || fail "download beside idle connections differs"
        fds=$(ls "/proc/$daemon_pid/fd" | wc -l)
        [ "$fds" -gt "$most" ] && most=$fds
    done
    elapsed_ms=$((($(date +%s%N) - began) / 1000000))
    [ "$(connects "$name:443")" -eq $((before + 3)) ] || fail "curl beside idle connections was not caught"
    [ "$elapsed_ms" -lt 15000 ] || fail "three caught downloads beside idle connections took ${elapsed_ms} ms"
    echo "   (3 downloads in ${elapsed_ms} ms; the daemon held at most $most descriptors)"
    [ "$most" -lt 2000 ] || fail "the daemon held $most descriptors"
    kill "${idlers[@]}"; wait "${idlers[@]}" 2>/dev/null || true
}
hostile_reuse() {  # a connection on the addresses of an unfinished caught one is asked about afresh
    local port
    port=$(listener_port)
    # The caught flow's SYN never reaches the listener: its tracking, and
    # its redirect, stay behind (for two minutes) with no socket left.
    in_app nft "add table inet nubra_e2e; add chain inet nubra_e2e in { type filter hook input priority 0; };
        add rule inet nubra_e2e in tcp dport $port drop"
    if in_app "${caught_curl[@]}" --local-port 45443 --connect-timeout 1 -o /dev/null "https://$name/small.txt" 2>/dev/null; then
        fail "a flow whose SYN was dropped got through"
    fi
    in_app nft delete table inet nubra_e2e
    before=$(connects "")
    in_app "${plain_curl[@]}" --local-port 45443 -o "$work/reuse.txt" "https://$name/small.txt" ||
        fail "a declined program on the addresses of an unfinished caught flow failed"
    cmp -s "$work/reuse.txt" "$work/www/small.txt" || fail "download on reused addresses differs"
    [ "$(connects "")" -eq "$before" ] || fail "a declined program on reused addresses was sent to the gate"
}
hostile_name() {  # hostile_name NAME: a name that is no host name reaches the gate as the address
    local before
    before=$(connects "198.18.0.2:443")
    in_app "${attacker[@]}" "${hostile[@]}" hello "$1" || true
    for _ in $(seq 100); do [ "$(connects "198.18.0.2:443")" -gt "$before" ] && break; sleep 0.05; done
    [ "$(connects "198.18.0.2:443")" -eq $((before + 1)) ] || fail "server name '${1:0:40}' did not reach the gate as the address"
}
hostile_configuration() {  # hostile_configuration PATH: unreadable at once, never waited on
    local out began elapsed_ms
    began=$(date +%s%N)
    out=$(timeout 5 "$daemon" "$1" 2>&1) && fail "configuration $1 accepted"
    elapsed_ms=$((($(date +%s%N) - began) / 1000000))
    [ "$out" = "unreadable_configuration" ] || fail "configuration $1 gave: $out"
    [ "$elapsed_ms" -lt 2000 ] || fail "configuration $1 took ${elapsed_ms} ms"
}
hostile_privileges() {  # started as root, every thread holds only the three capabilities, as nobody
    local task
    for task in /proc/"$daemon_pid"/task/*; do
        grep -q '^CapEff:[[:space:]]*0000000000081004$' "$task/status" || fail "thread $task: $(grep ^Cap "$task/status" | tr '\n' ' ')"
        grep -q '^CapBnd:[[:space:]]*0000000000081004$' "$task/status" || fail "thread $task keeps a bounding set: $(grep ^CapBnd "$task/status")"
        grep -q '^NoNewPrivs:[[:space:]]*1$' "$task/status" || fail "thread $task: NoNewPrivs not set"
        grep -q '^Uid:[[:space:]]*65534[[:space:]]65534[[:space:]]65534[[:space:]]65534$' "$task/status" || fail "thread $task: $(grep ^Uid "$task/status")"
    done
}
hostile_no_tables() {  # after a stop no table is left, neither the daemon's nor an empty one
    kill -TERM "$daemon_pid"; wait "$daemon_pid" || fail "daemon exit status $?"
    local left
    left=$(in_app nft list tables)
    [ -z "$left" ] || fail "tables left after a stop: $left"
    start_daemon "$work/hostile.json"
}

# Valid JSON, only too big: 2 MiB.
{ printf '{"caughtPrograms":["curl"],"padding":"'; head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' a; printf '"}'; } >"$work/big.json"
mkdir -p "$work/config-dir"
mkfifo "$work/config-fifo"
start_daemon "$work/hostile.json"
hostile_cases=(
    "hostile_privileges"
    "hostile_squat"
    "hostile_direct"
    # Before the names: the flood leaves connections tracked (and redirected)
    # for minutes, whose addresses the next connections may get again.
    "hostile_idle"
    "hostile_reuse"
    "hostile_name ü"
    "hostile_name a.capture.test:22"
    "hostile_name [::1]"
    "hostile_name user@a.capture.test"
    "hostile_name a.capture.test/x?y#z"
    "hostile_name a.capture.test%0d%0a"
    "hostile_name @LONG"
    "hostile_name @BEYOND"
    "hostile_configuration /dev/zero"
    "hostile_configuration $work/config-dir"
    "hostile_configuration $work/config-fifo"
    "hostile_configuration $work/big.json"
    "hostile_no_tables"
)
for row in "${hostile_cases[@]}"; do
    step "hostile: $row"
    read -r -a call <<<"$row"
    "${call[@]}"
done
kill -TERM "$daemon_pid"; wait "$daemon_pid" || fail "daemon exit status $?"
echo "PASS"
