#!/usr/bin/env bash
# Read Replica mode on the recovery layout beside the primary: a restore to a
# restore point whose name holds a blank and a quote; enable twice (the second
# changes nothing), disable (recovery_target_name names that restore point
# again), disable without the marker; enable, vtstart, queries through the
# coordinator and on every instance see the primary's rows at the restore
# point; a continuous restore moves the running replica on to the next restore
# point; info restore shows the lag table from the replay positions; disable
# while running is refused; promote in place: the cluster stays up, accepts
# writes everywhere, its catalog lists the recovery layout, its settings lose
# the read replica values, archiving stays off, info restore says it is no
# longer in recovery. The recovery cluster is left stopped.
source "$(dirname "$0")/lib.sh"
skip_unless_restore_available

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
TABLES=(e2e_rr_rows)
MARKER="$REC_STATE_DIR/read_replica"
q() { printf '%q' "$1"; }
# the name as a quoted setting value, as the server reads it back
quoted() { printf "'%s'" "${1//\'/\'\'}"; }

# One statement in utility mode on a running recovery instance, over its
# host's socket; sets OUT, ERR and RC.
on_running_instance() { # content sql
  local c h p d
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  on_recovery_host "$h" "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h /tmp -p $p -d postgres -v ON_ERROR_STOP=1 -c $(q "$2")"
}
# Every running recovery instance holds exactly the snapshot's rows.
expect_running_as() { # snapshot description
  local dir="$FILES/snapshot-$1" c h p d tables
  read -r -a tables <"$dir/tables"
  while read -r c h p d; do
    on_running_instance "$c" "$(table_rows_sql "${tables[@]}")"
    if [ "$RC" = 0 ] && [ "$OUT" = "$(cat "$dir/content$c")" ]; then pass "$2: content $c holds the primary's rows at $1"
    else fail "$2: content $c holds '$OUT', the primary's held '$(cat "$dir/content$c")'"; show_last; fi
  done < <(recovery_instances)
}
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
expect_setting_everywhere() { # file name value description
  local c h p d
  while read -r c h p d; do
    setting_at_instance "$c" "$1" "$2"
    if [ "$OUT" = "$3" ]; then pass "$4: content $c"; else fail "$4: content $c has $2 = $OUT, expected $3"; fi
  done < <(recovery_instances)
}
batch_and_restore_point() { # batch suffix
  insert_rows_everywhere e2e_rr_rows "$1" 10
  run_savr create-restore-point --suffix "$2"
  expect_savr 0 "Consistent restore point was successfully created" "restore point after batch $1"
  as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
  RP="$OUT"
  snapshot_primary "$1" "${TABLES[@]}"
}

# --- the primary: two restore points, and rows after the second
batch_and_restore_point rr1 "rr one'x"
RP1="$RP"
batch_and_restore_point rr2 rr_two
RP2="$RP"
insert_rows_everywhere e2e_rr_rows rr3 10

# --- the recovery cluster restored to the first one
run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore"
as_recovery_user "test -e $(q "$REC_COORD_DIR/PG_VERSION")"
if [ "$RC" = 0 ]; then type=incremental; else type=full; fi
run_savr_recovery restore --type "$type" --restore-point "$RP1" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "$type restore to $RP1"

# --- enable, enable again, disable, disable again: all while stopped
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode was enabled successfully." "read-replica enable succeeds"
expect_output "You can now run vtstart to start the recovery cluster in Read Replica mode." "enable says how to start"
expect_output "export PGPORT=$REC_PORT" "enable names the coordinator's port"
expect_setting_everywhere postgresql.conf vt_pause_on_restore_point_replay "$(quoted "$RP1")" "the replica pauses on $RP1"
expect_setting_everywhere postgresql.conf vt_hot_standby_snapshot_restore_point_name "$(quoted "$RP1")" "the snapshot shows $RP1"
expect_setting_everywhere postgresql.conf hot_standby "'on'" "hot standby is on"
expect_setting_everywhere postgresql.auto.conf recovery_target_name "''" "the recovery target is cleared"
before="$(settings_fingerprint)"
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode is already enabled." "enabling again succeeds"
expect_output "If the recovery cluster is not up, you can run vtstart" "and repeats the hint"
if [ "$(settings_fingerprint)" = "$before" ]; then pass "enabling again changes nothing"; else fail "enabling again changed the settings"; fi

run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode was disabled successfully" "read-replica disable succeeds"
expect_setting_everywhere postgresql.auto.conf recovery_target_name "$(quoted "$RP1")" "recovery_target_name names $RP1 again"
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

# --- promoted in place
as_user "find $(q "$REPO_DIR/archive") -name '*.history' | sort"
history_before="$OUT"
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "Successfully promoted the recovery cluster" "promote of the running replica"
expect_no_output "You can now run vtstart to start the cluster." "the promoted replica needs no vtstart"
as_recovery_user "test -e $(q "$MARKER")"
expect_rc 0 "the marker stays"
as_recovery_user "test ! -e $(q "$REC_COORD_DIR/recovery.signal") && psql -X -q -At -d postgres -c 'SELECT pg_is_in_recovery()'"
if [ "$RC" = 0 ] && [ "$OUT" = f ]; then pass "the coordinator has left recovery and stays up"; else fail "the coordinator is not out of recovery"; show_last; fi
while read -r c h p d; do
  on_running_instance "$c" "SELECT pg_is_in_recovery(); CREATE TABLE e2e_after_promote (n int); INSERT INTO e2e_after_promote VALUES (1); SELECT count(*) FROM e2e_after_promote"
  if [ "$RC" = 0 ] && [ "$(tr '\n' ' ' <<<"$OUT")" = "f 1 " ]; then pass "content $c is promoted and accepts writes"
  else fail "content $c after promotion: $OUT"; show_last; fi
done < <(recovery_instances)
# (nothing newer than the second restore point is archived yet)
expect_running_as rr2 "the promoted cluster"
as_recovery_user "psql -X -q -At -d postgres -c $(q "SELECT content, hostname, port, datadir, mode, role, preferred_role FROM vt_segment_configuration ORDER BY content, role")"
catalog="$OUT"
want="$(recovery_instances | awk '{ print $1 "|" $2 "|" $3 "|" $4 "|n|p|p" }')"
if [ "$catalog" = "$want" ]; then pass "the catalog lists the recovery layout, primaries only"
else fail "the catalog lists: $catalog"; fi
expect_setting_everywhere postgresql.conf vt_pause_on_restore_point_replay "''" "the pause point is cleared after promotion"
expect_setting_everywhere postgresql.conf default_transaction_isolation "'read committed'" "transactions read committed again"
expect_setting_everywhere postgresql.conf archive_mode off "archiving stays off"
as_recovery_user "psql -X -q -At -d postgres -c 'SELECT pg_switch_wal()' >/dev/null; sleep 2"
as_user "find $(q "$REPO_DIR/archive") -name '*.history' | sort"
if [ "$OUT" = "$history_before" ]; then pass "the promoted cluster archives nothing into the primary's repository"
else fail "new history files in the primary's repository: $OUT"; fi
run_savr_recovery info restore
expect_savr 0 "Cannot print the restore progress information since the cluster is not in recovery." \
  "info restore after promotion"
expect_output "Restore type:	continuous" "and still shows the last restore"

as_recovery_user "vtstop -a"
expect_rc 0 "vtstop stops the promoted cluster"
finish
