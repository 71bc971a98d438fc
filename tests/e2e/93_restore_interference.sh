#!/usr/bin/env bash
# A recovery instance stopped by hand in the middle of its replay (an
# operator's `pg_ctl stop -m fast`, as a reboot or the OOM killer would stop
# it) shuts down in recovery like one that reached its restore point: only its
# control file tells where it stopped. On a fresh recovery layout, a full
# restore and then a continuous restore each have content 1 paused mid-replay
# and stopped by hand once they wait for the replay: each restore starts it
# again, it replays on to the restore point, and the restore succeeds with
# every instance holding the primary's rows at that point; info restore
# --output json shows every instance at the restore point. A third
# (continuous) restore has content 1 stopped the same way with a setting it
# cannot start with: the restore fails in bounded time naming content 1,
# records nothing, leaves every server stopped, and info restore --output json
# says that the last restore failed, which one is unfinished, and that no
# instance stands at the last successful restore's point. With the setting
# removed, the next continuous restore finishes it.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
STOPPED=1
OUT_FILE="$FILES/interfered-restore.out"
BAD_SETTING="shared_buffers = 'no size'  # e2e: a setting the server cannot start with"

# Plenty of WAL on the stopped instance's primary before the next restore
# point, so that its replay lasts long enough to be caught in the middle.
bulk_wal() {
  rows_at_primary "$STOPPED" "CREATE TABLE IF NOT EXISTS e2e_stop_bulk (n int, pad text);
INSERT INTO e2e_stop_bulk SELECT g, repeat(md5(g::text), 12) FROM generate_series(1, 600000) g;
TRUNCATE e2e_stop_bulk"
  [ "$RC" = 0 ] || { fail "bulk WAL on content $STOPPED"; show_last; }
}
# The restore point's position on the stopped instance.
restore_lsn() { # restore-point
  as_user "cat $(q "$REPO_DIR")/vtseg-1/savr/restore-points/*/$(q "$1")"
  jq -r ".RestorePointMetadata[\"$STOPPED\"].RestoreLSN" <<<"$OUT"
}
read -r _ STOPPED_HOST _ STOPPED_DIR < <(recovery_instances | awk -v c="$STOPPED" '$1 == c')
on_stopped_host() { on_recovery_host "$STOPPED_HOST" "source $(q "$VTHOME/vantari_path.sh") && $1"; }

# Runs the restore in the background; once it waits for the replay, pauses
# the stopped instance's replay before the restore point, optionally gives
# it a setting it cannot start with, and stops it with pg_ctl stop -m fast as
# the cluster user. Then waits for the restore (at most ten minutes) and sets
# OUT and RC to its output and exit status.
restore_with_instance_stopped() { # break restore-point restore-options...
  local break="$1" point="$2" pid paused="" lsn args="" a
  shift 2
  lsn="$(restore_lsn "$point")"
  for a in "$@" "${FAST[@]}"; do args+=" $(q "$a")"; done
  as_recovery_user "rm -f $(q "$OUT_FILE.rc"); { $(q "$E2E_SAVR") restore$args >$(q "$OUT_FILE") 2>&1 </dev/null; echo \$? >$(q "$OUT_FILE.rc"); } & echo \$!"
  pid="$OUT"
  for _ in $(seq 6000); do
    grep -qF "Waiting for all segments to replay WAL and shutdown..." "$OUT_FILE" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # the instance accepts connections once it is consistent; it stops by
  # itself at the restore point, so a pause it answers lies before it
  for _ in $(seq 600); do
    on_running_instance "$STOPPED" "SELECT pg_wal_replay_pause()"
    on_running_instance "$STOPPED" "SELECT pg_get_wal_replay_pause_state() = 'paused' AND pg_last_wal_replay_lsn() < '$lsn'"
    [ "$OUT" = t ] && { paused=1; break; }
    sleep 0.1
  done
  if [ -n "$paused" ]; then
    on_running_instance "$STOPPED" "SELECT pg_last_wal_replay_lsn()"
    pass "content $STOPPED is paused mid-replay at $OUT, before $point at $lsn"
  else
    fail "content $STOPPED could not be paused before $point"
  fi
  if [ "$break" = 1 ]; then
    on_stopped_host "printf '%s\n' $(q "$BAD_SETTING") >>$(q "$STOPPED_DIR/postgresql.conf")"
  fi
  on_stopped_host "pg_ctl -D $(q "$STOPPED_DIR") stop -m fast"
  expect_rc 0 "content $STOPPED is stopped by hand with pg_ctl stop -m fast"
  for _ in $(seq 6000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the restore to $point did not end within ten minutes of the stop"
    kill -INT "$pid"
  else
    pass "the restore to $point ended"
  fi
  as_recovery_user "while kill -0 $pid 2>/dev/null; do sleep 0.1; done; cat $(q "$OUT_FILE"); exit \$(cat $(q "$OUT_FILE.rc"))"
}
expect_replayed_on() { # restore-point
  if grep -qE "do not show that their recovery stopped at restore point .*content $STOPPED at [0-9A-F/]+, expected .*starting them again to replay on" <<<"$OUT"; then
    pass "it starts content $STOPPED again to replay on to $1"
  else
    fail "no sign that content $STOPPED was started again to replay on to $1"
    show_last
  fi
}
json_check() { # filter expected description
  local got
  got="$(jq -c -r "$1" <<<"$DOC" 2>&1)"
  if [ "$got" = "$2" ]; then pass "$3"; else fail "$3 ($1 gave '$got', expected '$2')"; fi
}
info_restore_json() {
  run_savr_recovery info restore --output json
  expect_rc 0 "info restore --output json"
  DOC="$OUT"
}

# --- the primary: restore points with plenty of WAL before each
restore_point_after_batch e2e_stop_rows s1 10 e2e_stop_a
bulk_wal
restore_point_after_batch e2e_stop_rows s2 10 e2e_stop_b
RP_B="$RP"
bulk_wal
restore_point_after_batch e2e_stop_rows s3 10 e2e_stop_c
RP_C="$RP"
bulk_wal
restore_point_after_batch e2e_stop_rows s4 10 e2e_stop_d
RP_D="$RP"

# --- a fresh recovery layout for a full restore
relay_recovery_layout
configure_recovery

# --- full restore: the instance stopped mid-replay replays on
restore_with_instance_stopped 0 "$RP_B" --type full --restore-point "$RP_B"
expect_savr 0 "Database cluster restore is successfully completed" "the full restore to $RP_B succeeds"
expect_replayed_on "$RP_B"
expect_output "Every segment ended recovery at restore point $RP_B" "every instance ended at $RP_B"
expect_recovery_stopped_in "shut down in recovery" "after the full restore"
expect_restored_as s2 "after the full restore with content $STOPPED stopped by hand"
info_restore_json
json_check '[.last_restore.restore_point, .last_restore_failed, .unfinished_restore] | map(tostring) | join(" ")' \
  "$RP_B false null" "the JSON names the full restore, no failure"
json_check '[.instances[] | .at_restore_point] | all' true "the JSON shows every instance at $RP_B"

# --- continuous restore: the same
restore_with_instance_stopped 0 "$RP_C" --type continuous --restore-point "$RP_C"
expect_savr 0 "Database cluster restore is successfully completed" "the continuous restore to $RP_C succeeds"
expect_replayed_on "$RP_C"
expect_recovery_stopped_in "shut down in recovery" "after the continuous restore"
expect_restored_as s3 "after the continuous restore with content $STOPPED stopped by hand"
info_restore_json
json_check '[.instances[] | .at_restore_point] | all' true "the JSON shows every instance at $RP_C"

# --- continuous restore: the instance stopped by hand cannot start again
restore_with_instance_stopped 1 "$RP_D" --type continuous --restore-point "$RP_D"
expect_savr 1 "recovery did not reach restore point $RP_D on every segment: content $STOPPED stopped at" \
  "the continuous restore to $RP_D fails"
expect_output "and replayed no further when started again" "naming content $STOPPED, which replayed no further"
expect_no_output "Database cluster restore is successfully completed" "no success is reported"
expect_recovery_stopped_in "shut down in recovery" "after the failed restore every server is stopped"
info_restore_json
json_check '[.last_restore.restore_point, .last_restore_failed, .unfinished_restore.type, .unfinished_restore.restore_point] | map(tostring) | join(" ")' \
  "$RP_C true continuous $RP_D" "the JSON says the last restore failed and which one is unfinished"
json_check '[.instances[] | .at_restore_point] | any' false "the JSON shows no instance at $RP_C any more"

# --- with the setting removed the next continuous restore finishes it
on_stopped_host "sed -i '/# e2e: a setting the server cannot start with/d' $(q "$STOPPED_DIR/postgresql.conf")"
run_savr_recovery restore --type continuous --restore-point "$RP_D" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the continuous restore to $RP_D succeeds then"
expect_restored_as s4 "after the repeated continuous restore"
info_restore_json
json_check '[.last_restore.restore_point, .last_restore_failed, .unfinished_restore] | map(tostring) | join(" ")' \
  "$RP_D false null" "the JSON names the continuous restore, no failure"
json_check '[.instances[] | .at_restore_point] | all' true "the JSON shows every instance at $RP_D"

finish
