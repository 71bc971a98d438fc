#!/usr/bin/env bash
# What the object store path costs: `savr backup --type full` and `savr
# restore --type full` of the same cluster with its repository on a posix
# directory and on the testbed's S3 server (s3rver over TLS on loopback),
# side by side with the ratio S3 / posix. For each repository type: a primary
# (coordinator + 4 segments) with ROWS rows over its instances, configure
# backup, ROUNDS timed full backups (the last one's restore point is the
# restore target), then ROUNDS timed full restores of a recovery layout
# (emptied before each). The two types use clusters of their own with the
# same rows.
#
# Run as root, alone on the testbed:
#   flock /run/lock/savr-e2e-turn bench/object_store_bench.sh
# Environment: SAVR_BIN (default build/savr), ROWS (default 1000000),
# ROUNDS (default 3), POLL (savr's check and replay poll intervals, default 1s).
set -euo pipefail
cd "$(dirname "$0")/.."
VTBED=testbed/vtbed
SAVR_BIN="${SAVR_BIN:-build/savr}"
ROWS="${ROWS:-1000000}"
ROUNDS="${ROUNDS:-3}"
POLL="${POLL:-1s}"
PRIMARY=bench-os-primary RECOVERY=bench-os-recovery S3_SERVER=bench-os S3_PORT=9743

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -x "$SAVR_BIN" ] || { echo "no savr binary at $SAVR_BIN; build it first" >&2; exit 1; }
note() { printf '# %s\n' "$*" >&2; }

"$VTBED" install >/dev/null
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
teardown() {
  "$VTBED" destroy $PRIMARY >/dev/null 2>&1 || true
  "$VTBED" destroy $RECOVERY >/dev/null 2>&1 || true
}
trap 'teardown; "$VTBED" s3 destroy $S3_SERVER >/dev/null 2>&1; rm -rf "$WORK"' EXIT
"$VTBED" s3 destroy $S3_SERVER >/dev/null 2>&1 || true
"$VTBED" s3 start $S3_SERVER --port $S3_PORT >/dev/null
env_value() { sed -n "s/^export $2=//p" <<<"$1"; }
S3_REPO_CONFIG="$(env_value "$("$VTBED" s3 env $S3_SERVER)" VTBED_S3_REPO_CONFIG)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
SAVR="$WORK/savr"
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One repository type: the median seconds of a full backup and of a full
# restore, as "backup restore" on standard output.
measure() { # posix|s3
  teardown
  "$VTBED" create $PRIMARY --coordinator-port 15762 --port-base 16960 >/dev/null
  local primary_env repo_config user
  primary_env="$("$VTBED" env $PRIMARY)"
  repo_config="$(env_value "$primary_env" VTBED_REPO_CONFIG)"
  [ "$1" = s3 ] && repo_config="$S3_REPO_CONFIG"
  "$VTBED" layout $RECOVERY --coordinator-port 25762 --port-base 26960 --repo-config "$repo_config" >/dev/null
  local recovery_env; recovery_env="$("$VTBED" env $RECOVERY)"
  user="$(env_value "$primary_env" PGUSER)"
  chown -R "$user" "$WORK"; chmod 755 "$WORK"
  on_primary() { runuser -u "$user" -- bash -c "$primary_env"$'\n'"cd ~ || exit 1"$'\n'"$1"; }
  on_recovery() { runuser -u "$user" -- bash -c "$recovery_env"$'\n'"cd ~ || exit 1"$'\n'"$1" </dev/null; }
  on_recovery_host() {
    if [ "$1" = "$(hostname)" ]; then on_recovery "$2"; else on_recovery "ssh -o BatchMode=yes $1 $(printf '%q' "$2")"; fi
  }

  note "$1: $ROWS rows, configure backup"
  on_primary "$SAVR --quiet configure backup --config-file $(printf '%q' "$repo_config")"
  local instances per_instance
  instances="$(on_primary "psql -X -q -At -F ' ' -d postgres -c \"SELECT content, hostname, port FROM vt_segment_configuration WHERE role = 'p' ORDER BY content\"")"
  per_instance=$((ROWS / $(wc -l <<<"$instances")))
  while read -r c h p; do
    on_primary "PGOPTIONS='-c vt_role=utility' psql -X -q -h $h -p $p -d postgres -c \"CREATE TABLE bench (n int, pad text); INSERT INTO bench SELECT g, md5(g::text) FROM generate_series(1, $per_instance) g\"" </dev/null
  done <<<"$instances"

  local round start backups="" restores="" rp
  for round in $(seq "$ROUNDS"); do
    start=$(now)
    on_primary "$SAVR --quiet backup --type full --check-state-frequency $POLL --create-restore-point-lockfile-frequency $POLL"
    backups+="$(echo "$(now) - $start" | bc)"$'\n'
  done
  rp="$(on_primary 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"

  on_recovery "$SAVR --quiet configure restore --config-file \"\$VTBED_REPO_CONFIG\" --recovery-cluster-config-file \"\$VTBED_RECOVERY_CONFIG\""
  for round in $(seq "$ROUNDS"); do
    # a full restore needs empty data directories: those of the last one go
    if [ "$round" -gt 1 ]; then
      on_recovery 'cat "$SAVR_HOME/savr_vt_segment_configuration"' | awk '{ print $8, $10 }' | while read -r h d; do
        on_recovery_host "$h" "rm -rf $(printf '%q' "$d") && mkdir -m 700 -p $(printf '%q' "$d")"
      done
    fi
    start=$(now)
    on_recovery "$SAVR --quiet restore --type full --restore-point $(printf '%q' "$rp") --check-state-frequency $POLL --cluster-wal-replay-poll-frequency $POLL"
    restores+="$(echo "$(now) - $start" | bc)"$'\n'
  done
  note "$1: backups (s): $(tr '\n' ' ' <<<"$backups")restores (s): $(tr '\n' ' ' <<<"$restores")"
  echo "$(median <<<"${backups%$'\n'}") $(median <<<"${restores%$'\n'}")"
}

read -r posix_backup posix_restore < <(measure posix)
read -r s3_backup s3_restore < <(measure s3)
printf '%-22s %10s %10s %8s\n' "median of $ROUNDS (s)" posix s3 "s3/posix"
printf '%-22s %10.1f %10.1f %8.2f\n' "full backup" "$posix_backup" "$s3_backup" "$(echo "$s3_backup / $posix_backup" | bc -l)"
printf '%-22s %10.1f %10.1f %8.2f\n' "full restore" "$posix_restore" "$s3_restore" "$(echo "$s3_restore / $posix_restore" | bc -l)"
