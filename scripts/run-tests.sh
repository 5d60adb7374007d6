#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR"
# Each test case runs in a process of its own; two at a time per core.
JOBS=$(( $(nproc) * 2 ))
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
