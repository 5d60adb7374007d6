# shellcheck shell=bash
# The report of bench/run.sh from the lines the rows recorded in
# $TMP/results: medians per row, the median of the per-round ratios, the
# printed tables and target lines, and the medians as JSON. Sourced by
# run.sh; reads TMP, REPEAT, WARMUP, FIXIDS and SETS.

median() { { grep -E '^[0-9.eE+-]+$' || true; } | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Column C of the measured (not warm-up) rounds of row T in set S.
column_of() { awk -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t && $3 > 0 { print $c }' "$TMP/results"; }
# Per round, the seconds of row X over those of row Y in set S.
pair_ratios() {
    awk -v s="$1" -v x="$2" -v y="$3" '$1 == s && $3 > 0 && $2 == x { a[$3] = $4 } $1 == s && $3 > 0 && $2 == y { b[$3] = $4 }
        END { for (r in a) if (r in b && b[r] > 0) print a[r] / b[r] }' "$TMP/results"
}

# The table's label of a row and the row its ratio is taken against (ROW_BASE).
row_label() {
    case $1 in
        lib10) ROW_LABEL="library, 10 workers"; ROW_BASE=curl ;;
        tool10) ROW_LABEL="zevavoruri acquire -j 10 --json"; ROW_BASE=lib10 ;;
        lib20) ROW_LABEL="library, 20 workers"; ROW_BASE=curl ;;
        orv10) ROW_LABEL="orv back end, 10 workers"; ROW_BASE=curl ;;
        limit) ROW_LABEL="limit: 20 curl processes, no hashing"; ROW_BASE= ;;
        curl) ROW_LABEL="curl --parallel-max 10 + sha1sum -c"; ROW_BASE= ;;
        aria2) ROW_LABEL="aria2c -j 10 --check-integrity"; ROW_BASE=curl ;;
        libfull) ROW_LABEL="library, every file present"; ROW_BASE=sha1sum ;;
        sha1sum) ROW_LABEL="sha1sum -c of the same files"; ROW_BASE= ;;
    esac
}

# One line of the table, and for the library's and orv's rows a second with
# their ratio to the limit. Rows a set does not run (orv outside set a) are
# left out.
summary_row() {
    local set=$1 tool=$2 bytes=$3 s conns hs rss ratio
    s=$(column_of "$set" "$tool" 4 | median)
    [ "$s" = - ] && return 0
    row_label "$tool"
    rss=$(column_of "$set" "$tool" 5 | median)
    conns=$(column_of "$set" "$tool" 6 | median)
    hs=$(column_of "$set" "$tool" 7 | median)
    ratio=-
    [ -n "$ROW_BASE" ] && ratio=$(pair_ratios "$set" "$tool" "$ROW_BASE" | median)
    awk -v t="$tool" -v l="$ROW_LABEL" -v s="$s" -v b="$bytes" -v c="$conns" -v h="$hs" -v m="$rss" -v r="$ratio" -v base="$ROW_BASE" 'BEGIN {
        rate = (t == "libfull" || t == "sha1sum") ? "-" : sprintf("%.1f", b / 1048576 / s)
        rt = (r == "-") ? "-" : sprintf("%.2f /%s", r, base)
        printf "%-40s %9.3f %9s %7s %8s %9.1f %12s\n", l, s, rate, c, h, m / 1024, rt }'
    case $tool in
        lib10|lib20|orv10)
            ratio=$(pair_ratios "$set" "$tool" limit | median)
            awk -v r="$ratio" 'BEGIN { if (r != "-") printf "%-40s %9s %9s %7s %8s %9s %12s\n", "", "", "", "", "", "", sprintf("%.2f /limit", r) }'
            ;;
    esac
}

# The tool's targets: time within 1.15 of the library's, peak memory
# within 1.5.
tool_targets() {
    local set=$1 tool_m lib_m ratio
    tool_m=$(column_of "$set" tool10 5 | median); lib_m=$(column_of "$set" lib10 5 | median)
    ratio=$(pair_ratios "$set" tool10 lib10 | median)
    if [ "$tool_m" != - ] && [ "$lib_m" != - ] && [ "$ratio" != - ]; then
        awk -v r="$ratio" -v t="$tool_m" -v l="$lib_m" 'BEGIN {
            m = t / l
            printf "tool against library (10 workers): time %.2f (target 1.15: %s), peak memory %.2f (target 1.5: %s)\n",
                r, (r <= 1.15 ? "met" : "MISSED"), m, (m <= 1.5 ? "met" : "MISSED") }'
    fi
}

# The table of one set, after its rounds.
summarize() {
    local set=$1 bytes tool per_file
    bytes=$(( $(set_files "$set") * $(set_size "$set") ))
    echo
    echo "set $set: $(set_label "$set") ($(human "$bytes")), $FIXIDS fix IDs; median of $REPEAT rounds after $WARMUP warm-up"
    printf '%-40s %9s %9s %7s %8s %9s %12s\n' tool "median s" "MiB/s" conns "full TLS" "peak MiB" "ratio (med)"
    for tool in lib10 lib20 tool10 orv10 curl aria2 limit libfull sha1sum; do
        summary_row "$set" "$tool" "$bytes"
    done
    tool_targets "$set"
    mirror_summary "$set"
    per_file=$(column_of "$set" lib10 4 | median)
    awk -v s="$per_file" -v n="$(set_files "$set")" 'BEGIN { if (s != "-") printf "library, 10 workers: %.1f us per file\n", s / n * 1e6 }'
}

# Across sets: the library's peak memory on a against b, and how its cost
# grows with the number of files, d against c.
compare_sets() {
    local rss_a rss_b c_s d_s c_m d_m
    rss_a=$(column_of a lib10 5 | median)
    rss_b=$(column_of b lib10 5 | median)
    if [ "$rss_a" != - ] && [ "$rss_b" != - ]; then
        awk -v a="$rss_a" -v b="$rss_b" 'BEGIN { printf "\npeak resident memory of the library (10 workers): a %.1f MiB, b %.1f MiB, b/a %.2f\n", a / 1024, b / 1024, b / a }'
    fi
    c_s=$(column_of c lib10 4 | median); d_s=$(column_of d lib10 4 | median)
    c_m=$(column_of c lib10 5 | median); d_m=$(column_of d lib10 5 | median)
    if [ "$c_s" != - ] && [ "$d_s" != - ]; then
        awk -v cs="$c_s" -v ds="$d_s" -v cm="$c_m" -v dm="$d_m" -v cn="$(set_files c)" -v dn="$(set_files d)" 'BEGIN {
            printf "per file (10 workers): c %.1f us, d %.1f us, d/c %.2f; peak memory c %.1f MiB, d %.1f MiB, d/c %.2f\n",
                cs / cn * 1e6, ds / dn * 1e6, (ds / dn) / (cs / cn), cm / 1024, dm / 1024, dm / cm }'
    fi
}

# The medians of one set as a JSON object's members: seconds per row, then
# peak MiB of the library's and the tool's runs with 10 workers.
json_set() {
    local set=$1 tool key value first=1
    for tool in lib10 lib20 tool10 orv10 curl aria2 libfull sha1sum limit; do
        case $tool in lib10) key=library10 ;; lib20) key=library20 ;; libfull) key=present ;; *) key=$tool ;; esac
        value=$(column_of "$set" "$tool" 4 | median)
        [ "$value" = - ] && continue
        [ "$first" = 1 ] || printf ', '
        first=0
        printf '"%s": %s' "$key" "$value"
    done
    value=$(column_of "$set" lib10 5 | median)
    [ "$value" = - ] || { printf '%s"peakMiB10": %s' "$([ "$first" = 1 ] || echo ', ')" "$(awk -v m="$value" 'BEGIN { printf "%.1f", m / 1024 }')"; first=0; }
    value=$(column_of "$set" tool10 5 | median)
    [ "$value" = - ] || printf '%s"toolPeakMiB10": %s' "$([ "$first" = 1 ] || echo ', ')" "$(awk -v m="$value" 'BEGIN { printf "%.1f", m / 1024 }')"
    json_mirror "$set"
    json_wan "$set"
}

json_sets() {
    local set first_set=1
    printf '{"sets": {'
    for set in ${SETS//,/ }; do
        [ "$first_set" = 1 ] || printf ', '
        first_set=0
        printf '"%s": {' "$set"
        json_set "$set"
        printf '}'
    done
    printf '}}\n'
}
