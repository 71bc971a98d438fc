#!/usr/bin/env bash
# What the object store path costs: `savr backup --type full` and `savr
# restore --type full` of the same cluster with its repository on a posix
# directory and on the testbed's S3 server (s3rver over TLS on loopback),
# side by side with the ratio S3 / posix. For each repository type: a primary
# (coordinator + 4 segments) with ROWS rows over its instances, configure
# backup, ROUNDS timed full backups (the last one's restore point is the
# restore target), then ROUNDS timed full restores of a recovery layout
# (emptied before each). The two types use clusters of their own with the
# same rows. A failed step stops the benchmark with a message naming it.
#
# Run as root, alone on the testbed:
#   flock /run/lock/savr-e2e-turn bench/object_store_bench.sh
# Environment: SAVR_BIN (default build/savr), ROWS (default 1000000),
# ROUNDS (default 3), POLL (savr's check and replay poll intervals, default 1s).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
VTBED=testbed/vtbed
SAVR_BIN="${SAVR_BIN:-build/savr}"
ROWS="${ROWS:-1000000}"
ROUNDS="${ROUNDS:-3}"
POLL="${POLL:-1s}"
PRIMARY=bench-os-primary RECOVERY=bench-os-recovery S3_SERVER=bench-os S3_PORT=9743

[ "$(id -u)" = 0 ] || die "run as root"
[ -x "$SAVR_BIN" ] || die "no savr binary at $SAVR_BIN; build it first"

"$VTBED" install >/dev/null
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
teardown() {
  "$VTBED" destroy $PRIMARY >/dev/null 2>&1 || true
  "$VTBED" destroy $RECOVERY >/dev/null 2>&1 || true
}
trap 'teardown; "$VTBED" s3 destroy $S3_SERVER >/dev/null 2>&1; rm -rf "$WORK"' EXIT
"$VTBED" s3 destroy $S3_SERVER >/dev/null 2>&1 || true
"$VTBED" s3 start $S3_SERVER --port $S3_PORT >/dev/null
S3_REPO_CONFIG="$(env_value "$("$VTBED" s3 env $S3_SERVER)" VTBED_S3_REPO_CONFIG)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
SAVR="$WORK/savr"
now() { date +%s.%N; }

# The seconds TEXT (a savr command line) takes in ENV; stops the benchmark
# when it fails. savr's console output (a restore's progress dots) is kept
# apart, and shown when it failed.
timed_savr() { # env what text
  local start rc=0
  start=$(now)
  in_cluster "$1" "$3" >"$WORK/savr.out" 2>&1 </dev/null || rc=$?
  [ "$rc" = 0 ] || { tail -n 20 "$WORK/savr.out" >&2; die "$2 failed (savr exit status $rc)"; }
  calc "$(now) - $start"
}

# One repository type: sets BACKUP_S and RESTORE_S, the median seconds of a
# full backup and of a full restore. Runs in this shell, so that a failure
# stops the benchmark before any figure is printed.
measure() { # posix|s3
  local type="$1"
  teardown
  "$VTBED" create $PRIMARY --coordinator-port 15762 --port-base 16960 >/dev/null || die "$type: cannot create $PRIMARY"
  local primary_env recovery_env repo_config layout instances per_instance
  primary_env="$("$VTBED" env $PRIMARY)"
  repo_config="$(env_value "$primary_env" VTBED_REPO_CONFIG)"
  [ "$type" = s3 ] && repo_config="$S3_REPO_CONFIG"
  "$VTBED" layout $RECOVERY --coordinator-port 25762 --port-base 26960 --repo-config "$repo_config" >/dev/null ||
    die "$type: cannot lay out $RECOVERY"
  recovery_env="$("$VTBED" env $RECOVERY)"
  layout="$(layout_instances "$(env_value "$recovery_env" VTBED_RECOVERY_CONFIG)")"
  chown -R "$(env_value "$primary_env" PGUSER)" "$WORK"; chmod 755 "$WORK"

  note "$type: $ROWS rows, configure backup"
  timed_savr "$primary_env" "$type: configure backup" \
    "$SAVR --quiet configure backup --config-file $(printf '%q' "$repo_config")" >/dev/null
  instances="$(cluster_instances "$primary_env")"
  per_instance=$((ROWS / $(wc -l <<<"$instances")))
  while read -r c h p _; do
    in_cluster "$primary_env" "PGOPTIONS='-c vt_role=utility' psql -X -q -h $h -p $p -d postgres -c \"CREATE TABLE bench (n int, pad text); INSERT INTO bench SELECT g, md5(g::text) FROM generate_series(1, $per_instance) g\"" </dev/null ||
      die "$type: cannot fill content $c"
  done <<<"$instances"

  local round backups="" restores="" rp
  for round in $(seq "$ROUNDS"); do
    backups+="$(timed_savr "$primary_env" "$type: full backup, round $round" \
      "$SAVR --quiet backup --type full --check-state-frequency $POLL --create-restore-point-lockfile-frequency $POLL")"$'\n'
  done
  rp="$(in_cluster "$primary_env" 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"

  timed_savr "$recovery_env" "$type: configure restore" \
    "$SAVR --quiet configure restore --config-file \"\$VTBED_REPO_CONFIG\" --recovery-cluster-config-file \"\$VTBED_RECOVERY_CONFIG\"" >/dev/null
  for round in $(seq "$ROUNDS"); do
    # a full restore needs empty data directories
    empty_instances "$recovery_env" "$layout" || die "$type: cannot empty the recovery layout"
    restores+="$(timed_savr "$recovery_env" "$type: full restore, round $round" \
      "$SAVR --quiet restore --type full --restore-point $(printf '%q' "$rp") --check-state-frequency $POLL --cluster-wal-replay-poll-frequency $POLL")"$'\n'
  done
  note "$type: backups (s): $(tr '\n' ' ' <<<"$backups")restores (s): $(tr '\n' ' ' <<<"$restores")"
  BACKUP_S="$(median <<<"${backups%$'\n'}")" RESTORE_S="$(median <<<"${restores%$'\n'}")"
}

measure posix
posix_backup="$BACKUP_S" posix_restore="$RESTORE_S"
measure s3
printf '%-22s %10s %10s %8s\n' "median of $ROUNDS (s)" posix s3 "s3/posix"
printf '%-22s %10.1f %10.1f %8.2f\n' "full backup" "$posix_backup" "$BACKUP_S" "$(calc "$BACKUP_S / $posix_backup")"
printf '%-22s %10.1f %10.1f %8.2f\n' "full restore" "$posix_restore" "$RESTORE_S" "$(calc "$RESTORE_S / $posix_restore")"
