# shellcheck shell=bash
# The measured rows of bench/run.sh: one function per row, each fetching the
# set into a fresh $TMP/dl (the present-files and sha1sum rows reuse the
# library's download), timing it, checking what the tool says and what it
# left, and recording a line "set row round seconds peak-KiB conns
# handshakes" in $TMP/results. Sourced by run.sh; reads TMP, PIN, WRAP,
# DRIVER, TOOL, ROWS, FIXIDS, ORV_CATALOG and the connection counts of servers.sh.

# One timed run: SECONDS_TAKEN, RSS_KIB (peak resident memory of the
# largest process of the command) and STATUS (its exit status) are set; the
# command's output goes to $TMP/out.log. CLI (the command prefix that runs
# a client in the delayed link's client namespace) goes first.
run_timed() {
    local start end
    start=$EPOCHREALTIME
    STATUS=0
    "${CLI[@]}" "${PIN[@]}" /usr/bin/time -f %M -o "$TMP/rss" "$@" > "$TMP/out.log" 2>&1 || STATUS=$?
    end=$EPOCHREALTIME
    SECONDS_TAKEN=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    RSS_KIB=$(tail -n 1 "$TMP/rss" | grep -E '^[0-9]+$' || echo 0)
}

# The same, failing the run when the command fails.
timed() {
    run_timed "$@"
    if [ "$STATUS" != 0 ]; then
        cat "$TMP/out.log" >&2
        fail "failed: $*"
    fi
}

record() { echo "$1 $2 $3 $SECONDS_TAKEN $RSS_KIB ${CONNS:--} ${HANDSHAKES:--}" >> "$TMP/results"; }

# An empty download directory and an empty nginx log for the next row, which
# starts with nothing of the rows before left to write back: otherwise a row
# after one that wrote a set of large files (set b: 1 GiB) pays for that
# row's writeback and the release of its blocks.
fresh_dir() { rm -rf "$TMP/dl"; mkdir "$TMP/dl"; clear_log; sync --file-system "$TMP"; }

# After a row that fetched the whole set: its connections, its record and
# the files it left.
finish_fetch() {
    local set=$1 row=$2 round=$3
    count_connections "$(set_files "$set")"; record "$set" "$row" "$round"
    verify_dir "$set" "$TMP/dl"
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

# The library: a whole acquisition into DIR, with the flush at the end that
# the tool makes by default; checks what it says it did.
run_library() {
    local workers=$2 dir=$3 expect_fetched=$4
    timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" ACQUIRE_THREAD_NUM="$workers" \
        "${WRAP[@]}" "$DRIVER" --sync "$dir" "$TMP/trust.pem"
    check_driver_line "library run into $dir" "$expect_fetched"
}

# The orv back end: a whole acquisition of the set's fix IDs into DIR through
# the client library, whose root data directory stays outside DIR.
run_orv() {
    local set=$1 workers=$2 dir=$3 expect_fetched=$4
    timed env TEST_FSP="$ORV_CATALOG" ACQUIRE_THREAD_NUM="$workers" \
        "${WRAP[@]}" "$DRIVER" --sync --service orv --orv-root "$TMP/orv-root" --fix-ids "$TMP/$set.fixids" \
        "$dir" "$TMP/trust.pem"
    check_driver_line "orv run into $dir" "$expect_fetched"
}

# The tool: the same acquisition as run_library's, by the program a user
# runs, with its JSON report written beside the download directory.
run_tool() {
    local dir=$3
    rm -f "$TMP/tool.json"
    timed env ZEVAVORURI_CONFIG="$TMP/zevavoruri.conf" "${WRAP[@]}" "$TOOL" acquire -m 7X06 --progress plain -q \
        --json "$TMP/tool.json" -j 10 --ca-file "$TMP/trust.pem" --download-dir "$dir"
    [ -s "$TMP/tool.json" ] || fail "the tool wrote no report"
}

# The orv row belongs to set a, and to the smoke run's set.
orv_row() { [ "$1" = a ] || [ "$1" = s ]; }

# ---- the rows; each takes SET ROUND

# lib10, lib20: the library with WORKERS (the third argument) workers.
row_library() {
    local set=$1 round=$2 workers=$3
    fresh_dir
    run_library "$set" "$workers" "$TMP/dl" "$(set_files "$set")"
    finish_fetch "$set" "lib$workers" "$round"
}

# libfull: the library finding every file of the last download present, its
# check against hashing alone.
row_present() {
    local set=$1 round=$2
    clear_log
    run_library "$set" 10 "$TMP/dl" 0
    count_connections 0; record "$set" libfull "$round"
}

# sha1sum: hashing the last download, no server involved.
row_sha1sum() {
    local set=$1 round=$2
    CONNS=; HANDSHAKES=
    # shellcheck disable=SC2016 # the inner shell expands them
    timed sh -c 'cd "$1" && sha1sum -c --quiet "$2"' sha1sum "$TMP/dl" "$TMP/$set.sha1"
    record "$set" sha1sum "$round"
}

# curl: what an operator would script, curl --parallel then sha1sum -c; it
# ends, like the library's rows, with the files flushed to the device.
row_curl() {
    local set=$1 round=$2
    fresh_dir
    # shellcheck disable=SC2016 # the inner shell expands them
    timed sh -c 'cd "$1" && curl --parallel --parallel-max 10 --fail --silent --show-error \
        --cacert "$2" --config "$3" && sha1sum -c --quiet "$4" && sync --file-system .' curl \
        "$TMP/dl" "$TMP/pki/ca.pem" "$TMP/$set.curl" "$TMP/$set.sha1"
    finish_fetch "$set" curl "$round"
}

# tool10: the zevavoruri program with -j 10.
row_tool() {
    local set=$1 round=$2
    fresh_dir
    run_tool "$set" 10 "$TMP/dl"
    finish_fetch "$set" tool10 "$round"
}

# orv10: the orv back end with 10 workers.
row_orv() {
    local set=$1 round=$2
    fresh_dir
    run_orv "$set" 10 "$TMP/dl" "$(set_files "$set")"
    finish_fetch "$set" orv10 "$round"
}

# aria2: aria2c with the hashes given, then the flush.
row_aria2() {
    local set=$1 round=$2
    fresh_dir
    # shellcheck disable=SC2016 # the inner shell expands them
    timed sh -c 'aria2c -j 10 --check-integrity=true --ca-certificate="$1" -i "$2" -d "$3" --quiet=true \
        --auto-file-renaming=false && sync --file-system "$3"' aria2 "$TMP/pki/ca.pem" "$TMP/$set.aria2" "$TMP/dl"
    finish_fetch "$set" aria2 "$round"
}

# limit: 20 curl processes at once, no query, no hashing; the flush at the
# end, which every row that writes the set pays.
row_limit() {
    local set=$1 round=$2
    fresh_dir
    # shellcheck disable=SC2016 # the inner shell expands them
    timed bash -c 'cd "$1" && ca=$2 && shift 2 && pids=()
        for share in "$@"; do curl --fail --silent --show-error --cacert "$ca" --config "$share" & pids+=($!); done
        status=0; for pid in "${pids[@]}"; do wait "$pid" || status=1; done
        [ $status = 0 ] && sync --file-system .' limit \
        "$TMP/dl" "$TMP/pki/ca.pem" "$TMP/$set.share."*
    finish_fetch "$set" limit "$round"
}

# The rows --rows may name, in the order a round runs them; wan and cut
# (wan.sh) run only when named, and alone.
ROW_NAMES="library10 present sha1sum curl library20 tool10 orv10 aria2 limit mirror wan cut"

# Whether every name of the comma list LIST is a row, and present and
# sha1sum come with library10 (they check its download); with --under one
# row, the one wrapped; empty: every row.
check_rows() {
    local list=$1 name
    [ -n "$list" ] || return 0
    for name in ${list//,/ }; do
        case " $ROW_NAMES " in *" $name "*) ;; *) echo "run.sh: --rows: no row $name (rows: $ROW_NAMES)" >&2; return 1 ;; esac
    done
    case ",$list," in
        *,wan,*|*,cut,*)
            for name in ${list//,/ }; do
                case $name in wan|cut) ;; *) echo "run.sh: --rows: wan and cut go without the loopback rows" >&2; return 1 ;; esac
            done
            [ -z "$UNDER" ] || { echo "run.sh: --rows wan and cut do not go with --under" >&2; return 1; }
            ;;
    esac
    if [ -n "$UNDER" ]; then
        case $list in library10|orv10|tool10) return 0 ;; esac
        echo "run.sh: --rows with --under names one of library10, orv10, tool10" >&2; return 1
    fi
    case ",$list," in
        *,present,*|*,sha1sum,*)
            case ",$list," in *,library10,*) ;; *) echo "run.sh: --rows: present and sha1sum need library10" >&2; return 1 ;; esac ;;
    esac
}

# Whether row NAME runs: every loopback row without --rows, else those named.
wanted() {
    case $1 in wan|cut) [ -n "$ROWS" ] || return 1 ;; esac
    [ -z "$ROWS" ] || case ",$ROWS," in *",$1,"*) true ;; *) false ;; esac
}

# One round of every row a set runs, in this order.
run_round() {
    local set=$1 round=$2
    if wanted library10; then row_library "$set" "$round" 10; fi
    if wanted present; then row_present "$set" "$round"; fi
    if wanted sha1sum; then row_sha1sum "$set" "$round"; fi
    if wanted curl; then row_curl "$set" "$round"; fi
    if wanted library20; then row_library "$set" "$round" 20; fi
    if [ -n "$TOOL" ] && wanted tool10; then row_tool "$set" "$round"; fi
    if orv_row "$set" && wanted orv10; then row_orv "$set" "$round"; fi
    if wanted aria2; then row_aria2 "$set" "$round"; fi
    if wanted limit; then row_limit "$set" "$round"; fi
    if wanted mirror; then mirror_rows "$set" "$round"; fi
    if wanted wan; then wan_rows "$set" "$round"; fi
    rm -rf "$TMP/dl"
}

# --under: one run of the library (--orv or --rows orv10: the orv back
# end, --rows tool10: the tool) under WRAP, checked; with --present the
# files are fetched unwrapped first.
run_wrapped() {
    local set=$1 run_one=run_library what=library n kept
    n=$(set_files "$set")
    if [ "$UNDER_ORV" = 1 ] || [ "$ROWS" = orv10 ]; then run_one=run_orv; what=orv; fi
    if [ "$ROWS" = tool10 ]; then
        [ -n "$TOOL" ] || fail "--rows tool10: no zevavoruri program (--tool FILE)"
        run_one=run_tool; what=tool
    fi
    rm -rf "$TMP/dl"; mkdir "$TMP/dl"
    if [ "$UNDER_PRESENT" = 1 ]; then
        kept=("${WRAP[@]}"); WRAP=()
        $run_one "$set" 10 "$TMP/dl" "$n"
        WRAP=("${kept[@]}")
        $run_one "$set" 10 "$TMP/dl" 0
    else
        $run_one "$set" 10 "$TMP/dl" "$n"
    fi
    verify_dir "$set" "$TMP/dl"
    echo "set $set: one $what run under $UNDER: $SECONDS_TAKEN s, peak resident $((RSS_KIB / 1024)) MiB"
    rm -rf "$TMP/dl"
}
