#!/usr/bin/env bash
# Benchmark of a whole acquisition by the library against what an operator
# would script instead: curl --parallel followed by sha1sum -c, and aria2c
# with the hashes given; beside them the limit of this machine: the same
# files fetched by 20 curl processes at once, each keeping its connection
# over its share, with no query and no hashing. Everything runs on loopback:
# nginx serves the files over HTTPS with a certificate made for this run, the
# sample service answers the query with a manifest of those files. Every
# row that writes the set ends with its files flushed to the device, as the
# tool does by default: the library with --sync of the driver, curl, aria2c
# and the limit followed by sync --file-system (the mirror clients do not).
#
#   bench/run.sh [--repeat N] [--sets a,b,c,d] [--rows ROW,...] [--cores N]
#                [--json FILE] [--plot FILE.svg] [--driver FILE --service FILE [--tool FILE]]
#   bench/run.sh --smoke --driver FILE --service FILE [--tool FILE]
#   bench/run.sh --under "CMD ..." [--orv | --rows tool10] [--present] [--sets d]
#                [--driver FILE --service FILE [--tool FILE]]
#   bench/run.sh --rows wan[,cut] [--repeat N] [--sets a,c] [--json FILE]
#                [--driver FILE --service FILE --tool FILE --relay FILE]
#
# Data sets: a) 200 files of 1 MiB, b) 8 files of 128 MiB, c) 2000 files of
# 8 KiB, each split over fix IDs of 1 to 3 files; d) 20 000 files of 1 KiB
# over 10 000 fix IDs of 2 files. Set a alone also gets the orv row: the
# library's orv back end (10 workers) fetching the same files through its
# client library, by their fix IDs, from the catalog the sample service
# makes of the manifest; the other sets skip it. Every set also gets the
# tool row: the zevavoruri program as an operator runs it (--progress plain
# -q --json FILE -j 10), with its run model and report on top of the
# library; its time is compared with the library's (10 workers). --rows
# runs only the rows named (library10, library20, tool10, orv10, curl,
# aria2, present, sha1sum, limit, mirror; present and sha1sum need library10,
# whose download they use). Set a (and the smoke set) also gets the mirror
# rows: a repository filled by `zevavoruri mirror`, then 20 library clients
# at once acquiring the set from `zevavoruri serve` (files from serve, and
# from nginx through --files-base-url) beside nginx sending the same files
# to 20 curl clients; their throughput against that limit. --cores N pins every
# program of the run (nginx, the service and each tool) to the first N
# cores. --json writes the medians in seconds (and peak MiB), --plot draws
# them as a bar chart (gnuplot). --smoke runs one round on 6 files of 4 KiB,
# the orv row included, and fails when any tool's result is wrong. --under
# runs one library acquisition (10 workers) per set under the wrapper
# command (valgrind --tool=massif, say), checks it and stops; the wrapper
# writes its own report files. With --orv the wrapped run is the orv back
# end's, with --present it finds every file already there (a plain run
# fetches them); with --rows tool10 it is the tool's (--rows library10,
# orv10 or tool10 names the run wrapped).
#
# --rows wan runs the rows over a delayed link instead (root and vde2; sets
# a and c unless --sets says otherwise): the servers in one network
# namespace, the clients in another, 80 ms round trip; the library and the
# tool with 10 and 20 workers, curl over HTTP/1.1 and HTTP/2 and aria2c at
# 10 and 20, against the link's limit. --rows cut (set a) fetches the set
# through a relay that cuts every connection after 8 MiB: the tool, curl
# --retry, aria2c and wget -c, with the bytes each made the relay send. A
# failed row there is recorded with its status; the run goes on. Neither
# mixes with the loopback rows. docs/benchmark.md says how.
#
# The jobs live in bench/lib/: datasets.sh (the sets, their lists and
# checks), servers.sh (certificates, nginx, the sample service), rows.sh
# (one function per measured row), report.sh (tables and JSON), chart.sh and
# wan.sh (the delayed link, its rows and their report).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/lib/datasets.sh
. "$ROOT/bench/lib/datasets.sh"
# shellcheck source=SCRIPTDIR/lib/servers.sh
. "$ROOT/bench/lib/servers.sh"
# shellcheck source=SCRIPTDIR/lib/rows.sh
. "$ROOT/bench/lib/rows.sh"
# shellcheck source=SCRIPTDIR/lib/mirror.sh
. "$ROOT/bench/lib/mirror.sh"
# shellcheck source=SCRIPTDIR/lib/report.sh
. "$ROOT/bench/lib/report.sh"
# shellcheck source=SCRIPTDIR/lib/chart.sh
. "$ROOT/bench/lib/chart.sh"
# shellcheck source=SCRIPTDIR/lib/wan.sh
. "$ROOT/bench/lib/wan.sh"

REPEAT=5
SETS=
SMOKE=0
CORES=
JSON_OUT=
PLOT_OUT=
DRIVER=
SERVICE=
TOOL=
RELAY=
UNDER=
UNDER_PRESENT=0
UNDER_ORV=0
ROWS=
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}

usage() { sed -n '2,61s/^# \{0,1\}//p' "$0"; exit 64; }
while [ $# -gt 0 ]; do
    case $1 in
        --repeat) REPEAT=$2; shift 2 ;;
        --sets) SETS=$2; shift 2 ;;
        --rows) ROWS=$2; shift 2 ;;
        --smoke) SMOKE=1; shift ;;
        --cores) CORES=$2; shift 2 ;;
        --json) JSON_OUT=$2; shift 2 ;;
        --plot) PLOT_OUT=$2; shift 2 ;;
        --driver) DRIVER=$2; shift 2 ;;
        --service) SERVICE=$2; shift 2 ;;
        --tool) TOOL=$2; shift 2 ;;
        --relay) RELAY=$2; shift 2 ;;
        --under) UNDER=$2; shift 2 ;;
        --present) UNDER_PRESENT=1; shift ;;
        --orv) UNDER_ORV=1; shift ;;
        -h|--help) usage ;;
        *) echo "run.sh: unknown flag $1" >&2; usage ;;
    esac
done
[ "$UNDER_ORV" = 0 ] || [ -n "$UNDER" ] || { echo "run.sh: --orv goes with --under" >&2; exit 64; }
check_rows "$ROWS" || exit 64
if [ -z "$SETS" ]; then
    if wan_run; then SETS=a,c; else SETS=a,b,c; fi
fi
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
    cmake --build "$BUILD_DIR" --target zevavoruri-bench-acquire zevavoruri-bench-cut-relay zevavoruri-sample-service \
        zevavoruri_tool >/dev/null
    DRIVER=$BUILD_DIR/bench/zevavoruri-bench-acquire
    SERVICE=$BUILD_DIR/tools/sample_service/zevavoruri-sample-service
    TOOL=$BUILD_DIR/tools/zevavoruri/zevavoruri
fi
# The tool row needs the tool: the one built, else the one installed.
[ -n "$TOOL" ] || TOOL=$(command -v zevavoruri || true)
# The cut row's relay is built beside the driver.
[ -n "$RELAY" ] || RELAY=$(dirname "$DRIVER")/zevavoruri-bench-cut-relay
if wan_run; then
    wan_check
    # shellcheck disable=SC2034 # servers.sh reads it
    NGINX_WAN=1
fi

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
    stop_servers
    wan_down
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers give up root; they must reach the served files.
chmod 711 "$TMP"
mkdir -p "$TMP/www" "$TMP/nginx/logs" "$TMP/pki"
chmod 755 "$TMP/www"

fail() { echo "run.sh: $*" >&2; exit 1; }

# ---- main
make_certificates
if wan_run; then wan_up; fi
start_nginx
echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(nproc) cores${CORES:+ (pinned to $CORES)}, HTTPS on 127.0.0.1:$PORT; $(curl --version | head -n 1 | cut -d' ' -f1-2), $(aria2c --version | head -n 1)"
if wan_run; then
    measure_bandwidth
    echo "delayed link: vde_switch --hub and wirefilter -d $WAN_DELAY_MS each way ($(netem_note)), round trip $WAN_RTT_MS ms, $WAN_MIBPS MiB/s over $WAN_PROBE_STREAMS HTTPS streams; $(wget --version | head -n 1 | cut -d' ' -f1-3)"
fi
: > "$TMP/results"
for set in ${SETS//,/ }; do
    check_set_name "$set"
    check_space "$set"
    make_set "$set"
    start_service "$set"
    if [ -z "$UNDER" ] && mirror_row "$set" && wanted mirror; then
        check_mirror_space "$set"
        make_mirror "$set"
    fi
    if [ -n "$UNDER" ]; then
        run_wrapped "$set"
    else
        for round in $(seq $((1 - WARMUP)) "$REPEAT"); do
            run_round "$set" "$round"
            [ "$SMOKE" = 1 ] || echo "set $set round $round done" >&2
        done
        # The cut rows' service answers with the relay's addresses.
        if cut_row "$set"; then
            cut_lists "$set"
            for round in $(seq $((1 - WARMUP)) "$REPEAT"); do
                cut_rows "$set" "$round"
                [ "$SMOKE" = 1 ] || echo "set $set cut round $round done" >&2
            done
        fi
    fi
    stop_service
    remove_set "$set"
    if [ -n "$UNDER" ]; then :; elif wan_run; then wan_summary "$set"; else summarize "$set"; fi
done

if [ "$SMOKE" = 1 ]; then
    echo "smoke: every tool fetched and verified every file"
    exit 0
fi
[ -z "$UNDER" ] || exit 0
wan_run || compare_sets
if [ -n "$JSON_OUT" ]; then
    json_sets > "$JSON_OUT"
    echo "medians written to $JSON_OUT"
fi
if [ -n "$PLOT_OUT" ] && wan_run; then
    if wanted wan; then
        write_wan_chart "$PLOT_OUT"
        echo "chart written to $PLOT_OUT (labels: tool -j 10 / curl HTTP/1.1 and / aria2c)"
    fi
elif [ -n "$PLOT_OUT" ]; then
    write_chart "$PLOT_OUT"
    echo "chart written to $PLOT_OUT (labels: library, 10 workers / curl and / limit)"
fi
echo
echo "whole run: ${SECONDS} s"
