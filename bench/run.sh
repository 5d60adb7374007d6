#!/usr/bin/env bash
# Benchmark of a whole acquisition by the library against what an operator
# would script instead: curl --parallel followed by sha1sum -c, and aria2c
# with the hashes given; beside them the limit of this machine: the same
# files fetched by 20 curl processes at once, each keeping its connection
# over its share, with no query and no hashing. Everything runs on loopback:
# nginx serves the files over HTTPS with a certificate made for this run, the
# sample service answers the query with a manifest of those files.
#
#   bench/run.sh [--repeat N] [--sets a,b,c,d] [--cores N] [--json FILE]
#                [--plot FILE.svg] [--driver FILE --service FILE [--tool FILE]]
#   bench/run.sh --smoke --driver FILE --service FILE [--tool FILE]
#   bench/run.sh --under "CMD ..." [--orv] [--present] [--sets d] [--driver FILE --service FILE]
#
# Data sets: a) 200 files of 1 MiB, b) 8 files of 128 MiB, c) 2000 files of
# 8 KiB, each split over fix IDs of 1 to 3 files; d) 20 000 files of 1 KiB
# over 10 000 fix IDs of 2 files. Set a alone also gets the orv row: the
# library's orv back end (10 workers) fetching the same files through its
# client library, by their fix IDs, from the catalog the sample service
# makes of the manifest; the other sets skip it. Every set also gets the
# tool row: the zevavoruri program as an operator runs it (--progress plain
# -q --json FILE -j 10), with its run model and report on top of the
# library; its time is compared with the library's (10 workers). --cores N pins every
# program of the run (nginx, the service and each tool) to the first N
# cores. --json writes the medians in seconds (and peak MiB), --plot draws
# them as a bar chart (gnuplot). --smoke runs one round on 6 files of 4 KiB,
# the orv row included, and fails when any tool's result is wrong. --under
# runs one library acquisition (10 workers) per set under the wrapper
# command (valgrind --tool=massif, say), checks it and stops; the wrapper
# writes its own report files. With --orv the wrapped run is the orv back
# end's, with --present it finds every file already there (a plain run
# fetches them).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPEAT=5
SETS=a,b,c
SMOKE=0
CORES=
JSON_OUT=
PLOT_OUT=
DRIVER=
SERVICE=
TOOL=
UNDER=
UNDER_PRESENT=0
UNDER_ORV=0
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}

usage() { sed -n '2,29s/^# \{0,1\}//p' "$0"; exit 64; }
while [ $# -gt 0 ]; do
    case $1 in
        --repeat) REPEAT=$2; shift 2 ;;
        --sets) SETS=$2; shift 2 ;;
        --smoke) SMOKE=1; shift ;;
        --cores) CORES=$2; shift 2 ;;
        --json) JSON_OUT=$2; shift 2 ;;
        --plot) PLOT_OUT=$2; shift 2 ;;
        --driver) DRIVER=$2; shift 2 ;;
        --service) SERVICE=$2; shift 2 ;;
        --tool) TOOL=$2; shift 2 ;;
        --under) UNDER=$2; shift 2 ;;
        --present) UNDER_PRESENT=1; shift ;;
        --orv) UNDER_ORV=1; shift ;;
        -h|--help) usage ;;
        *) echo "run.sh: unknown flag $1" >&2; usage ;;
    esac
done
[ "$UNDER_ORV" = 0 ] || [ -n "$UNDER" ] || { echo "run.sh: --orv goes with --under" >&2; exit 64; }
case $REPEAT in ''|*[!0-9]*|0) echo "run.sh: --repeat needs a positive number" >&2; exit 64 ;; esac
if [ -n "$CORES" ]; then
    case $CORES in ''|*[!0-9]*|0) echo "run.sh: --cores needs a positive number" >&2; exit 64 ;; esac
    [ "$CORES" -le "$(nproc)" ] || { echo "run.sh: --cores $CORES: this machine has $(nproc)" >&2; exit 64; }
    command -v taskset >/dev/null || { echo "run.sh: taskset is missing (util-linux)" >&2; exit 69; }
fi
if [ -n "$PLOT_OUT" ]; then
    command -v gnuplot >/dev/null || { echo "run.sh: gnuplot is missing (scripts/install-deps.sh bench)" >&2; exit 69; }
fi
# PIN runs a command on the chosen cores (empty: anywhere).
PIN=()
[ -n "$CORES" ] && PIN=(taskset -c "0-$((CORES - 1))")
# WRAP goes before the library's driver (--under), split at blanks.
WRAP=()
[ -n "$UNDER" ] && read -ra WRAP <<< "$UNDER"

for tool in nginx curl aria2c sha1sum /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 69; }
done
if [ -z "$DRIVER" ] || [ -z "$SERVICE" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" --target zevavoruri-bench-acquire zevavoruri-sample-service zevavoruri_tool >/dev/null
    DRIVER=$BUILD_DIR/bench/zevavoruri-bench-acquire
    SERVICE=$BUILD_DIR/tools/sample_service/zevavoruri-sample-service
    TOOL=$BUILD_DIR/tools/zevavoruri/zevavoruri
fi
# The tool row needs the tool: the one built, else the one installed.
[ -n "$TOOL" ] || TOOL=$(command -v zevavoruri || true)

if [ "$SMOKE" = 1 ]; then
    SETS=s
    REPEAT=1
    WARMUP=0
else
    WARMUP=1
fi

TMP=$(mktemp -d "${TMPDIR:-/tmp}/zevavoruri-bench.XXXXXX")
NGINX_PID=
SERVICE_PID=
cleanup() {
    [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
    [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers give up root; they must reach the served files.
chmod 711 "$TMP"
mkdir -p "$TMP/www" "$TMP/nginx/logs" "$TMP/pki"
chmod 755 "$TMP/www"

fail() { echo "run.sh: $*" >&2; exit 1; }

# ---- certificates: a CA of this run and a server certificate for 127.0.0.1,
# from the sample service's maker (its CA's subject is its own, so it shares
# the library's CA file with the service's CA)
make_certificates() {
    "$SERVICE" --make-certificates "$TMP/pki" >/dev/null || fail "no certificates"
}

# ---- nginx on a free loopback port, in the foreground, with a log line per
# request naming its connection, so connection reuse and TLS resumption can
# be counted.
start_nginx() {
    local conf=$TMP/nginx/nginx.conf probe attempt
    probe=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    echo "$probe" > "$TMP/www/probe.txt"
    for attempt in $(seq 1 20); do
        PORT=$((20000 + RANDOM % 40000))
        cat > "$conf" <<EOF
worker_processes auto;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    log_format conns '\$connection \$connection_requests \$ssl_session_reused \$status \$body_bytes_sent \$request_uri';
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
        listen 127.0.0.1:$PORT ssl;
        ssl_certificate $TMP/pki/server.pem;
        ssl_certificate_key $TMP/pki/server-key.pem;
        ssl_session_cache shared:bench:10m;
        root $TMP/www;
    }
}
EOF
        "${PIN[@]}" nginx -p "$TMP/nginx" -c "$conf" -e "$TMP/nginx/logs/error.log" -g 'daemon off;' &
        NGINX_PID=$!
        local i
        for i in $(seq 1 100); do
            if [ "$(curl -s --cacert "$TMP/pki/ca.pem" "https://127.0.0.1:$PORT/probe.txt")" = "$probe" ]; then
                return 0
            fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -QUIT "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    done
    cat "$TMP/nginx/logs/error.log" >&2
    fail "nginx did not start"
}

# ---- data sets
set_files() { case $1 in a) echo 200 ;; b) echo 8 ;; c) echo 2000 ;; d) echo 20000 ;; s) echo 6 ;; esac; }
set_size() { case $1 in a) echo 1048576 ;; b) echo 134217728 ;; c) echo 8192 ;; d) echo 1024 ;; s) echo 4096 ;; esac; }
# Files per fix ID: 0 cycles through 1, 2, 3.
set_group() { case $1 in d) echo 2 ;; *) echo 0 ;; esac; }
set_label() { echo "$(set_files "$1") files of $(human "$(set_size "$1")")"; }
human() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%g MiB", b / 1048576; else printf "%g KiB", b / 1024 }'; }

# Random files d_<set>_NNNNN.bin; fix IDs take 1, 2, 3, 1, 2, 3 ... files
# (set d: 2 each).
make_set() {
    local set=$1 n size dir fixed
    n=$(set_files "$set"); size=$(set_size "$set"); dir=$TMP/www/$set; fixed=$(set_group "$set")
    mkdir -p "$dir"
    head -c $((n * size)) /dev/urandom | split -b "$size" -a 5 -d --additional-suffix=.bin - "$dir/d_${set}_"
    chmod 644 "$dir"/*.bin
    (cd "$dir" && sha1sum -- *.bin) > "$TMP/$set.sha1"
    local fix=0 left=0 group=0 hash name
    : > "$TMP/$set.manifest"; : > "$TMP/$set.curl"; : > "$TMP/$set.aria2"
    while read -r hash name; do
        if [ "$left" = 0 ]; then
            fix=$((fix + 1)); group=$((group % 3 + 1)); left=$group
            [ "$fixed" = 0 ] || left=$fixed
        fi
        left=$((left - 1))
        local url="https://127.0.0.1:$PORT/$set/$name"
        printf 'bench-%s-%05d %s %s %s Fix %s\n' "$set" "$fix" "$name" "$size" "$hash" "$url" >> "$TMP/$set.manifest"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$name" >> "$TMP/$set.curl"
        printf '%s\n  out=%s\n  checksum=sha-1=%s\n' "$url" "$name" "$hash" >> "$TMP/$set.aria2"
    done < "$TMP/$set.sha1"
    FIXIDS=$fix
    # The orv row asks for these by name.
    awk '{ print $1 }' "$TMP/$set.manifest" | uniq > "$TMP/$set.fixids"
    # The limit: twenty shares of the transfer list, one curl process each.
    rm -f "$TMP/$set.share."*
    awk -v base="$TMP/$set.share." 'NR % 2 == 1 { url = $0; next } { f = base ((NR / 2 - 1) % 20); print url > f; print $0 > f }' \
        "$TMP/$set.curl"
}

# ---- the query endpoint: the sample service offering only the manifest
start_service() {
    local set=$1 dir=$TMP/service-$1
    mkdir -p "$dir"
    "${PIN[@]}" "$SERVICE" --cert-dir "$dir" --port-file "$dir/port" --no-generated --manifest "$TMP/$set.manifest" \
        > "$dir/out.log" 2>&1 &
    SERVICE_PID=$!
    local i
    for i in $(seq 1 100); do
        [ -s "$dir/port" ] && break
        kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$dir/out.log" >&2; fail "sample service did not start"; }
        sleep 0.1
    done
    [ -s "$dir/port" ] || fail "sample service wrote no port"
    # The library trusts one CA file for the service and the file server.
    cat "$TMP/pki/ca.pem" "$dir/ca.pem" > "$TMP/trust.pem"
    printf 'ACQUIRE_SERVER_URL = https://127.0.0.1:%s/services/ContentService/SearchDrivers\n' \
        "$(cat "$dir/port")" > "$TMP/zevavoruri.conf"
    # The same files as an orv catalog, made by the service from the manifest.
    ORV_CATALOG=https://127.0.0.1:$(cat "$dir/port")/orv/catalog.json
}

stop_service() {
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
    SERVICE_PID=
}

# ---- one timed run: SECONDS_TAKEN and RSS_KIB (peak resident memory of the
# largest process of the command) are set; the command's output goes to
# $TMP/out.log.
timed() {
    local start end
    start=$EPOCHREALTIME
    if ! "${PIN[@]}" /usr/bin/time -f %M -o "$TMP/rss" "$@" > "$TMP/out.log" 2>&1; then
        cat "$TMP/out.log" >&2
        fail "failed: $*"
    fi
    end=$EPOCHREALTIME
    SECONDS_TAKEN=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    RSS_KIB=$(tail -n 1 "$TMP/rss")
}

# Every expected file is there with its SHA-1 and nothing else is.
verify_dir() {
    local set=$1 dir=$2 count
    count=$(find "$dir" -mindepth 1 | wc -l)
    [ "$count" = "$(set_files "$set")" ] || fail "$dir holds $count entries, expected $(set_files "$set")"
    (cd "$dir" && sha1sum -c --quiet "$TMP/$set.sha1") || fail "wrong content in $dir"
}

# Connections and full TLS handshakes nginx saw since the log was emptied;
# waits a moment for the log lines of the last requests.
clear_log() { : > "$TMP/nginx/logs/access.log"; }
count_connections() {
    local expected=$1 i
    for i in $(seq 1 50); do
        [ "$(wc -l < "$TMP/nginx/logs/access.log")" -ge "$expected" ] && break
        sleep 0.05
    done
    CONNS=$(awk '$2 == 1' "$TMP/nginx/logs/access.log" | wc -l)
    HANDSHAKES=$(awk '$2 == 1 && $3 != "r"' "$TMP/nginx/logs/access.log" | wc -l)
    local bad
    bad=$(awk '$4 != 200 && $4 != 206' "$TMP/nginx/logs/access.log" | wc -l)
    [ "$bad" = 0 ] || fail "nginx answered $bad requests with an error"
}

record() { echo "$1 $2 $3 $SECONDS_TAKEN $RSS_KIB ${CONNS:--} ${HANDSHAKES:--}" >> "$TMP/results"; }

# The library: a whole acquisition into DIR; checks what it says it did.
run_library() {
    local set=$1 workers=$2 dir=$3 expect_fetched=$4
    timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" ACQUIRE_THREAD_NUM="$workers" \
        "${WRAP[@]}" "$DRIVER" "$dir" "$TMP/trust.pem"
    check_driver_line "library run into $dir" "$expect_fetched"
}

# What the driver says it did: a success with EXPECT files fetched, none
# failed, and with 0 fetched every fix ID present.
check_driver_line() {
    local what=$1 expect_fetched=$2 line
    line=$(grep '^result=' "$TMP/out.log") || fail "no summary from the driver"
    case " $line " in
        *" result=0 fetched=$expect_fetched failed=0 "*) ;;
        *) cat "$TMP/out.log" >&2; fail "$what: $line" ;;
    esac
    if [ "$expect_fetched" = 0 ]; then
        case " $line " in *" fixids_present=$FIXIDS "*) ;; *) fail "not every fix ID present: $line" ;; esac
    fi
}

# The orv back end: a whole acquisition of the set's fix IDs into DIR through
# the client library, whose root data directory stays outside DIR.
run_orv() {
    local set=$1 workers=$2 dir=$3 expect_fetched=$4
    timed env TEST_FSP="$ORV_CATALOG" ACQUIRE_THREAD_NUM="$workers" \
        "${WRAP[@]}" "$DRIVER" --service orv --orv-root "$TMP/orv-root" --fix-ids "$TMP/$set.fixids" \
        "$dir" "$TMP/trust.pem"
    check_driver_line "orv run into $dir" "$expect_fetched"
}

# The tool: the same acquisition as run_library's, by the program a user
# runs, with its JSON report written beside the download directory.
run_tool() {
    local set=$1 dir=$2
    rm -f "$TMP/tool.json"
    timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" "$TOOL" acquire -m 7X06 --progress plain -q \
        --json "$TMP/tool.json" -j 10 --ca-file "$TMP/trust.pem" --download-dir "$dir"
    [ -s "$TMP/tool.json" ] || fail "the tool wrote no report"
}

# The orv row belongs to set a, and to the smoke run's set.
orv_row() { [ "$1" = a ] || [ "$1" = s ]; }

run_round() {
    local set=$1 round=$2 n dir=$TMP/dl
    n=$(set_files "$set")

    for workers in 10 20; do
        rm -rf "$dir"; mkdir "$dir"; clear_log
        run_library "$set" "$workers" "$dir" "$n"
        count_connections "$n"; record "$set" "lib$workers" "$round"
        verify_dir "$set" "$dir"
        if [ "$workers" = 10 ]; then
            # Everything present: the library's check against hashing alone.
            clear_log
            run_library "$set" 10 "$dir" 0
            count_connections 0; record "$set" libfull "$round"
            CONNS=; HANDSHAKES=
            timed sh -c 'cd "$1" && sha1sum -c --quiet "$2"' sha1sum "$dir" "$TMP/$set.sha1"
            record "$set" sha1sum "$round"

            rm -rf "$dir"; mkdir "$dir"; clear_log
            timed sh -c 'cd "$1" && curl --parallel --parallel-max 10 --fail --silent --show-error \
                --cacert "$2" --config "$3" && sha1sum -c --quiet "$4"' curl \
                "$dir" "$TMP/pki/ca.pem" "$TMP/$set.curl" "$TMP/$set.sha1"
            count_connections "$n"; record "$set" curl "$round"
            verify_dir "$set" "$dir"
        fi
    done

    if [ -n "$TOOL" ]; then
        rm -rf "$dir"; mkdir "$dir"; clear_log
        run_tool "$set" "$dir"
        count_connections "$n"; record "$set" tool10 "$round"
        verify_dir "$set" "$dir"
    fi

    if orv_row "$set"; then
        rm -rf "$dir"; mkdir "$dir"; clear_log
        run_orv "$set" 10 "$dir" "$n"
        count_connections "$n"; record "$set" orv10 "$round"
        verify_dir "$set" "$dir"
    fi

    rm -rf "$dir"; mkdir "$dir"; clear_log
    timed aria2c -j 10 --check-integrity=true --ca-certificate="$TMP/pki/ca.pem" -i "$TMP/$set.aria2" \
        -d "$dir" --quiet=true --auto-file-renaming=false
    count_connections "$n"; record "$set" aria2 "$round"
    verify_dir "$set" "$dir"

    # The limit: 20 curl processes at once, no query, no hashing.
    rm -rf "$dir"; mkdir "$dir"; clear_log
    timed bash -c 'cd "$1" && ca=$2 && shift 2 && pids=()
        for share in "$@"; do curl --fail --silent --show-error --cacert "$ca" --config "$share" & pids+=($!); done
        status=0; for pid in "${pids[@]}"; do wait "$pid" || status=1; done; exit $status' limit \
        "$dir" "$TMP/pki/ca.pem" "$TMP/$set.share."*
    count_connections "$n"; record "$set" limit "$round"
    verify_dir "$set" "$dir"
    rm -rf "$dir"
}

# ---- summary: medians per tool, and the median of the per-round ratios
median() { { grep -E '^[0-9.eE+-]+$' || true; } | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t && $3 > 0 { print $c }' "$TMP/results"; }
pair_ratios() {
    awk -v s="$1" -v x="$2" -v y="$3" '$1 == s && $3 > 0 && $2 == x { a[$3] = $4 } $1 == s && $3 > 0 && $2 == y { b[$3] = $4 }
        END { for (r in a) if (r in b && b[r] > 0) print a[r] / b[r] }' "$TMP/results"
}

summarize() {
    local set=$1 bytes
    bytes=$(( $(set_files "$set") * $(set_size "$set") ))
    echo
    echo "set $set: $(set_label "$set") ($(human "$bytes")), $FIXIDS fix IDs; median of $REPEAT rounds after $WARMUP warm-up"
    printf '%-40s %9s %9s %7s %8s %9s %12s\n' tool "median s" "MiB/s" conns "full TLS" "peak MiB" "ratio (med)"
    local tool label base s conns hs rss ratio
    for tool in lib10 lib20 tool10 orv10 curl aria2 limit libfull sha1sum; do
        case $tool in
            lib10) label="library, 10 workers"; base=curl ;;
            tool10) label="zevavoruri acquire -j 10 --json"; base=lib10 ;;
            lib20) label="library, 20 workers"; base=curl ;;
            orv10) label="orv back end, 10 workers"; base=curl ;;
            limit) label="limit: 20 curl processes, no hashing"; base= ;;
            curl) label="curl --parallel-max 10 + sha1sum -c"; base= ;;
            aria2) label="aria2c -j 10 --check-integrity"; base=curl ;;
            libfull) label="library, every file present"; base=sha1sum ;;
            sha1sum) label="sha1sum -c of the same files"; base= ;;
        esac
        s=$(column_of "$set" $tool 4 | median)
        # Rows a set does not run (orv outside set a) are left out.
        [ "$s" = - ] && continue
        rss=$(column_of "$set" $tool 5 | median)
        conns=$(column_of "$set" $tool 6 | median)
        hs=$(column_of "$set" $tool 7 | median)
        ratio=-
        [ -n "$base" ] && ratio=$(pair_ratios "$set" $tool $base | median)
        awk -v t=$tool -v l="$label" -v s="$s" -v b="$bytes" -v c="$conns" -v h="$hs" -v m="$rss" -v r="$ratio" -v base="$base" 'BEGIN {
            rate = (t == "libfull" || t == "sha1sum") ? "-" : sprintf("%.1f", b / 1048576 / s)
            rt = (r == "-") ? "-" : sprintf("%.2f /%s", r, base)
            printf "%-40s %9.3f %9s %7s %8s %9.1f %12s\n", l, s, rate, c, h, m / 1024, rt }'
        if [ "$tool" = lib10 ] || [ "$tool" = lib20 ] || [ "$tool" = orv10 ]; then
            ratio=$(pair_ratios "$set" $tool limit | median)
            awk -v r="$ratio" 'BEGIN { if (r != "-") printf "%-40s %9s %9s %7s %8s %9s %12s\n", "", "", "", "", "", "", sprintf("%.2f /limit", r) }'
        fi
    done
    # The tool's targets: time within 1.15 of the library's, peak memory
    # within 1.5.
    local tool_m lib_m
    tool_m=$(column_of "$set" tool10 5 | median); lib_m=$(column_of "$set" lib10 5 | median)
    ratio=$(pair_ratios "$set" tool10 lib10 | median)
    if [ "$tool_m" != - ] && [ "$lib_m" != - ] && [ "$ratio" != - ]; then
        awk -v r="$ratio" -v t="$tool_m" -v l="$lib_m" 'BEGIN {
            m = t / l
            printf "tool against library (10 workers): time %.2f (target 1.15: %s), peak memory %.2f (target 1.5: %s)\n",
                r, (r <= 1.15 ? "met" : "MISSED"), m, (m <= 1.5 ? "met" : "MISSED") }'
    fi
    local per_file
    per_file=$(column_of "$set" lib10 4 | median)
    awk -v s="$per_file" -v n="$(set_files "$set")" 'BEGIN { if (s != "-") printf "library, 10 workers: %.1f us per file\n", s / n * 1e6 }'
}

# ---- main
make_certificates
start_nginx
echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(nproc) cores${CORES:+ (pinned to $CORES)}, HTTPS on 127.0.0.1:$PORT; $(curl --version | head -n 1 | cut -d' ' -f1-2), $(aria2c --version | head -n 1)"
: > "$TMP/results"
for set in ${SETS//,/ }; do
    case $set in a|b|c|d|s) ;; *) fail "unknown data set $set (a, b, c or d)" ;; esac
    need_kib=$(( 2 * $(set_files "$set") * $(set_size "$set") / 1024 + 65536 ))
    have_kib=$(df -Pk "$TMP" | awk 'NR == 2 { print $4 }')
    [ "$have_kib" -ge "$need_kib" ] || fail "set $set needs $((need_kib / 1024)) MiB free in $TMP"
    make_set "$set"
    start_service "$set"
    if [ -n "$UNDER" ]; then
        run_one=run_library; what=library
        [ "$UNDER_ORV" = 1 ] && { run_one=run_orv; what=orv; }
        rm -rf "$TMP/dl"; mkdir "$TMP/dl"
        if [ "$UNDER_PRESENT" = 1 ]; then
            KEPT_WRAP=("${WRAP[@]}"); WRAP=()
            $run_one "$set" 10 "$TMP/dl" "$(set_files "$set")"
            WRAP=("${KEPT_WRAP[@]}")
            $run_one "$set" 10 "$TMP/dl" 0
        else
            $run_one "$set" 10 "$TMP/dl" "$(set_files "$set")"
        fi
        verify_dir "$set" "$TMP/dl"
        echo "set $set: one $what run under $UNDER: $SECONDS_TAKEN s, peak resident $((RSS_KIB / 1024)) MiB"
        rm -rf "$TMP/dl"
        stop_service
        rm -rf "${TMP:?}/www/$set"
        continue
    fi
    for round in $(seq $((1 - WARMUP)) "$REPEAT"); do
        run_round "$set" "$round"
        [ "$SMOKE" = 1 ] || echo "set $set round $round done" >&2
    done
    stop_service
    rm -rf "${TMP:?}/www/$set"
    summarize "$set"
done

if [ "$SMOKE" = 1 ]; then
    echo "smoke: every tool fetched and verified every file"
    exit 0
fi
[ -z "$UNDER" ] || exit 0
rss_a=$(column_of a lib10 5 | median)
rss_b=$(column_of b lib10 5 | median)
if [ "$rss_a" != - ] && [ "$rss_b" != - ]; then
    awk -v a="$rss_a" -v b="$rss_b" 'BEGIN { printf "\npeak resident memory of the library (10 workers): a %.1f MiB, b %.1f MiB, b/a %.2f\n", a / 1024, b / 1024, b / a }'
fi
# How the cost grows with the number of files: set d against set c.
c_s=$(column_of c lib10 4 | median); d_s=$(column_of d lib10 4 | median)
c_m=$(column_of c lib10 5 | median); d_m=$(column_of d lib10 5 | median)
if [ "$c_s" != - ] && [ "$d_s" != - ]; then
    awk -v cs="$c_s" -v ds="$d_s" -v cm="$c_m" -v dm="$d_m" -v cn="$(set_files c)" -v dn="$(set_files d)" 'BEGIN {
        printf "per file (10 workers): c %.1f us, d %.1f us, d/c %.2f; peak memory c %.1f MiB, d %.1f MiB, d/c %.2f\n",
            cs / cn * 1e6, ds / dn * 1e6, (ds / dn) / (cs / cn), cm / 1024, dm / 1024, dm / cm }'
fi

# ---- the medians as JSON and as a bar chart
json_sets() {
    local set tool key value first_set=1 first
    printf '{"sets": {'
    for set in ${SETS//,/ }; do
        [ "$first_set" = 1 ] || printf ', '
        first_set=0; first=1
        printf '"%s": {' "$set"
        for tool in lib10 lib20 tool10 orv10 curl aria2 libfull sha1sum limit; do
            case $tool in lib10) key=library10 ;; lib20) key=library20 ;; libfull) key=present ;; *) key=$tool ;; esac
            value=$(column_of "$set" $tool 4 | median)
            [ "$value" = - ] && continue
            [ "$first" = 1 ] || printf ', '
            first=0
            printf '"%s": %s' "$key" "$value"
        done
        value=$(column_of "$set" lib10 5 | median)
        [ "$value" = - ] || { printf '%s"peakMiB10": %s' "$([ "$first" = 1 ] || echo ', ')" "$(awk -v m="$value" 'BEGIN { printf "%.1f", m / 1024 }')"; first=0; }
        value=$(column_of "$set" tool10 5 | median)
        [ "$value" = - ] || printf '%s"toolPeakMiB10": %s' "$([ "$first" = 1 ] || echo ', ')" "$(awk -v m="$value" 'BEGIN { printf "%.1f", m / 1024 }')"
        printf '}'
    done
    printf '}}\n'
}
if [ -n "$JSON_OUT" ]; then
    json_sets > "$JSON_OUT"
    echo "medians written to $JSON_OUT"
fi
if [ -n "$PLOT_OUT" ]; then
    # One group of bars per set, seconds on a log scale; above each library
    # bar its ratio to curl and to the limit. The orv bar only when a set ran
    # it (gnuplot refuses a column without a single value).
    plot_tools="lib10 lib20"
    awk '$2 == "tool10" && $3 > 0 { found = 1 } END { exit !found }' "$TMP/results" && plot_tools="$plot_tools tool10"
    awk '$2 == "orv10" && $3 > 0 { found = 1 } END { exit !found }' "$TMP/results" && plot_tools="$plot_tools orv10"
    plot_tools="$plot_tools curl aria2 limit libfull sha1sum"
    : > "$TMP/plot.dat"
    for set in ${SETS//,/ }; do
        printf '%s' "$set" >> "$TMP/plot.dat"
        for tool in $plot_tools; do
            printf ' %s' "$(column_of "$set" $tool 4 | median | sed 's/^-$/NaN/')" >> "$TMP/plot.dat"
        done
        printf ' "%s"\n' "$(pair_ratios "$set" lib10 curl | median | awk '{ if ($1 == "-") print ""; else printf "%.2f", $1 }')/$(pair_ratios "$set" lib10 limit | median | awk '{ if ($1 == "-") print ""; else printf "%.2f", $1 }')" >> "$TMP/plot.dat"
    done
    plot_lines= column=2 bars=0
    for tool in $plot_tools; do
        case $tool in
            lib10) title="library, 10 workers" ;;
            lib20) title="library, 20 workers" ;;
            tool10) title="zevavoruri acquire -j 10" ;;
            orv10) title="orv back end, 10 workers" ;;
            curl) title="curl --parallel + sha1sum -c" ;;
            aria2) title="aria2c --check-integrity" ;;
            limit) title="limit (20 curl, no hashing)" ;;
            libfull) title="library, all present" ;;
            sha1sum) title="sha1sum -c" ;;
        esac
        if [ "$column" = 2 ]; then
            plot_lines="\"$TMP/plot.dat\" using 2:xtic(1) title \"$title\""
        else
            plot_lines="$plot_lines, '' using $column title \"$title\""
        fi
        column=$((column + 1)); bars=$((bars + 1))
    done
    # The labels stand over the first bar of each group: with n bars and a
    # gap of one its centre lies (n - 1) / 2 / (n + 1) left of the group's.
    label_x=$(awk -v n="$bars" 'BEGIN { printf "%.3f", (n - 1) / 2 / (n + 1) }')
    plot_lines="$plot_lines, '' using (\$0 - $label_x):(\$2 * 1.5):$column with labels font \"sans,9\" notitle"
    gnuplot <<GNUPLOT
set terminal svg size 1000,520 dynamic enhanced font "sans,11"
set output "$PLOT_OUT"
set title "Whole acquisitions on loopback HTTPS, medians of $REPEAT rounds ($(nproc) cores${CORES:+, pinned to $CORES})"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel "seconds (log scale)"
set key outside right top vertical
set grid ytics
set xtics nomirror
plot $plot_lines
GNUPLOT
    echo "chart written to $PLOT_OUT (labels: library, 10 workers / curl and / limit)"
fi
echo
echo "whole run: ${SECONDS} s"
