# shellcheck shell=bash
# The data sets of bench/run.sh: their sizes, their random files under
# $TMP/www/<set>, and what each tool is given to fetch them: the sample
# service's manifest, curl's config, aria2's input file, the fix IDs of the
# orv row and the twenty shares of the limit. Sourced by run.sh; sets FIXIDS
# and reads TMP and PORT (nginx's).

set_files() { case $1 in a) echo 200 ;; b) echo 8 ;; c) echo 2000 ;; d) echo 20000 ;; s) echo 6 ;; esac; }
set_size() { case $1 in a) echo 1048576 ;; b) echo 134217728 ;; c) echo 8192 ;; d) echo 1024 ;; s) echo 4096 ;; esac; }
# Files per fix ID: 0 cycles through 1, 2, 3.
set_group() { case $1 in d) echo 2 ;; *) echo 0 ;; esac; }
set_label() { echo "$(set_files "$1") files of $(human "$(set_size "$1")")"; }
human() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%g MiB", b / 1048576; else printf "%g KiB", b / 1024 }'; }

check_set_name() {
    case $1 in a|b|c|d|s) ;; *) fail "unknown data set $1 (a, b, c or d)" ;; esac
}

# Room for the served files and one download of them, with some to spare.
check_space() {
    local set=$1 need_kib have_kib
    need_kib=$(( 2 * $(set_files "$set") * $(set_size "$set") / 1024 + 65536 ))
    have_kib=$(df -Pk "$TMP" | awk 'NR == 2 { print $4 }')
    [ "$have_kib" -ge "$need_kib" ] || fail "set $set needs $((need_kib / 1024)) MiB free in $TMP"
}

# Random files d_<set>_NNNNN.bin; fix IDs take 1, 2, 3, 1, 2, 3 ... files
# (set d: 2 each).
make_set() {
    local set=$1 n size dir fixed
    n=$(set_files "$set"); size=$(set_size "$set"); dir=$TMP/www/$set; fixed=$(set_group "$set")
    mkdir -p "$dir"
    head -c $((n * size)) /dev/urandom | split -b "$size" -a 5 -d --additional-suffix=.bin - "$dir/d_${set}_"
    chmod 644 "$dir"/*.bin
    (cd "$dir" && sha1sum -- *.bin) > "$TMP/$set.sha1"
    write_lists "$set" "$size" "$fixed"
}

# The manifest and the tools' lists from the set's hashes.
write_lists() {
    local set=$1 size=$2 fixed=$3
    local fix=0 left=0 group=0 hash name url
    : > "$TMP/$set.manifest"; : > "$TMP/$set.curl"; : > "$TMP/$set.aria2"
    while read -r hash name; do
        if [ "$left" = 0 ]; then
            fix=$((fix + 1)); group=$((group % 3 + 1)); left=$group
            [ "$fixed" = 0 ] || left=$fixed
        fi
        left=$((left - 1))
        url="https://127.0.0.1:$PORT/$set/$name"
        printf 'bench-%s-%05d %s %s %s Fix %s\n' "$set" "$fix" "$name" "$size" "$hash" "$url" >> "$TMP/$set.manifest"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$name" >> "$TMP/$set.curl"
        printf '%s\n  out=%s\n  checksum=sha-1=%s\n' "$url" "$name" "$hash" >> "$TMP/$set.aria2"
    done < "$TMP/$set.sha1"
    # shellcheck disable=SC2034 # the rows and the report read it
    FIXIDS=$fix
    # The orv row asks for these by name.
    awk '{ print $1 }' "$TMP/$set.manifest" | uniq > "$TMP/$set.fixids"
    # The limit: twenty shares of the transfer list, one curl process each.
    rm -f "$TMP/$set.share."*
    awk -v base="$TMP/$set.share." 'NR % 2 == 1 { url = $0; next } { f = base ((NR / 2 - 1) % 20); print url > f; print $0 > f }' \
        "$TMP/$set.curl"
}

# The served files go once a set is done.
remove_set() { rm -rf "${TMP:?}/www/$1"; }

# Whether every expected file is in DIR with its SHA-1 and nothing else is;
# DIR_PROBLEM says what is wrong when not.
dir_matches() {
    local set=$1 dir=$2 count
    count=$(find "$dir" -mindepth 1 | wc -l)
    if [ "$count" != "$(set_files "$set")" ]; then
        DIR_PROBLEM="$dir holds $count entries, expected $(set_files "$set")"
        return 1
    fi
    if ! (cd "$dir" && sha1sum -c --quiet "$TMP/$set.sha1" > /dev/null 2>&1); then
        DIR_PROBLEM="wrong content in $dir"
        return 1
    fi
}

verify_dir() { dir_matches "$1" "$2" || fail "$DIR_PROBLEM"; }
