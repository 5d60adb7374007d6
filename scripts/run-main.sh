#!/bin/sh
# The main job: installs what is missing, builds the command-line tool and the
# local sample service, starts the service on a loopback port, fetches its
# catalog with `zevavoruri acquire` into a new directory, then runs the same
# acquisition again to show that verified files are not fetched twice.
# The service is stopped by its PID on every way out.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVAVORURI_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" --target zevavoruri_tool zevavoruri-sample-service

TOOL="$BUILD_DIR/tools/zevavoruri/zevavoruri"
SERVICE="$BUILD_DIR/tools/sample_service/zevavoruri-sample-service"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zevavoruri-main.XXXXXX")
RESULTS=$(mktemp -d "${TMPDIR:-/tmp}/zevavoruri-results.XXXXXX")
SERVICE_PID=""

stop_service() {
    if [ -n "$SERVICE_PID" ]; then
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
        SERVICE_PID=""
    fi
    rm -rf "$WORK"
}
trap stop_service EXIT
trap 'exit 130' INT TERM HUP

# About 1 MiB/s per file, so that the progress of a few MiB can be watched.
"$SERVICE" --cert-dir "$WORK/certs" --port-file "$WORK/port" --throttle 1024 \
    >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!

tries=0
while [ ! -s "$WORK/port" ]; do
    if ! kill -0 "$SERVICE_PID" 2>/dev/null; then
        cat "$WORK/service.log" >&2
        echo "run-main: the sample service did not start" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "run-main: the sample service did not report its port" >&2
        exit 1
    fi
    sleep 0.1
done
PORT=$(cat "$WORK/port")

# The library reads its service endpoint from this configuration file.
printf 'ACQUIRE_SERVER_URL = https://127.0.0.1:%s/services/ContentService/SearchDrivers\n' \
    "$PORT" >"$WORK/zevavoruri.conf"
export ZEVAVORURI_CONFIG="$WORK/zevavoruri.conf"

DOWNLOADS="$RESULTS/downloads"
acquire() {
    "$TOOL" acquire --machine-type 7X06 --os "RHEL 7 x64" \
        --ca-file "$WORK/certs/ca.pem" --download-dir "$DOWNLOADS" "$@"
}

echo "== First run: fetch every package that applies to 7X06 with RHEL 7 x64"
acquire --json "$RESULTS/first.json"
echo
echo "== Second run: the files are there and verified, nothing is fetched again"
acquire --json "$RESULTS/second.json"

python3 - "$RESULTS/second.json" <<'PY'
import json, sys
totals = json.load(open(sys.argv[1]))["totals"]
if totals["fetchedBytes"] != 0 or totals["alreadyPresent"] != totals["fixIds"]:
    sys.exit("run-main: the second run fetched files again: %s" % totals)
PY
echo
echo "Downloads and JSON reports: $RESULTS"
