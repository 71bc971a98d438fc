#!/usr/bin/env bash
# `savr restore --type full` against the engine's own restores of the same
# backup to the same restore point, one per instance, all started at once on
# the instances' hosts. On the testbed: a primary (coordinator + 4 segments)
# with ROWS rows spread over its instances, backed up, a restore point after
# more writes, and a recovery layout beside it. Each round restores the
# layout with the engine alone, empties it, restores it with savr, empties it
# (after one untimed savr restore that warms both up).
# Prints per round and as medians: the engine's wall time, savr's wall time,
# their ratio, savr's replay wait (from "Waiting for all segments to replay
# WAL" to "All segments are shut down") and its share of savr's time, and what
# savr spends beyond the engine and the replay wait.
#
# Run as root, alone on the testbed:
#   flock /tmp/savr-e2e.lock bench/restore_bench.sh
# Environment: SAVR_BIN (default build/savr), ROWS (default 2000000),
# ROUNDS (default 3), POLL (savr's check and replay poll intervals, default 1s).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
VTBED=testbed/vtbed
SAVR_BIN="${SAVR_BIN:-build/savr}"
ROWS="${ROWS:-2000000}"
ROUNDS="${ROUNDS:-3}"
POLL="${POLL:-1s}"
PRIMARY=bench-primary RECOVERY=bench-recovery

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -x "$SAVR_BIN" ] || { echo "no savr binary at $SAVR_BIN; build it first" >&2; exit 1; }

"$VTBED" install >/dev/null
"$VTBED" destroy $PRIMARY >/dev/null 2>&1 || true
"$VTBED" destroy $RECOVERY >/dev/null 2>&1 || true
"$VTBED" create $PRIMARY --coordinator-port 15732 --port-base 16900 >/dev/null
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
trap '"$VTBED" destroy $PRIMARY >/dev/null 2>&1; "$VTBED" destroy $RECOVERY >/dev/null 2>&1; rm -rf "$WORK"' EXIT
PRIMARY_ENV="$("$VTBED" env $PRIMARY)"
CLUSTER_USER="$(env_value "$PRIMARY_ENV" PGUSER)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
chown -R "$CLUSTER_USER" "$WORK"
chmod 755 "$WORK"
"$VTBED" layout $RECOVERY --coordinator-port 25732 --port-base 26900 \
  --repo-config "$(env_value "$PRIMARY_ENV" VTBED_REPO_CONFIG)" >/dev/null
RECOVERY_ENV="$("$VTBED" env $RECOVERY)"
on_primary() { in_cluster "$PRIMARY_ENV" "$1"; }
on_recovery() { in_cluster "$RECOVERY_ENV" "$1"; }
SAVR="$WORK/savr"

note "primary: $ROWS rows over its instances, configure backup, full backup, more rows, restore point"
on_primary "$SAVR --quiet configure backup --config-file \"\$VTBED_REPO_CONFIG\""
instances="$(cluster_instances "$PRIMARY_ENV")"
per_instance=$((ROWS / $(wc -l <<<"$instances")))
fill() { # rows per instance
  while read -r c h p _; do
    on_primary "PGOPTIONS='-c vt_role=utility' psql -X -q -h $h -p $p -d postgres -c \"CREATE TABLE IF NOT EXISTS bench (n int, pad text); INSERT INTO bench SELECT g, md5(g::text) FROM generate_series(1, $1) g\""
  done <<<"$instances"
}
fill "$per_instance"
LABEL="$(on_primary "$SAVR backup --type full" | sed -n 's/.*Backup label: //p' | tail -n 1)"
fill 1000
on_primary "$SAVR --quiet create-restore-point --suffix bench"
RP="$(on_primary 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
note "backup $LABEL, restore point $RP"

on_recovery "$SAVR --quiet configure restore --config-file \"\$VTBED_REPO_CONFIG\" --recovery-cluster-config-file \"\$VTBED_RECOVERY_CONFIG\""
REC_HOME="$(on_recovery 'echo "$SAVR_HOME"')"
VTHOME_DIR="$(on_recovery 'echo "$VTHOME"')"
layout="$(layout_instances "$(env_value "$RECOVERY_ENV" VTBED_RECOVERY_CONFIG)")"
empty_layout() { empty_instances "$RECOVERY_ENV" "$layout"; }
now() { date +%s.%N; }

# The engine alone: every instance's restore at once, as savr starts them.
engine_restore() {
  engine_on_all "$RECOVERY_ENV" "$layout" "source $(printf '%q' "$VTHOME_DIR/vantari_path.sh") && pgbackrest --log-level-console warn --stanza vtdb-seg-1 --config $(printf '%q' "$REC_HOME/configs/pgbackrest-seg-1.conf") --pg1-path /dev/null restore --set $(printf '%q' "$LABEL") --type name --target $(printf '%q' "$RP") --target-action shutdown --recovery-option recovery_target_timeline=1" "$WORK/engine.out" >/dev/null
}

# savr, its console lines stamped as they arrive; sets REPLAY to the wait.
savr_restore() {
  local stamped="$WORK/savr-run.txt" from to
  on_recovery "$SAVR restore --type full --restore-point $(printf '%q' "$RP") --check-state-frequency $POLL --cluster-wal-replay-poll-frequency $POLL" |
    while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$stamped"
  grep -q "Database cluster restore is successfully completed" "$stamped" || { cat "$stamped" >&2; return 1; }
  from="$(awk '/Waiting for all segments to replay WAL/ { print $1; exit }' "$stamped")"
  to="$(awk '/All segments are shut down/ { print $1; exit }' "$stamped")"
  REPLAY="$(echo "$to - $from" | bc)"
}

note "warm-up: one untimed savr restore"
empty_layout
savr_restore

printf '%6s %10s %10s %7s %10s %8s %10s\n' round "engine s" "savr s" ratio "replay s" "replay %" "other s"
: >"$WORK/rounds"
for round in $(seq "$ROUNDS"); do
  empty_layout
  start=$(now); engine_restore; engine=$(echo "$(now) - $start" | bc)
  empty_layout
  start=$(now); savr_restore; total=$(echo "$(now) - $start" | bc)
  ratio=$(echo "scale=3; $total / $engine" | bc)
  share=$(echo "scale=1; 100 * $REPLAY / $total" | bc)
  other=$(echo "$total - $engine - $REPLAY" | bc)
  printf '%6s %10.2f %10.2f %7.2f %10.2f %8.1f %10.2f\n' "$round" "$engine" "$total" "$ratio" "$REPLAY" "$share" "$other"
  echo "$engine $total $ratio $REPLAY $share $other" >>"$WORK/rounds"
done
printf '%6s' median
for col in 1 2 3 4 5 6; do
  width=10; [ $col = 3 ] && width=7; [ $col = 5 ] && width=8
  printf " %${width}.2f" "$(awk -v c=$col '{ print $c }' "$WORK/rounds" | median)"
done
printf '\n'
note "instances: $(wc -l <<<"$layout"), rows: $ROWS, poll interval: $POLL (the replay wait includes up to one interval)"
