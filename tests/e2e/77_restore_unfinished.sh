#!/usr/bin/env bash
# One command at a time on the recovery cluster, and a restore killed before
# it could clean up. While an incremental restore runs (its engine held by the
# testbed), a second restore, promote and read-replica enable are refused with
# the running restore named, and an expire of the backup it reads is refused
# (the backup stays in the repository). Then savr's whole process group is
# killed (SIGKILL): the record of the unfinished restore stays, promote and a
# continuous restore refuse to build on it, and the next incremental restore
# starts over and brings every instance to the restore point's rows.
source "$(dirname "$0")/lib.sh"
need_restored_recovery

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
RUNNING_FILE="$REC_STATE_DIR/savr_restore.running"
HOLD="$REC_STATE_DIR/vtbed-hold-restore"
PATTERN="[p]gbackrest.*$REC_CONFIG_DIR/.* restore "
release_hold() { as_recovery_user "rm -f $(q "$HOLD")"; }
trap release_hold EXIT

restore_point_after_batch e2e_unfinished_rows u1 10 e2e_unfinished
RP_U="$RP"
insert_rows_everywhere e2e_unfinished_rows u2 10

# --- a restore held by the testbed's engine, in a process group of its own
as_recovery_user "touch $(q "$HOLD")"
as_recovery_user "setsid $(q "$E2E_SAVR") restore --type incremental --restore-point $(q "$RP_U") ${FAST[*]} \
  >$(q "$FILES/held-restore.out") 2>&1 </dev/null & echo \$!
for i in \$(seq 600); do pgrep -u $E2E_USER -f $(q "$PATTERN") >/dev/null && exit 0; sleep 0.05; done; exit 1"
held_pid="$(head -n 1 <<<"$OUT")"
expect_rc 0 "the held restore (process $held_pid) runs its engine"
as_recovery_user "sed -n 's/^label: *//p' $(q "$RUNNING_FILE")"
label="${OUT//\"/}"
if [ -n "$label" ]; then pass "the running restore is recorded (backup $label)"; else fail "no record of the running restore"; fi

running="another savr restore, read-replica or promote command is running on this recovery cluster (the incremental restore to restore point $RP_U, process $held_pid): wait until it ends"
run_savr_recovery restore --type incremental --restore-point "$RP_U" "${FAST[@]}"
expect_savr 1 "$running" "a second restore is refused"
run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "$running" "promote is refused while the restore runs"
run_savr_recovery read-replica enable
expect_savr 1 "$running" "read-replica enable is refused while the restore runs"
expect_no_file "$COORD_HOST" "$REC_STATE_DIR/read_replica" "the refused enable leaves no marker"
as_recovery_user "cat $(q "$FILES/held-restore.out")"
expect_no_output "error occurred" "the refused commands leave the running restore alone"
# (the primary is not reachable with the recovery cluster's environment:
# expire works through the recovery cluster, on this host)
run_savr_recovery expire backup --backup-label "$label" --dr-restore-point "$RP_U"
expect_savr 1 "backup $label is being restored by a running incremental restore (process $held_pid, restore point $RP_U): wait until the restore ends" \
  "expire of the backup the restore reads is refused"
# (the testbed's engine knows the backup by its own label: the catalog directory shows it)
as_user "test -d $(q "$REPO_DIR/vtseg-1/savr/restore-points/$label")"
expect_rc 0 "the backup stays in the repository"

# --- savr killed with its process group; the engine on the other hosts goes on
as_recovery_user "kill -KILL -- -$held_pid; for i in \$(seq 100); do kill -0 $held_pid 2>/dev/null || exit 0; sleep 0.1; done; exit 1"
expect_rc 0 "the held restore's savr is killed"
release_hold
expect_no_file "$COORD_HOST" "$REC_STATE_DIR/savr_restore.error" "the killed restore could not write the error file"
as_recovery_user "sed -n 's/^starttimestamp: *//p' $(q "$RUNNING_FILE")"
started="${OUT//\"/}"
if [ -n "$started" ]; then pass "the killed restore's record stays"; else fail "the killed restore left no record"; fi
unfinished="the incremental restore to restore point $RP_U started at $started did not finish"

run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "$unfinished: the instances of the recovery cluster may not be at one restore point; run \"savr restore\" again until it succeeds before running promote" \
  "promote refuses the unfinished restore"
as_recovery_user "pg_ctl -D $(q "$REC_COORD_DIR") status"
expect_rc 3 "the refused promote starts nothing"
run_savr_recovery restore --type continuous --restore-point "$RP_U" "${FAST[@]}"
expect_savr 1 "$unfinished: run an incremental restore (or a full restore into empty data directories) before a continuous restore" \
  "a continuous restore refuses to build on it"

# --- the next incremental restore starts over
run_savr_recovery restore --type incremental --restore-point "$RP_U" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the incremental restore after the kill succeeds"
expect_output "$unfinished; this restore starts over" "it says that it starts the unfinished restore over"
expect_no_file "$COORD_HOST" "$RUNNING_FILE" "the successful restore removes the record"
while read -r c h p d; do
  on_recovery_host "$h" "pgrep -u $E2E_USER -af $(q "$PATTERN") || true"
  if [ -z "$OUT" ]; then pass "no engine restore process is left on $h (content $c)"
  else fail "engine restore processes are left on $h: $OUT"; fi
done < <(recovery_instances)
expect_recovery_stopped_in "shut down in recovery" "after the restore that started over"
expect_restored_as u1 "after the restore that started over"

finish
