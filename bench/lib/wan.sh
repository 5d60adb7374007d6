# shellcheck shell=bash
# The rows of bench/run.sh over a delayed link (--rows wan, cut): the servers
# in one network namespace, the clients in another, joined by a VDE hub and
# wirefilter delaying each way by WAN_DELAY_MS; and the cut row, where a relay
# of the bench's own closes every connection after WAN_CUT bytes. Sourced by
# run.sh after servers.sh and rows.sh; sets SRV and CLI (the command prefixes
# of the two namespaces), WAN_RTT_MS and WAN_MIBPS (the link as measured),
# and reads TMP, PIN, DRIVER, TOOL, RELAY, PORT and the set's lists.
#
# The link. This kernel has no netem (no sch_netem module, "Specified qdisc
# kind is unknown"), so the delay comes from user space: the service
# namespace's tap is a port of `vde_switch --hub`, and `wirefilter` joins the
# hub to the client namespace's tap, holding every frame for the delay each
# way. The clients keep talking to 127.0.0.1 as on loopback (the certificates
# name it): their namespace rewrites those connections to the service
# namespace's address (nftables DNAT, with route_localnet), which hands them
# to its loopback, where nginx, the sample service and the relay listen.

WAN_DELAY_MS=40
WAN_CUT=$((8 * 1024 * 1024))
WAN_SRV_ADDR=10.250.77.1
WAN_CLI_ADDR=10.250.77.2
WAN_TAP=zvb0
# The emulator's queues: every frame in flight at the delay must fit, so that
# the emulator itself drops nothing (at 100 MB/s and 40 ms some 3000 frames).
WAN_TXQUEUELEN=10000
WAN_DGRAM_QLEN=8192
WAN_SOCKBUF=$((16 * 1024 * 1024))
WAN_PROBE_MIB=32
WAN_PROBE_STREAMS=10

SRV=()
CLI=()
WAN_NS_SRV=
WAN_NS_CLI=
WAN_SAVED_SOCKBUF=
WAN_LOCK_FD=
RELAY_PID=
RELAY_PORT=

# Whether the run has the rows over the delayed link.
wan_run() { case ",$ROWS," in *,wan,*|*,cut,*) true ;; *) false ;; esac; }
# The cut row belongs to set a (and the smoke set).
cut_row() { wanted cut && { [ "$1" = a ] || [ "$1" = s ]; }; }

# Root, the emulator and the namespaces' tools, or a clear line why not
# (exit status 77: the rows cannot run here).
wan_check() {
    local tool
    [ "$(id -u)" = 0 ] || { echo "run.sh: --rows wan and cut need root (network namespaces, taps)" >&2; exit 77; }
    for tool in vde_switch wirefilter; do
        command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (Debian package vde2: scripts/install-deps.sh bench)" >&2; exit 77; }
    done
    for tool in ip nft ping wget sysctl; do
        command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 77; }
    done
    [ -x "$RELAY" ] || { echo "run.sh: no relay program $RELAY (--relay FILE)" >&2; exit 69; }
}

# Whether the kernel could delay by itself: a netem qdisc on the service
# namespace's loopback. Said, not used: the rows take wirefilter either way.
netem_note() {
    if "${SRV[@]}" tc qdisc add dev lo root netem delay 1ms >/dev/null 2>&1; then
        "${SRV[@]}" tc qdisc del dev lo root >/dev/null 2>&1 || true
        echo "netem available (not used)"
    else
        echo "no netem in this kernel"
    fi
}

# The two namespaces, the hub and the wirefilter between them, addresses and
# the rewrite to loopback; then the round trip, measured.
wan_up() {
    local dir=$TMP/wan ns
    mkdir -p "$dir"
    WAN_NS_SRV=zvbench-srv-$$
    WAN_NS_CLI=zvbench-cli-$$
    ip netns add "$WAN_NS_SRV" || fail "cannot make network namespace $WAN_NS_SRV"
    ip netns add "$WAN_NS_CLI" || fail "cannot make network namespace $WAN_NS_CLI"
    SRV=(ip netns exec "$WAN_NS_SRV")
    CLI=(ip netns exec "$WAN_NS_CLI")
    for ns in "$WAN_NS_SRV" "$WAN_NS_CLI"; do
        ip netns exec "$ns" ip link set lo up
        # Per namespace: the emulator's datagram queues, connections to
        # 127.0.0.1 carried over the tap, and conntrack that follows windows
        # as wide as the link's.
        ip netns exec "$ns" sysctl -qw net.unix.max_dgram_qlen=$WAN_DGRAM_QLEN \
            net.ipv4.conf.all.route_localnet=1 net.netfilter.nf_conntrack_tcp_be_liberal=1 \
            net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 ||
            fail "cannot set the link's sysctls in $ns"
        ip netns exec "$ns" ip tuntap add dev "$WAN_TAP" mode tap
        ip netns exec "$ns" ip link set "$WAN_TAP" txqueuelen $WAN_TXQUEUELEN
        ip netns exec "$ns" sysctl -qw "net.ipv4.conf.$WAN_TAP.route_localnet=1"
    done
    # The emulator's sockets take the machine's default buffer sizes, which
    # only the first namespace can set: raised for the moment its two
    # processes start, then put back (also by the exit trap). Two runs at
    # once take turns (a lock on the setting itself), so that neither saves
    # the other's raised value.
    exec {WAN_LOCK_FD}< /proc/sys/net/core/wmem_default
    flock -w 120 "$WAN_LOCK_FD" || fail "another benchmark holds the link set-up lock"
    WAN_SAVED_SOCKBUF="$(sysctl -n net.core.wmem_default) $(sysctl -n net.core.rmem_default)"
    sysctl -qw net.core.wmem_default=$WAN_SOCKBUF net.core.rmem_default=$WAN_SOCKBUF
    "${SRV[@]}" vde_switch --daemon --hub --tap "$WAN_TAP" --sock "$dir/switch" --pidfile "$dir/switch.pid" \
        < /dev/null > "$dir/switch.log" 2>&1 || { restore_sockbuf; fail "vde_switch did not start: $(cat "$dir/switch.log")"; }
    wait_for_file "$dir/switch/ctl" "vde_switch"
    "${CLI[@]}" wirefilter --daemon --pidfile "$dir/wirefilter.pid" -v "$dir/switch:tap://$WAN_TAP" -d "$WAN_DELAY_MS" \
        < /dev/null > "$dir/wirefilter.log" 2>&1 || { restore_sockbuf; fail "wirefilter did not start: $(cat "$dir/wirefilter.log")"; }
    wait_for_file "$dir/wirefilter.pid" "wirefilter"
    restore_sockbuf
    "${SRV[@]}" ip addr add "$WAN_SRV_ADDR/30" dev "$WAN_TAP"
    "${CLI[@]}" ip addr add "$WAN_CLI_ADDR/30" dev "$WAN_TAP"
    "${SRV[@]}" ip link set "$WAN_TAP" up
    "${CLI[@]}" ip link set "$WAN_TAP" up
    "${CLI[@]}" nft -f - <<NFT || fail "cannot set the client namespace's rewrite"
table ip zevavoruri_bench {
    chain out { type nat hook output priority -100; ip daddr 127.0.0.1 meta l4proto tcp dnat to $WAN_SRV_ADDR; }
    chain post { type nat hook postrouting priority 100; oifname "$WAN_TAP" snat to $WAN_CLI_ADDR; }
}
NFT
    "${SRV[@]}" nft -f - <<NFT || fail "cannot set the service namespace's rewrite"
table ip zevavoruri_bench {
    chain pre { type nat hook prerouting priority -100; iifname "$WAN_TAP" ip daddr $WAN_SRV_ADDR meta l4proto tcp dnat to 127.0.0.1; }
}
NFT
    measure_rtt
}

restore_sockbuf() {
    [ -n "$WAN_SAVED_SOCKBUF" ] || return 0
    local wmem rmem
    read -r wmem rmem <<< "$WAN_SAVED_SOCKBUF"
    sysctl -qw "net.core.wmem_default=$wmem" "net.core.rmem_default=$rmem" || true
    WAN_SAVED_SOCKBUF=
    exec {WAN_LOCK_FD}>&-
}

# Waits up to ten seconds for FILE, which WHAT makes once it runs.
wait_for_file() {
    for _ in $(seq 1 100); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    fail "$2 did not start"
}

# The idle round trip, from the median of ten pings; a link far from the
# wanted 2 x WAN_DELAY_MS fails the run.
measure_rtt() {
    local rtts
    "${CLI[@]}" ping -c 3 -i 0.2 -W 2 "$WAN_SRV_ADDR" > /dev/null 2>&1 || true
    rtts=$("${CLI[@]}" ping -c 10 -i 0.2 -W 2 "$WAN_SRV_ADDR" | sed -n 's/.*time=\([0-9.]*\) ms/\1/p')
    WAN_RTT_MS=$(echo "$rtts" | median)
    [ "$WAN_RTT_MS" != - ] || fail "no answer over the delayed link"
    awk -v r="$WAN_RTT_MS" -v d="$WAN_DELAY_MS" 'BEGIN { exit !(r >= 2 * d * 0.9 && r <= 2 * d * 1.5) }' ||
        fail "round trip over the delayed link $WAN_RTT_MS ms, wanted $((2 * WAN_DELAY_MS))"
}

# Everything the link made, on every way out: the emulator's two processes
# by their PIDs, then the namespaces (their taps and rules go with them).
wan_down() {
    local pidfile pid
    restore_sockbuf
    stop_relay
    for pidfile in "$TMP/wan/wirefilter.pid" "$TMP/wan/switch.pid"; do
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    [ -z "$WAN_NS_CLI" ] || ip netns del "$WAN_NS_CLI" 2>/dev/null || true
    [ -z "$WAN_NS_SRV" ] || ip netns del "$WAN_NS_SRV" 2>/dev/null || true
    WAN_NS_CLI=; WAN_NS_SRV=
}

# ---- what the link carried: frames in at one tap and out at the other
# (their difference is what the emulator lost) and the server's
# retransmitted segments, between link_mark and link_count.
tap_counters() {
    local srv=/sys/class/net/$WAN_TAP/statistics
    echo "$("${SRV[@]}" cat "$srv/tx_packets") $("${CLI[@]}" cat "$srv/rx_packets") $("${CLI[@]}" cat "$srv/tx_packets") $("${SRV[@]}" cat "$srv/rx_packets")"
}
# nstat keeps its history in a file of its own here, not the user's.
server_nstat() { "${SRV[@]}" env NSTAT_HISTORY="$TMP/wan/nstat.history" nstat "$@" 2>/dev/null; }
# Each waits for what is in flight (one delay each way) to arrive first.
link_mark() {
    sleep 0.2
    LINK_MARK=$(tap_counters)
    server_nstat -n > /dev/null || true
}
# Sets LINK_DROPS (frames the emulator lost, both ways) and RETRANS.
link_count() {
    sleep 0.2
    LINK_DROPS=$(echo "$LINK_MARK $(tap_counters)" | awk '{ print ($5 - $1) - ($6 - $2) + ($7 - $3) - ($8 - $4) }')
    RETRANS=$(server_nstat TcpRetransSegs | awk '$1 == "TcpRetransSegs" { print $2 }')
    RETRANS=${RETRANS:-0}
}

# The link's bandwidth: WAN_PROBE_STREAMS HTTPS streams of WAN_PROBE_MIB MiB
# each from nginx at once, the time less the round trips before the first
# byte (connection, TLS, request).
measure_bandwidth() {
    local start end seconds
    # The smoke run's set is tiny; so is its probe.
    [ "$SMOKE" = 1 ] && WAN_PROBE_MIB=2
    head -c $((WAN_PROBE_MIB * 1024 * 1024)) /dev/urandom > "$TMP/www/wan-probe.bin"
    chmod 644 "$TMP/www/wan-probe.bin"
    start=$EPOCHREALTIME
    # shellcheck disable=SC2016 # the inner shell expands them
    "${CLI[@]}" bash -c 'ca=$1 url=$2 n=$3 pids=()
        for _ in $(seq 1 "$n"); do curl --http1.1 -s -o /dev/null --fail --cacert "$ca" "$url" & pids+=($!); done
        status=0; for pid in "${pids[@]}"; do wait "$pid" || status=1; done; exit $status' probe \
        "$TMP/pki/ca.pem" "https://127.0.0.1:$PORT/wan-probe.bin" "$WAN_PROBE_STREAMS" || fail "the bandwidth probe failed"
    end=$EPOCHREALTIME
    rm -f "$TMP/www/wan-probe.bin"
    seconds=$(awk -v s="$start" -v e="$end" -v r="$WAN_RTT_MS" 'BEGIN { printf "%.4f", e - s - 3 * r / 1000 }')
    WAN_MIBPS=$(awk -v n="$WAN_PROBE_STREAMS" -v m="$WAN_PROBE_MIB" -v s="$seconds" 'BEGIN { printf "%.1f", n * m / s }')
}

# What the link can carry for SET: its bytes at the measured bandwidth, plus
# the three round trips no client avoids (TCP, TLS 1.3, the first request).
link_limit() {
    awk -v b="$(( $(set_files "$1") * $(set_size "$1") ))" -v m="$WAN_MIBPS" -v r="$WAN_RTT_MS" \
        'BEGIN { printf "%.4f", b / 1048576 / m + 3 * r / 1000 }'
}

# One line of a wan or cut row: "set row round seconds peak-KiB conns
# handshakes status drops retransmitted sent-bytes protocol", status 0 when
# the command succeeded and left the whole set, else its exit status or
# "bad"; the protocol most of its requests came in.
record_wan() {
    local protocol
    protocol=$(awk '{ n[$7]++ } END { for (p in n) if (n[p] > best) { best = n[p]; top = p } print (top == "" ? "-" : top) }' \
        "$TMP/nginx/logs/access.log")
    echo "$1 $2 $3 $SECONDS_TAKEN $RSS_KIB ${CONNS:--} ${HANDSHAKES:--} $ROW_STATUS $LINK_DROPS $RETRANS ${SENT_BYTES:--} $protocol" >> "$TMP/results"
}

# After a wan row: what nginx saw, what the link lost, whether the set is
# there; a failed row is recorded with its status and the run goes on.
finish_wan() {
    local set=$1 row=$2 round=$3
    link_count
    read_connections "$(set_files "$set")"
    ROW_STATUS=$STATUS
    if [ "$ROW_STATUS" = 0 ] && ! dir_matches "$set" "$TMP/dl"; then ROW_STATUS=bad; fi
    [ "$BAD_ANSWERS" = 0 ] || [ "$ROW_STATUS" != 0 ] || ROW_STATUS=bad
    if [ "$ROW_STATUS" != 0 ] && [ "$SMOKE" = 1 ]; then
        tail -n 5 "$TMP/out.log" >&2
        fail "$row failed (status $ROW_STATUS${DIR_PROBLEM:+: $DIR_PROBLEM})"
    fi
    if [ "$ROW_STATUS" != 0 ]; then
        echo "set $set round $round: $row failed (status $ROW_STATUS${DIR_PROBLEM:+: $DIR_PROBLEM}); last lines:" >&2
        tail -n 5 "$TMP/out.log" >&2
    fi
    DIR_PROBLEM=
    record_wan "$set" "$row" "$round"
}

# ---- the wan rows; each takes SET ROUND and a concurrency N

wan_library() {
    local set=$1 round=$2 n=$3
    fresh_dir; link_mark
    run_timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" ACQUIRE_THREAD_NUM="$n" "$DRIVER" "$TMP/dl" "$TMP/trust.pem"
    [ "$STATUS" != 0 ] || grep -q "^result=0 fetched=$(set_files "$set") failed=0 " "$TMP/out.log" || STATUS=bad
    finish_wan "$set" "wlib$n" "$round"
}

# The commands of the rows, shared by the wan and the cut rows.

# The tool with N workers, its report beside the download directory.
tool_fetch() {
    run_timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" "$TOOL" acquire -m 7X06 --progress plain -q \
        --json "$TMP/tool.json" -j "$1" --ca-file "$TMP/trust.pem" --download-dir "$TMP/dl"
}

# curl --parallel-max N over the config LIST with further flags, then
# sha1sum -c of SET.
curl_fetch() {
    local set=$1 list=$2 n=$3
    shift 3
    # shellcheck disable=SC2016 # the inner shell expands them
    run_timed sh -c 'cd "$1" && ca=$2 list=$3 sums=$4 n=$5 && shift 5 &&
        curl --parallel --parallel-max "$n" "$@" --fail --silent --show-error --cacert "$ca" --config "$list" &&
        sha1sum -c --quiet "$sums"' curl "$TMP/dl" "$TMP/pki/ca.pem" "$list" "$TMP/$set.sha1" "$n" "$@"
}

# aria2c -j N over the input file LIST, with the hashes it gives.
aria2_fetch() {
    run_timed aria2c -j "$2" --check-integrity=true --ca-certificate="$TMP/pki/ca.pem" -i "$1" \
        -d "$TMP/dl" --quiet=true --auto-file-renaming=false
}

wan_tool() {
    local set=$1 round=$2 n=$3
    fresh_dir; link_mark
    tool_fetch "$n"
    finish_wan "$set" "wtool$n" "$round"
}

# curl over HTTP/1.1 or HTTP/2 (VERSION 1.1 or 2).
wan_curl() {
    local set=$1 round=$2 n=$3 version=$4
    fresh_dir; link_mark
    curl_fetch "$set" "$TMP/$set.curl" "$n" "--http$version"
    finish_wan "$set" "wcurl${version%.1}-$n" "$round"
}

wan_aria2() {
    local set=$1 round=$2 n=$3
    fresh_dir; link_mark
    aria2_fetch "$TMP/$set.aria2" "$n"
    finish_wan "$set" "waria$n" "$round"
}

wan_rows() {
    local set=$1 round=$2 n
    for n in 10 20; do
        wan_library "$set" "$round" "$n"
        [ -z "$TOOL" ] || wan_tool "$set" "$round" "$n"
        wan_curl "$set" "$round" "$n" 1.1
        wan_curl "$set" "$round" "$n" 2
        wan_aria2 "$set" "$round" "$n"
    done
}

# ---- the cut row: every client fetches SET through the relay, which cuts
# each connection after WAN_CUT bytes towards the client and counts them.

# The relay in the service namespace in front of nginx, on RELAY_PORT once
# it has one.
start_relay() {
    local dir=$TMP/relay
    rm -f "$dir/port" "$dir/count"; mkdir -p "$dir"
    "${SRV[@]}" "$RELAY" --listen "127.0.0.1:${RELAY_PORT:-0}" --to "127.0.0.1:$PORT" --cut "$WAN_CUT" \
        --port-file "$dir/port" --count-file "$dir/count" > "$dir/out.log" 2>&1 &
    RELAY_PID=$!
    wait_for_port "$RELAY_PID" "$dir" relay
    RELAY_PORT=$(cat "$dir/port")
}

# Stops the relay; SENT_BYTES is what it sent towards the clients.
stop_relay() {
    SENT_BYTES=
    [ -n "$RELAY_PID" ] || return 0
    stop_child "$RELAY_PID"
    RELAY_PID=
    SENT_BYTES=$(sed -n 's/.* down=\([0-9]*\).*/\1/p' "$TMP/relay/count" 2>/dev/null)
}

# The lists of SET with the relay's port for nginx's, and the sample service
# answering with them.
cut_lists() {
    local set=$1 ext
    start_relay
    for ext in manifest curl aria2; do
        sed "s#https://127.0.0.1:$PORT/#https://127.0.0.1:$RELAY_PORT/#" "$TMP/$set.$ext" > "$TMP/$set.cut.$ext"
    done
    sed -n 's/^url = "\(.*\)"$/\1/p' "$TMP/$set.cut.curl" > "$TMP/$set.cut.wget"
    stop_relay
    stop_service
    start_service "$set" "$TMP/$set.cut.manifest"
}

# One cut row: CLIENT ROW SET ROUND; the relay is fresh for each.
cut_one() {
    local client=$1 row=$2 set=$3 round=$4
    fresh_dir; start_relay; link_mark
    "$client" "$set"
    stop_relay
    finish_wan "$set" "$row" "$round"
}

cut_tool() { tool_fetch 10; }

# curl 7.88 takes a cut for a failure it does not retry (exit 18) unless
# told that every error may be retried; over HTTP/1.1, since on its one
# HTTP/2 connection every cut breaks all ten transfers at once.
cut_curl() { curl_fetch "$1" "$TMP/$1.cut.curl" 10 --http1.1 --retry 5 --retry-all-errors -C -; }

cut_aria2() { aria2_fetch "$TMP/$1.cut.aria2" 10; }

# wget fetches one file at a time.
cut_wget() {
    # shellcheck disable=SC2016 # the inner shell expands them
    run_timed sh -c 'cd "$1" && wget -c -q --ca-certificate="$2" -i "$3" && sha1sum -c --quiet "$4"' wget \
        "$TMP/dl" "$TMP/pki/ca.pem" "$TMP/$1.cut.wget" "$TMP/$1.sha1"
}

cut_rows() {
    local set=$1 round=$2
    cut_row "$set" || return 0
    [ -z "$TOOL" ] || cut_one cut_tool cut-tool "$set" "$round"
    cut_one cut_curl cut-curl "$set" "$round"
    cut_one cut_aria2 cut-aria "$set" "$round"
    cut_one cut_wget cut-wget "$set" "$round"
}

# ---- the report

wan_label() {
    case $1 in
        wlib*) ROW_LABEL="library, ${1#wlib} workers" ;;
        wtool*) ROW_LABEL="zevavoruri acquire -j ${1#wtool}" ;;
        wcurl1-*) ROW_LABEL="curl --parallel-max ${1#wcurl1-} HTTP/1.1 + sha1sum" ;;
        wcurl2-*) ROW_LABEL="curl --parallel-max ${1#wcurl2-} HTTP/2 + sha1sum" ;;
        waria*) ROW_LABEL="aria2c -j ${1#waria} --check-integrity" ;;
        cut-tool) ROW_LABEL="zevavoruri acquire -j 10" ;;
        cut-curl) ROW_LABEL="curl --retry 5 -C - (10 at once)" ;;
        cut-aria) ROW_LABEL="aria2c -j 10" ;;
        cut-wget) ROW_LABEL="wget -c (one at a time)" ;;
    esac
}

# Column C of the rounds of row T in set S that succeeded.
ok_column_of() { awk -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t && $3 > 0 && $8 == "0" { print $c }' "$TMP/results"; }
# The statuses of the rounds of row T in set S that failed, as "3x bad".
failed_rounds() {
    awk -v s="$1" -v t="$2" '$1 == s && $2 == t && $3 > 0 && $8 != "0" { n[$8]++ } END { for (k in n) printf "%s%dx %s", (sep++ ? ", " : ""), n[k], k }' "$TMP/results"
}

wan_summary() {
    local set=$1 bytes row s conns drops retrans failed limit sent protocol
    wan_run || return 0
    bytes=$(( $(set_files "$set") * $(set_size "$set") ))
    if wanted wan; then
        limit=$(link_limit "$set")
        echo
        echo "set $set over the delayed link: round trip $WAN_RTT_MS ms, $WAN_MIBPS MiB/s measured; median of the rounds that succeeded"
        printf '%-44s %9s %9s %7s %9s %8s %9s %10s  %s\n' tool "median s" "MiB/s" conns protocol "lost fr" "retrans" "x limit" failed
        for row in wlib10 wlib20 wtool10 wtool20 wcurl1-10 wcurl1-20 wcurl2-10 wcurl2-20 waria10 waria20; do
            wan_label "$row"
            s=$(ok_column_of "$set" "$row" 4 | median)
            failed=$(failed_rounds "$set" "$row")
            [ "$s" != - ] || [ -n "$failed" ] || continue
            conns=$(ok_column_of "$set" "$row" 6 | median); drops=$(column_of "$set" "$row" 9 | median)
            retrans=$(column_of "$set" "$row" 10 | median)
            protocol=$(awk -v s="$set" -v t="$row" '$1 == s && $2 == t && $3 > 0 { p = $12 } END { print (p == "" ? "-" : p) }' "$TMP/results")
            awk -v l="$ROW_LABEL" -v s="$s" -v b="$bytes" -v c="$conns" -v p="$protocol" -v d="$drops" -v r="$retrans" -v lim="$limit" -v f="$failed" 'BEGIN {
                if (s == "-") printf "%-44s %9s %9s %7s %9s %8s %9s %10s  %s\n", l, "-", "-", "-", p, d, r, "-", f
                else printf "%-44s %9.3f %9.1f %7s %9s %8s %9s %10.2f  %s\n", l, s, b / 1048576 / s, c, p, d, r, s / lim, f }'
        done
        awk -v l="limit: $(human "$bytes") at $WAN_MIBPS MiB/s + 3 round trips" -v s="$limit" -v b="$bytes" 'BEGIN {
            printf "%-44s %9.3f %9.1f\n", l, s, b / 1048576 / s }'
        wan_targets "$set"
    fi
    if cut_row "$set"; then
        echo
        echo "set $set through the relay cutting every connection after $(human "$WAN_CUT"): sent = bytes the relay sent / the set's"
        printf '%-44s %9s %9s %7s %8s  %s\n' tool "median s" "sent" conns "lost fr" failed
        for row in cut-tool cut-curl cut-aria cut-wget; do
            wan_label "$row"
            s=$(ok_column_of "$set" "$row" 4 | median)
            failed=$(failed_rounds "$set" "$row")
            [ "$s" != - ] || [ -n "$failed" ] || continue
            sent=$(column_of "$set" "$row" 11 | median)
            conns=$(column_of "$set" "$row" 6 | median); drops=$(column_of "$set" "$row" 9 | median)
            awk -v l="$ROW_LABEL" -v s="$s" -v b="$bytes" -v x="$sent" -v c="$conns" -v d="$drops" -v f="$failed" 'BEGIN {
                st = (s == "-") ? "-" : sprintf("%.3f", s)
                sx = (x == "-") ? "-" : sprintf("%.3f", x / b)
                printf "%-44s %9s %9s %7s %8s  %s\n", l, st, sx, c, d, f }'
        done
        cut_targets "$set"
    fi
}

# At equal concurrency the tool ahead of curl (both versions) and aria2.
wan_targets() {
    local set=$1 n tool other o
    for n in 10 20; do
        tool=$(ok_column_of "$set" "wtool$n" 4 | median)
        for other in "wcurl1-$n" "wcurl2-$n" "waria$n"; do
            o=$(ok_column_of "$set" "$other" 4 | median)
            wan_label "$other"
            awk -v t="$tool" -v o="$o" -v n="$n" -v l="$ROW_LABEL" 'BEGIN {
                if (t == "-") printf "tool -j %s against %s: no successful tool round (target: ahead): MISSED\n", n, l
                else if (o == "-") printf "tool -j %s against %s: %.3f s, the other never succeeded: met\n", n, l, t
                else printf "tool -j %s against %s: %.2f (target below 1: %s)\n", n, l, t / o, (t < o ? "met" : "MISSED") }'
        done
    done
}

# The tool through the cuts: at most 1.1 times the set's bytes sent, and no
# slower than aria2.
cut_targets() {
    local set=$1 tool aria sent bytes
    bytes=$(( $(set_files "$set") * $(set_size "$set") ))
    tool=$(ok_column_of "$set" cut-tool 4 | median)
    aria=$(ok_column_of "$set" cut-aria 4 | median)
    sent=$(column_of "$set" cut-tool 11 | median)
    awk -v t="$tool" -v a="$aria" -v x="$sent" -v b="$bytes" 'BEGIN {
        if (x == "-") print "tool through the cuts: nothing counted (target 1.1): MISSED"
        else printf "tool through the cuts: sent %.3f of the set (target at most 1.1: %s)\n", x / b, (x / b <= 1.1 && t != "-" ? "met" : "MISSED")
        if (t == "-") print "tool through the cuts against aria2c: no successful tool round: MISSED"
        else if (a == "-") printf "tool through the cuts against aria2c: %.3f s, aria2c never succeeded: met\n", t
        else printf "tool through the cuts against aria2c: %.2f (target at most 1: %s)\n", t / a, (t <= a ? "met" : "MISSED") }'
}

# The set's wan and cut objects as members of json_set's object: per row the
# median seconds of its successful rounds (null when none), its failed
# rounds, and for the cut rows the bytes sent over the set's.
json_wan() {
    local set=$1 row key s failed sent bytes members
    wan_run || return 0
    bytes=$(( $(set_files "$set") * $(set_size "$set") ))
    if wanted wan; then
        members="\"rttMs\": $WAN_RTT_MS, \"linkMiBps\": $WAN_MIBPS, \"limit\": $(link_limit "$set")"
        for row in wlib10 wlib20 wtool10 wtool20 wcurl1-10 wcurl1-20 wcurl2-10 wcurl2-20 waria10 waria20; do
            case $row in
                wlib*) key=library${row#wlib} ;; wtool*) key=${row#w} ;; wcurl1-*) key=curlHttp1_${row#wcurl1-} ;;
                wcurl2-*) key=curlHttp2_${row#wcurl2-} ;; waria*) key=aria2_${row#waria} ;;
            esac
            s=$(ok_column_of "$set" "$row" 4 | median); failed=$(failed_rounds "$set" "$row")
            [ "$s" != - ] || [ -n "$failed" ] || continue
            members="$members, \"$key\": {\"seconds\": ${s/#-/null}, \"failed\": \"$failed\", \"lostFrames\": $(column_of "$set" "$row" 9 | median)}"
        done
        # shellcheck disable=SC2154 # json_set's local
        [ "$first" = 1 ] || printf ', '
        first=0
        printf '"wan": {%s}' "$members"
    fi
    if cut_row "$set"; then
        members="\"cutBytes\": $WAN_CUT, \"setBytes\": $bytes"
        for row in cut-tool cut-curl cut-aria cut-wget; do
            case $row in cut-tool) key=tool ;; cut-curl) key=curl ;; cut-aria) key=aria2 ;; cut-wget) key=wget ;; esac
            s=$(ok_column_of "$set" "$row" 4 | median); failed=$(failed_rounds "$set" "$row")
            sent=$(column_of "$set" "$row" 11 | median)
            [ "$s" != - ] || [ -n "$failed" ] || continue
            members="$members, \"$key\": {\"seconds\": ${s/#-/null}, \"failed\": \"$failed\", \"sentRatio\": $(awk -v x="$sent" -v b="$bytes" 'BEGIN { if (x == "-") print "null"; else printf "%.4f", x / b }')}"
        done
        [ "$first" = 1 ] || printf ', '
        first=0
        printf '"cut": {%s}' "$members"
    fi
}

# The chart of the wan rows as the SVG file OUT: per set the median of every
# row's successful rounds and the link's limit; over the library's bar the
# tool's ratio (10 workers) to curl over HTTP/1.1 and to aria2c.
write_wan_chart() {
    local out=$1 data=$TMP/wan-plot.dat set row titles=() rows="wlib10 wlib20 wtool10 wtool20 wcurl1-10 wcurl1-20 wcurl2-10 wcurl2-20 waria10 waria20"
    : > "$data"
    for set in ${SETS//,/ }; do
        printf '%s' "$set" >> "$data"
        for row in $rows; do
            printf ' %s' "$(ok_column_of "$set" "$row" 4 | median | sed 's/^-$/NaN/')" >> "$data"
        done
        printf ' %s' "$(link_limit "$set")" >> "$data"
        awk -v t="$(ok_column_of "$set" wtool10 4 | median)" -v c="$(ok_column_of "$set" wcurl1-10 4 | median)" \
            -v a="$(ok_column_of "$set" waria10 4 | median)" 'BEGIN {
            if (t == "-" || c == "-" || a == "-") print " \"\""; else printf " \"%.2f/%.2f\"\n", t / c, t / a }' >> "$data"
    done
    for row in $rows; do wan_label "$row"; titles+=("$ROW_LABEL"); done
    titles+=("limit of the link")
    draw_bars "$out" "$data" "Over a delayed link ($WAN_RTT_MS ms round trip, $WAN_MIBPS MiB/s), medians of $REPEAT rounds" "${titles[@]}"
}
