#!/usr/bin/env bash
# Builds savr and runs every test: the unit tests, the testbed's own checks,
# then the end-to-end scenarios on a testbed cluster. Run as root on a fresh
# machine; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
./scripts/install-deps.sh || die "installing the packages failed"
# warnings are errors here: the code stays free of them
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAVR_WERROR=ON >/dev/null || die "cmake could not configure build/"
cmake --build build -j2 || die "the build failed"

failed=()
run_suite() {
  local name="$1"
  shift
  local started
  started=$(date +%s)
  echo "=== $name"
  if "$@"; then
    echo "=== $name passed in $(( $(date +%s) - started ))s"
  else
    echo "=== $name FAILED after $(( $(date +%s) - started ))s"
    failed+=("$name")
  fi
}

run_suite "lint" scripts/lint.sh
run_suite "unit tests" ctest --test-dir build --output-on-failure -j2
run_suite "testbed checks" testbed/tests/run.sh
run_suite "end-to-end scenarios" tests/e2e/run.sh

if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
