#!/usr/bin/env bash
# Runs the end-to-end scenarios (tests/e2e/NN_*.sh, in name order) against one
# testbed primary cluster: a coordinator and four segments on two segment
# hosts, with an empty recovery layout beside it (a coordinator and four
# segments on two other hosts) that the restore scenarios restore into. Run
# as root. The scenarios share the clusters: each states what it needs (a
# configured primary, a backup, restore points, a restored recovery cluster:
# the need_* functions of lib.sh), which the earlier ones have usually left
# and which is built where it is missing, so any scenario also runs alone.
#
#   tests/e2e/run.sh [PREFIX...]   only the scenarios whose names start so
#
# Environment: SAVR_BIN (default build/savr), E2E_KEEP=1 keeps the cluster.
# Several runs may go on at once (one per worktree): each takes a free slot,
# which gives it its own cluster names and ports: from the slot's base port
# B, the primary's coordinator B and segments B+10.., the recovery layout's
# coordinator B+50 and segments B+60.., spare ports for throw-away servers
# B+80...
set -uo pipefail

E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
REPO_ROOT="$(cd "$E2E_DIR/../.." && pwd)"
VTBED="$REPO_ROOT/testbed/vtbed"
SAVR_BIN="${SAVR_BIN:-$REPO_ROOT/build/savr}"

# shellcheck source=scripts/lib/common.sh
source "$REPO_ROOT/scripts/lib/common.sh"
DIE_PREFIX=e2e
[ "$(id -u)" = 0 ] || die "run as root"
[ -x "$SAVR_BIN" ] || die "no savr binary at $SAVR_BIN; build it first"
[ -x "$VTBED" ] || die "no testbed at $VTBED"

started=$(date +%s)
install -d /run/lock/savr-e2e
slot=""
for candidate in $(seq 0 29); do
  exec 9>"/run/lock/savr-e2e/slot-$candidate"
  if flock -n 9; then slot=$candidate; break; fi
  exec 9>&-
done
[ -n "$slot" ] || die "no free slot for another run"
CLUSTER="e2e$slot"
COORDINATOR_PORT=$((20000 + slot * 100))
RECOVERY_CLUSTER="${CLUSTER}r"
E2E_SPARE_PORT_BASE=$((COORDINATOR_PORT + 80))

flock /run/lock/savr-e2e/install "$VTBED" install >/dev/null || die "testbed install failed"
"$VTBED" destroy "$CLUSTER" >/dev/null 2>&1
"$VTBED" create "$CLUSTER" --hosts 2 --per-host 2 --coordinator-port "$COORDINATOR_PORT" \
  --port-base $((COORDINATOR_PORT + 10)) || die "could not create the testbed cluster"

# A scratch directory the cluster user owns: the savr binary (the build tree
# need not be readable by that user) and the scenarios' files.
E2E_WORK="$(mktemp -d /var/tmp/savr-e2e.XXXXXX)"
install -m 755 "$SAVR_BIN" "$E2E_WORK/savr"
install -d "$E2E_WORK/files"
chown -R vtadmin "$E2E_WORK"
chmod 755 "$E2E_WORK"

cleanup() {
  if [ "${E2E_KEEP:-0}" = 1 ]; then
    echo "e2e: kept clusters $CLUSTER, $RECOVERY_CLUSTER and $E2E_WORK"
  else
    "$VTBED" destroy "$CLUSTER" >/dev/null 2>&1
    "$VTBED" destroy "$RECOVERY_CLUSTER" >/dev/null 2>&1
    rm -rf "$E2E_WORK"
  fi
}
trap cleanup EXIT

export E2E_DIR E2E_WORK VTBED CLUSTER RECOVERY_CLUSTER E2E_SPARE_PORT_BASE
E2E_ENV="$("$VTBED" env "$CLUSTER")" || die "no environment for $CLUSTER"
# the recovery layout restores from the primary's repository
"$VTBED" destroy "$RECOVERY_CLUSTER" >/dev/null 2>&1
"$VTBED" layout "$RECOVERY_CLUSTER" --hosts 2 --per-host 2 --coordinator-port $((COORDINATOR_PORT + 50)) \
  --port-base $((COORDINATOR_PORT + 60)) --repo-config "$(sed -n 's/^export VTBED_REPO_CONFIG=//p' <<<"$E2E_ENV")" >/dev/null ||
  die "could not lay out the recovery cluster"
E2E_RECOVERY_ENV="$("$VTBED" env "$RECOVERY_CLUSTER")" || die "no environment for $RECOVERY_CLUSTER"
export E2E_ENV E2E_RECOVERY_ENV
echo "e2e: clusters $CLUSTER and $RECOVERY_CLUSTER ready after $(( $(date +%s) - started ))s"

selected() {
  local name="$1" p
  [ "${#PREFIXES[@]}" -eq 0 ] && return 0
  for p in "${PREFIXES[@]}"; do [[ "$name" == "$p"* ]] && return 0; done
  return 1
}
PREFIXES=("$@")

failed=()
for scenario in "$E2E_DIR"/[0-9][0-9]_*.sh; do
  [ -f "$scenario" ] || continue
  name="$(basename "$scenario")"
  selected "$name" || continue
  echo "=== $name"
  t0=$(date +%s)
  bash "$scenario"
  rc=$?
  echo "=== $name: $([ $rc = 0 ] && echo PASS || echo FAIL) ($(( $(date +%s) - t0 ))s)"
  [ $rc = 0 ] || failed+=("$name")
done

echo "e2e: finished in $(( $(date +%s) - started ))s"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "e2e: FAILED: ${failed[*]}"
  exit 1
fi
echo "e2e: all scenarios passed"
