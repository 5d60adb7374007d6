# shellcheck shell=bash
# The servers of bench/run.sh, all on loopback: nginx serving $TMP/www over
# HTTPS with certificates made for this run, and the sample service answering
# the query with a set's manifest. Sourced by run.sh; sets PORT, NGINX_PID,
# SERVICE_PID, ORV_CATALOG, CONNS, HANDSHAKES and BAD_ANSWERS, and reads TMP,
# PIN, SERVICE and SRV (the command prefix that runs a server in the
# delayed link's service namespace; empty on loopback) and NGINX_WAN (set:
# nginx offers HTTP/2 and TLS 1.3 beside HTTP/1.1, as on a real link).

# A CA of this run and a server certificate for 127.0.0.1, from the sample
# service's maker (its CA's subject is its own, so it shares the library's
# CA file with the service's CA).
make_certificates() {
    "$SERVICE" --make-certificates "$TMP/pki" >/dev/null || fail "no certificates"
}

# nginx's configuration for PORT, with a log line per request naming its
# connection, so connection reuse and TLS resumption can be counted. Each
# worker has a listening socket of its own (reuseport): with one shared
# socket a burst of connections tends to land on the same few workers, and
# a set of a few large files then ran at whatever those workers could
# encrypt, from one round to the next anywhere between 0.45 and 1.2 s.
write_nginx_conf() {
    cat > "$1" <<NGINX
worker_processes auto;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    log_format conns '\$connection \$connection_requests \$ssl_session_reused \$status \$body_bytes_sent \$request_uri \$server_protocol';
    access_log $TMP/nginx/logs/access.log conns;
    client_body_temp_path $TMP/nginx/body;
    proxy_temp_path $TMP/nginx/proxy;
    fastcgi_temp_path $TMP/nginx/fastcgi;
    uwsgi_temp_path $TMP/nginx/uwsgi;
    scgi_temp_path $TMP/nginx/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 65s;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$PORT ssl reuseport${NGINX_WAN:+ http2};
        ${NGINX_WAN:+ssl_protocols TLSv1.2 TLSv1.3;}
        ssl_certificate $TMP/pki/server.pem;
        ssl_certificate_key $TMP/pki/server-key.pem;
        ssl_session_cache shared:bench:10m;
        root $TMP/www;
    }
}
NGINX
}

# nginx on a free loopback port, in the foreground: a random port is tried
# until nginx serves a probe file on it.
start_nginx() {
    local conf=$TMP/nginx/nginx.conf probe
    probe=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    echo "$probe" > "$TMP/www/probe.txt"
    for _ in $(seq 1 20); do
        PORT=$((20000 + RANDOM % 40000))
        write_nginx_conf "$conf"
        "${SRV[@]}" "${PIN[@]}" nginx -p "$TMP/nginx" -c "$conf" -e "$TMP/nginx/logs/error.log" -g 'daemon off;' &
        NGINX_PID=$!
        nginx_serves "$probe" && return 0
        stop_nginx
    done
    cat "$TMP/nginx/logs/error.log" >&2
    fail "nginx did not start"
}

# Whether the nginx just started answers with PROBE within ten seconds; no
# when it exits.
nginx_serves() {
    local probe=$1
    for _ in $(seq 1 100); do
        if [ "$("${SRV[@]}" curl -s --cacert "$TMP/pki/ca.pem" "https://127.0.0.1:$PORT/probe.txt")" = "$probe" ]; then
            return 0
        fi
        kill -0 "$NGINX_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

stop_nginx() {
    [ -n "$NGINX_PID" ] || return 0
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
}

# The query endpoint: the sample service offering only the set's manifest
# (or the manifest MANIFEST), and the library's configuration and CA file to
# reach it.
start_service() {
    local set=$1 manifest=${2:-$TMP/$1.manifest} dir=$TMP/service-$1
    rm -rf "$dir"; mkdir -p "$dir"
    "${SRV[@]}" "${PIN[@]}" "$SERVICE" --cert-dir "$dir" --port-file "$dir/port" --no-generated --manifest "$manifest" \
        > "$dir/out.log" 2>&1 &
    SERVICE_PID=$!
    wait_for_port "$SERVICE_PID" "$dir" "sample service"
    # The library trusts one CA file for the service and the file server.
    cat "$TMP/pki/ca.pem" "$dir/ca.pem" > "$TMP/trust.pem"
    printf 'ACQUIRE_SERVER_URL = https://127.0.0.1:%s/services/ContentService/SearchDrivers\n' \
        "$(cat "$dir/port")" > "$TMP/zevavoruri.conf"
    # The same files as an orv catalog, made by the service from the manifest.
    # shellcheck disable=SC2034 # the orv row reads it
    ORV_CATALOG=https://127.0.0.1:$(cat "$dir/port")/orv/catalog.json
}

stop_service() { stop_child "$SERVICE_PID"; SERVICE_PID=; }

# A server of ours started with --port-file DIR/port and its output in
# DIR/out.log: waits up to ten seconds for the port; fails, with the output,
# when the server ends first.
wait_for_port() {
    local pid=$1 dir=$2 what=$3
    for _ in $(seq 1 100); do
        [ -s "$dir/port" ] && return 0
        kill -0 "$pid" 2>/dev/null || { cat "$dir/out.log" >&2; fail "$what did not start"; }
        sleep 0.1
    done
    fail "$what wrote no port"
}

# Stops a child by its PID (none: nothing to do).
stop_child() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Both servers, by their PIDs; run.sh's exit trap calls this on every way out.
stop_servers() {
    stop_serve
    stop_service
    stop_nginx
}

# ---- what nginx saw since its log was emptied: CONNS connections and
# HANDSHAKES full TLS handshakes; an error answer fails the run.
clear_log() { : > "$TMP/nginx/logs/access.log"; }

# Waits a moment for the log lines of the last EXPECTED requests.
# shellcheck disable=SC2034 # record reads CONNS and HANDSHAKES
read_connections() {
    local expected=$1 log=$TMP/nginx/logs/access.log
    for _ in $(seq 1 50); do
        [ "$(wc -l < "$log")" -ge "$expected" ] && break
        sleep 0.05
    done
    CONNS=$(awk '$2 == 1' "$log" | wc -l)
    HANDSHAKES=$(awk '$2 == 1 && $3 != "r"' "$log" | wc -l)
    BAD_ANSWERS=$(awk '$4 != 200 && $4 != 206' "$log" | wc -l)
}

count_connections() {
    read_connections "$1"
    [ "$BAD_ANSWERS" = 0 ] || fail "nginx answered $BAD_ANSWERS requests with an error"
}
