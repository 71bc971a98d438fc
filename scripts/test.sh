#!/usr/bin/env bash
# Builds savr and runs every test: the unit tests, then the tests that need
# real servers on the testbed. Run as root on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
