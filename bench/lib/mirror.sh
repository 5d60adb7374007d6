# shellcheck shell=bash
# The mirror rows of bench/run.sh (set a, and the smoke run's set): a
# repository filled once per set by `zevavoruri mirror` from the set's
# service, then, each round, twenty library clients at once acquiring the
# whole set from `zevavoruri serve` with the files sent by serve itself
# (mirror-serve) and by nginx through --files-base-url (mirror-nginx), beside
# nginx sending the same files to twenty curl clients at once, ten transfers
# each (mirror-limit). The ratio is the clients' aggregate throughput against
# that limit's. Sourced by run.sh; reads TMP, PIN, TOOL, DRIVER, PORT and
# the set's lists; sets SERVE_PID.

MIRROR_CLIENTS=20
SERVE_PID=

mirror_row() { [ -n "$TOOL" ] && { [ "$1" = a ] || [ "$1" = s ]; }; }

# Twenty downloads of the set at a time, with room to spare.
check_mirror_space() {
    local set=$1 need_kib have_kib
    mirror_row "$set" || return 0
    need_kib=$(( (MIRROR_CLIENTS + 2) * $(set_files "$set") * $(set_size "$set") / 1024 + 65536 ))
    have_kib=$(df -Pk "$TMP" | awk 'NR == 2 { print $4 }')
    [ "$have_kib" -ge "$need_kib" ] || fail "the mirror rows of set $set need $((need_kib / 1024)) MiB free in $TMP"
}

# The repository under nginx's root, so that nginx can serve its files/.
make_mirror() {
    local set=$1
    rm -rf "$TMP/www/repo"
    timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" "$TOOL" mirror --repo "$TMP/www/repo" -m 7X06 \
        --progress plain -q --ca-file "$TMP/trust.pem"
    chmod -R a+rX "$TMP/www/repo"
    verify_dir "$set" "$TMP/www/repo/files"
}

# serve on a free port with this run's server certificate; the clients'
# configuration names it. Extra arguments go to serve.
start_serve() {
    local dir=$TMP/serve
    rm -rf "$dir"; mkdir -p "$dir"
    "${PIN[@]}" "$TOOL" serve --repo "$TMP/www/repo" --listen 127.0.0.1:0 --port-file "$dir/port" \
        --cert "$TMP/pki/server.pem" --key "$TMP/pki/server-key.pem" "$@" > "$dir/out.log" 2>&1 &
    SERVE_PID=$!
    wait_for_port "$SERVE_PID" "$dir" serve
    printf 'ACQUIRE_SERVER_URL = https://127.0.0.1:%s/services/ContentService/SearchDrivers\n' \
        "$(cat "$dir/port")" > "$TMP/mirror.conf"
}

stop_serve() { stop_child "$SERVE_PID"; SERVE_PID=; }

# Every client's directory holds the set, and each library client says it
# fetched every file.
check_clients() {
    local set=$1 library=$2 i line
    for i in $(seq 1 "$MIRROR_CLIENTS"); do
        if [ "$library" = 1 ]; then
            line=$(grep '^result=' "$TMP/mdl/$i.log") || { cat "$TMP/mdl/$i.log" >&2; fail "mirror client $i said nothing"; }
            case " $line " in
                *" result=0 fetched=$(set_files "$set") failed=0 "*) ;;
                *) fail "mirror client $i: $line" ;;
            esac
        fi
        verify_dir "$set" "$TMP/mdl/$i"
    done
    rm -rf "$TMP/mdl"
}

# The twenty library clients against the serve just started.
run_mirror_clients() {
    local set=$1 row=$2 round=$3
    rm -rf "$TMP/mdl"; mkdir "$TMP/mdl"
    CONNS=; HANDSHAKES=
    # shellcheck disable=SC2016 # the inner shell expands them
    timed bash -c 'driver=$1 conf=$2 trust=$3 out=$4 clients=$5 pids=()
        for i in $(seq 1 "$clients"); do
            mkdir "$out/$i"
            ZEVAVORURI_CONFIG=$conf ACQUIRE_THREAD_NUM=10 "$driver" "$out/$i" "$trust" > "$out/$i.log" 2>&1 &
            pids+=($!)
        done
        status=0; for pid in "${pids[@]}"; do wait "$pid" || status=1; done; exit $status' clients \
        "$DRIVER" "$TMP/mirror.conf" "$TMP/trust.pem" "$TMP/mdl" "$MIRROR_CLIENTS"
    record "$set" "$row" "$round"
    check_clients "$set" 1
}

# mirror-serve: the files come from serve.
row_mirror_serve() {
    local set=$1 round=$2
    start_serve
    run_mirror_clients "$set" mirror-serve "$round"
    stop_serve
}

# mirror-nginx: serve answers the queries, nginx sends the files.
row_mirror_nginx() {
    local set=$1 round=$2
    start_serve --files-base-url "https://127.0.0.1:$PORT/repo"
    clear_log
    run_mirror_clients "$set" mirror-nginx "$round"
    stop_serve
}

# mirror-limit: twenty curl clients at once, each fetching the whole set from
# nginx with ten transfers at a time, no hashing.
row_mirror_limit() {
    local set=$1 round=$2
    rm -rf "$TMP/mdl"; mkdir "$TMP/mdl"
    CONNS=; HANDSHAKES=
    # shellcheck disable=SC2016 # the inner shell expands them
    timed bash -c 'ca=$1 list=$2 out=$3 clients=$4 pids=()
        for i in $(seq 1 "$clients"); do
            mkdir "$out/$i"
            (cd "$out/$i" && curl --parallel --parallel-max 10 --fail --silent --show-error --cacert "$ca" --config "$list") &
            pids+=($!)
        done
        status=0; for pid in "${pids[@]}"; do wait "$pid" || status=1; done; exit $status' limit \
        "$TMP/pki/ca.pem" "$TMP/$set.curl" "$TMP/mdl" "$MIRROR_CLIENTS"
    record "$set" mirror-limit "$round"
    check_clients "$set" 0
}

mirror_rows() {
    local set=$1 round=$2
    mirror_row "$set" || return 0
    row_mirror_serve "$set" "$round"
    row_mirror_nginx "$set" "$round"
    row_mirror_limit "$set" "$round"
}

# The mirror's lines of a set's table: seconds and aggregate MiB/s of each
# row, and the ratio of the clients' throughput to the limit's.
mirror_summary() {
    local set=$1 bytes row s ratio label
    mirror_row "$set" || return 0
    bytes=$(( MIRROR_CLIENTS * $(set_files "$set") * $(set_size "$set") ))
    for row in mirror-serve mirror-nginx mirror-limit; do
        s=$(column_of "$set" "$row" 4 | median)
        [ "$s" = - ] && continue
        case $row in
            mirror-serve) label="mirror: 20 clients, files from serve" ;;
            mirror-nginx) label="mirror: 20 clients, files from nginx" ;;
            mirror-limit) label="mirror limit: nginx to 20 curl clients" ;;
        esac
        ratio=-
        [ "$row" = mirror-limit ] || ratio=$(pair_ratios "$set" mirror-limit "$row" | median)
        awk -v l="$label" -v s="$s" -v b="$bytes" -v r="$ratio" 'BEGIN {
            rt = (r == "-") ? "-" : sprintf("%.2f limit", r)
            printf "%-40s %9.3f %9.1f %7s %8s %9s %12s\n", l, s, b / 1048576 / s, "-", "-", "-", rt }'
    done
    for row in mirror-serve mirror-nginx; do
        ratio=$(pair_ratios "$set" mirror-limit "$row" | median)
        [ "$ratio" = - ] && continue
        awk -v row="$row" -v r="$ratio" 'BEGIN {
            printf "%s against the limit: throughput %.2f (target 0.8: %s)\n", row, r, (r >= 0.8 ? "met" : "MISSED") }'
    done
}

# The mirror's medians as JSON members of json_set's object, whose FIRST
# says whether a member came before.
json_mirror() {
    local set=$1 row key value
    for row in mirror-serve mirror-nginx mirror-limit; do
        case $row in mirror-serve) key=mirrorServe ;; mirror-nginx) key=mirrorNginx ;; mirror-limit) key=mirrorLimit ;; esac
        value=$(column_of "$set" "$row" 4 | median)
        [ "$value" = - ] && continue
        # shellcheck disable=SC2154 # json_set's local
        [ "$first" = 1 ] || printf ', '
        first=0
        printf '"%s": %s' "$key" "$value"
    done
}
