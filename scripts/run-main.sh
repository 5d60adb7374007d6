#!/bin/sh
# Installs what is missing, builds the library and runs the example caller.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --target zevavoruri-example
DOWNLOAD_DIR=$(mktemp -d)
trap 'rm -rf "$DOWNLOAD_DIR"' EXIT
"$BUILD_DIR/examples/zevavoruri-example" "$DOWNLOAD_DIR" || true
