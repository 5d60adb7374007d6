# shellcheck shell=bash
# The bar chart of bench/run.sh (gnuplot, SVG): one group of bars per set,
# seconds on a log scale; above each library bar its ratio to curl and to the
# limit. Sourced by run.sh after report.sh; reads TMP, SETS, REPEAT and
# CORES.

# The rows to draw: the orv and tool bars only when a set ran them (gnuplot
# refuses a column without a single value).
chart_rows() {
    local rows="lib10 lib20"
    awk '$2 == "tool10" && $3 > 0 { found = 1 } END { exit !found }' "$TMP/results" && rows="$rows tool10"
    awk '$2 == "orv10" && $3 > 0 { found = 1 } END { exit !found }' "$TMP/results" && rows="$rows orv10"
    echo "$rows curl aria2 limit libfull sha1sum"
}

chart_title() {
    case $1 in
        lib10) echo "library, 10 workers" ;;
        lib20) echo "library, 20 workers" ;;
        tool10) echo "zevavoruri acquire -j 10" ;;
        orv10) echo "orv back end, 10 workers" ;;
        curl) echo "curl --parallel + sha1sum -c" ;;
        aria2) echo "aria2c --check-integrity" ;;
        limit) echo "limit (20 curl, no hashing)" ;;
        libfull) echo "library, all present" ;;
        sha1sum) echo "sha1sum -c" ;;
    esac
}

# A ratio with two decimals, or nothing for none.
ratio_text() { awk '{ if ($1 == "-") print ""; else printf "%.2f", $1 }'; }

# DATA: per set a line "set seconds... "curl-ratio/limit-ratio"", NaN for a
# row the set did not run.
write_chart_data() {
    local data=$1 rows=$2 set tool
    : > "$data"
    for set in ${SETS//,/ }; do
        printf '%s' "$set" >> "$data"
        for tool in $rows; do
            printf ' %s' "$(column_of "$set" "$tool" 4 | median | sed 's/^-$/NaN/')" >> "$data"
        done
        printf ' "%s"\n' "$(pair_ratios "$set" lib10 curl | median | ratio_text)/$(pair_ratios "$set" lib10 limit | median | ratio_text)" >> "$data"
    done
}

# The chart of every set's medians as the SVG file OUT.
write_chart() {
    local out=$1 data=$TMP/plot.dat rows tool titles=()
    rows=$(chart_rows)
    write_chart_data "$data" "$rows"
    for tool in $rows; do titles+=("$(chart_title "$tool")"); done
    draw_bars "$out" "$data" "Whole acquisitions on loopback HTTPS, medians of $REPEAT rounds ($(nproc) cores${CORES:+, pinned to $CORES})" \
        "${titles[@]}"
}

# A clustered bar chart OUT (SVG, log scale) of DATA: per set a line "set
# value... "label"", a bar per value titled by TITLES in order, the label
# over each group's first bar.
draw_bars() {
    local out=$1 data=$2 heading=$3 title plot_lines='' column=2 bars=0 label_x
    shift 3
    for title in "$@"; do
        if [ "$column" = 2 ]; then
            plot_lines="\"$data\" using 2:xtic(1) title \"$title\""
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
set output "$out"
set title "$heading"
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
}
