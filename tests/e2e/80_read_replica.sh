#!/usr/bin/env bash
# Read Replica mode on the recovery layout beside the primary: a restore to a
# restore point whose name holds a blank and a quote; enable twice (the second
# changes nothing), disable (recovery_target_name names that restore point
# again), disable without the marker; enable, vtstart, queries through the
# coordinator and on every instance see the primary's rows at the restore
# point; a continuous restore moves the running replica on to the next restore
# point; info restore shows the lag table from the replay positions; disable
# while running is refused; with newer WAL archived, promote refuses while one
# instance is paused past the restore point; with every instance paused at a
# later one and the primary writing, a promote killed while the instances
# restart is finished by the next: every instance holds exactly the rows
# before the pause point, the cluster stays up, accepts writes everywhere, its
# catalog lists the recovery layout, its settings lose the read replica
# values, archiving stays off and nothing reaches the primary's repository,
# info restore says it is no longer in recovery. The recovery cluster is left
# stopped.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
MARKER="$REC_STATE_DIR/read_replica"

# A fingerprint of every instance's setting files and the marker.
settings_fingerprint() {
  local c h p d all=""
  while read -r c h p d; do
    on_recovery_host "$h" "md5sum $(q "$d/postgresql.conf") $(q "$d/postgresql.auto.conf")"
    all+="$OUT"$'\n'
  done < <(recovery_instances)
  as_recovery_user "test -e $(q "$MARKER") && echo marker || echo no-marker"
  echo "$all$OUT"
}

# --- the primary: two restore points, and rows after the second
restore_point_after_batch e2e_rr_rows rr1 10 "rr one'x"
RP1="$RP"
restore_point_after_batch e2e_rr_rows rr2 10 rr_two
RP2="$RP"
insert_rows_everywhere e2e_rr_rows rr3 10

# --- the recovery cluster restored to the first one
configure_recovery
restore_recovery_to "$RP1" "${FAST[@]}"

# --- enable, enable again, disable, disable again: all while stopped
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode was enabled successfully." "read-replica enable succeeds"
expect_output "You can now run vtstart to start the recovery cluster in Read Replica mode." "enable says how to start"
expect_output "export PGPORT=$REC_PORT" "enable names the coordinator's port"
expect_setting_everywhere postgresql.conf vt_pause_on_restore_point_replay "$(quoted_setting "$RP1")" "the replica pauses on $RP1"
expect_setting_everywhere postgresql.conf vt_hot_standby_snapshot_restore_point_name "$(quoted_setting "$RP1")" "the snapshot shows $RP1"
expect_setting_everywhere postgresql.conf hot_standby "'on'" "hot standby is on"
expect_setting_everywhere postgresql.auto.conf recovery_target_name "''" "the recovery target is cleared"
before="$(settings_fingerprint)"
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode is already enabled." "enabling again succeeds"
expect_output "If the recovery cluster is not up, you can run vtstart" "and repeats the hint"
if [ "$(settings_fingerprint)" = "$before" ]; then pass "enabling again changes nothing"; else fail "enabling again changed the settings"; fi

run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode was disabled successfully" "read-replica disable succeeds"
expect_setting_everywhere postgresql.auto.conf recovery_target_name "$(quoted_setting "$RP1")" "recovery_target_name names $RP1 again"
expect_setting_everywhere postgresql.auto.conf recovery_target_action "'shutdown'" "the recovery target action stays shutdown"
expect_setting_everywhere postgresql.auto.conf recovery_target_timeline latest "the recovery target timeline is latest"
expect_setting_everywhere postgresql.conf vt_pause_on_restore_point_replay "''" "the pause point is cleared"
expect_no_file "$COORD_HOST" "$MARKER" "disable removes the marker"
run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode is already disabled" "disabling again succeeds"

# --- the running replica at the first restore point
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode was enabled successfully." "enable again after disable"
as_recovery_user "vtstart -a"
expect_rc 0 "vtstart starts the read replica"
as_recovery_user "psql -X -q -At -d postgres -c $(q "SELECT vt_segment_id, (SELECT count(*) FROM e2e_rr_rows) FROM vt_dist_random('vt_id') ORDER BY 1")"
if [ "$RC" = 0 ] && [ "$(tr '\n' ' ' <<<"$OUT")" = "0|10 1|10 2|10 3|10 " ]; then
  pass "a query through the coordinator sees every segment at $RP1"
else
  fail "the query through the coordinator saw: $OUT"; show_last
fi
expect_running_as rr1 "the running replica"
before="$(settings_fingerprint)"
run_savr_recovery read-replica disable
expect_savr 1 "recovery cluster must be stopped with vtstop before disabling Read Replica mode" "disable refuses a running replica"
if [ "$(settings_fingerprint)" = "$before" ]; then pass "the refused disable changes nothing"; else fail "the refused disable changed the settings"; fi

# --- moved on while it runs
run_savr_recovery restore --type continuous --restore-point "$RP2" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore of the running replica to $RP2"
expect_running_as rr2 "after the continuous restore"
as_recovery_user "pg_ctl -D $(q "$REC_COORD_DIR") status"
expect_rc 0 "the replica stays up"
run_savr_recovery info restore
expect_savr 0 "Current Restore Info" "info restore shows the lag table"
expect_output "Restore point:	$RP2" "info restore names $RP2"
for c in -1 0 1 2 3; do
  if grep -qE "^ +$c +\| +[0-9]+  \|  [0-9A-F]{24}  \|  [0-9A-F]{24}\$" <<<"$OUT"; then pass "a lag row for content $c"
  else fail "no lag row for content $c"; show_last; fi
done

# --- newer WAL in the archive: a later restore point, and one instance moved
# on to it by hand: promote refuses, naming it, and changes nothing
restore_point_after_batch e2e_rr_rows rr4 10 rr_four
RP4="$RP"
pause_instance_at 0 "$RP4"
before="$(settings_fingerprint)"
run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "recovery did not end at restore point $RP2 on every segment: content 0 ended at " \
  "promote refuses a replica with content 0 paused past $RP2"
expect_no_output "content -1 ended" "only the instance past the restore point is named"
if [ "$(settings_fingerprint)" = "$before" ]; then pass "the refused promote changes nothing"; else fail "the refused promote changed the settings"; fi

# --- every instance paused at the later restore point (by hand, as the
# replica's pause point); the primary makes one more restore point, so newer
# WAL is archived, and keeps writing during the promotion
for c in -1 1 2 3; do pause_instance_at "$c" "$RP4"; done
restore_point_after_batch e2e_rr_rows rr5 10 rr_five
touch "$FILES/stop-writing" && rm -f "$FILES/stop-writing"
( while [ ! -e "$FILES/stop-writing" ]; do insert_rows_everywhere e2e_rr_rows during 5 >/dev/null; done ) &
writer=$!
repo_before="$(primary_repo_listing)"

# --- promote killed once the instances restart to promote: the next run
# finishes the promotion where the replica was paused
run_savr_recovery_killed_at "Waiting for all segments to leave recovery" promote "${POLL[@]}"
expect_rc 0 "promote is killed while the instances promote"
run_savr_recovery read-replica disable
expect_savr 1 "a promotion of the recovery cluster was interrupted; run savr promote again to finish it" \
  "read-replica disable points to the promotion to finish"
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "Finishing the promotion at restore point $RP4 that an earlier run began" "the next promote finishes it"
expect_output "Every segment ended recovery at restore point $RP4" "every instance ended recovery at $RP4"
expect_output "Successfully promoted the recovery cluster" "promote of the running replica"
expect_no_output "You can now run vtstart to start the cluster." "the promoted replica needs no vtstart"
touch "$FILES/stop-writing"
wait "$writer"
as_recovery_user "test -e $(q "$MARKER")"
expect_rc 0 "the marker stays"
as_recovery_user "pg_ctl -D $(q "$REC_COORD_DIR") status"
expect_rc 0 "the promoted replica stays up"
expect_running_as rr4 "the promoted replica (newer WAL archived, the primary writing meanwhile)"
expect_setting_everywhere postgresql.conf vt_pause_on_restore_point_replay "''" "the pause point is cleared after promotion"
expect_setting_everywhere postgresql.conf default_transaction_isolation "'read committed'" "transactions read committed again"
expect_promoted_cluster "$repo_before" "the replica promoted"
expect_output "Restore type:	continuous" "info restore still shows the last restore"

as_recovery_user "vtstop -a"
expect_rc 0 "vtstop stops the promoted cluster"
finish
