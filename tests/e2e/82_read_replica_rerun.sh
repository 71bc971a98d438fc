#!/usr/bin/env bash
# A continuous restore of a running read replica, interrupted (SIGINT) once
# every instance has paused at the requested restore point, then run again:
# the rerun sees the instances paused there and does not resume replay, so
# every instance stays in recovery with the primary's rows at that restore
# point, although the archive holds a later restore point with more rows.
# Promote refuses after the interrupted restore; after the
# rerun the replica is stopped and read-replica disable succeeds. The recovery
# cluster is left stopped in recovery.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
TABLES=(e2e_rerun_rows)

# Every running instance is paused in recovery with the snapshot's rows.
all_paused_as() { # snapshot-name
  local dir="$FILES/snapshot-$1" c h p d
  while read -r c h p d; do
    on_running_instance "$c" "SELECT pg_is_wal_replay_paused()"
    [ "$OUT" = t ] || return 1
    on_running_instance "$c" "$(table_rows_sql "${TABLES[@]}")"
    [ "$OUT" = "$(cat "$dir/content$c")" ] || return 1
  done < <(recovery_instances)
}

restore_point_after_batch e2e_rerun_rows r1 10 e2e_rerun_one
RP1="$RP"
restore_point_after_batch e2e_rerun_rows r2 10 e2e_rerun_two
RP2="$RP"
# (a later restore point puts rows after RP2 into the archive)
restore_point_after_batch e2e_rerun_rows r3 10 e2e_rerun_three

configure_recovery
restore_recovery_to "$RP1" "${FAST[@]}"
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode was enabled successfully." "read-replica enable"
as_recovery_user "vtstart -a"
expect_rc 0 "vtstart starts the read replica at $RP1"

# --- interrupted once every instance has paused at RP2 (the restore's own
# check would come only after a minute)
savr="$(q "$E2E_SAVR")"
as_recovery_user ":
$savr restore --type continuous --restore-point $(q "$RP2") --cluster-wal-replay-poll-frequency 60s \
  >$(q "$FILES/interrupted-rerun.out") 2>&1 </dev/null & pid=\$!
echo \$pid >$(q "$FILES/interrupted-rerun.pid")
wait \$pid; cat $(q "$FILES/interrupted-rerun.out")" &
waiter=$!
paused=0
for _ in $(seq 120); do
  if all_paused_as r2; then paused=1; break; fi
  sleep 0.5
done
if [ "$paused" = 1 ]; then pass "every instance paused at $RP2"; else fail "the instances did not pause at $RP2"; fi
as_recovery_user "kill -INT \$(cat $(q "$FILES/interrupted-rerun.pid"))"
wait "$waiter"
as_recovery_user "cat $(q "$FILES/interrupted-rerun.out")"
expect_output "savr was interrupted by user" "the continuous restore is interrupted"

run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "last restore must be successful" "promote refuses after the interrupted restore"

# --- the rerun
run_savr_recovery restore --type continuous --restore-point "$RP2" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the rerun of the continuous restore succeeds"
expect_output "are already paused at the restore point; WAL replay is not resumed" "the rerun sees the instances paused"
sleep 3  # (a resumed replay would reach the end of the archive by now)
expect_running_as r2 "after the rerun"
while read -r c h p d; do
  on_running_instance "$c" "SELECT pg_is_in_recovery(), pg_is_wal_replay_paused()"
  if [ "$OUT" = "t|t" ]; then pass "content $c stays paused in recovery"; else fail "content $c: $OUT"; fi
done < <(recovery_instances)
expect_no_file "$COORD_HOST" "$REC_STATE_DIR/savr_restore.running" "the rerun removes the record of the interrupted restore"
run_savr_recovery info restore
expect_output "Restore point:	$RP2" "info restore names $RP2"

as_recovery_user "vtstop -a"
expect_rc 0 "vtstop stops the read replica"
run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode was disabled successfully" "read-replica disable after the rerun"
finish
