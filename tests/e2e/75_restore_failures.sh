#!/usr/bin/env bash
# restore refusals and failures on the recovery cluster as 70 leaves it
# (built here when missing: restore points e2e_a < e2e_c, restored between):
# an older restore point than the one reached (the timestamp message), a full
# restore on non-empty data directories, any restore while the coordinator
# runs (the export lines), a chain whose middle metadata file is missing (the
# gap message; accepted with --skip-holes-check), and an interrupt (SIGINT)
# while the engine restores, which leaves the restore error file and no
# engine restore process on any host; the next restore removes the error
# file. None of them harms the restored data or the primary's repository:
# configure validate on the primary still passes at the end.
source "$(dirname "$0")/lib.sh"

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
TABLES=(e2e_restore_rows e2e_restore_more)
LAST_FILE="$REC_STATE_DIR/savr_restore.last"
ERROR_FILE="$REC_STATE_DIR/savr_restore.error"
last_restore() { as_recovery_user "sed -n 's/^$1: *//p' $(q "$LAST_FILE")"; }
# the restore record unchanged since the remembered one
RECORD=""
remember_record() { as_recovery_user "cat $(q "$LAST_FILE")"; RECORD="$OUT"; }
expect_record_unchanged() { # description
  as_recovery_user "cat $(q "$LAST_FILE")"
  if [ "$OUT" = "$RECORD" ]; then pass "$1"; else fail "$1 (savr_restore.last is now: $OUT)"; fi
}
entry_of() { local e; for e in "${catalog[@]}"; do [ "${e#*/}" = "$1" ] && echo "$e"; done; }
# What the restore scenario leaves: its restore points e2e_a and e2e_c and
# the recovery cluster restored to one between them. Sets catalog (the
# primary's restore points, oldest first, as LABEL/NAME), RP_A, RP_C and
# reached.
read_restored_state() {
  restore_point_catalog
  mapfile -t catalog < <(grep / <<<"$OUT" | awk -F/ '{ print $2 "\t" $0 }' | sort | cut -f2-)
  RP_A="$(printf '%s\n' "${catalog[@]}" | grep -E 'R_e2e_a$' | tail -n 1)"
  RP_A="${RP_A#*/}"
  RP_C="$(printf '%s\n' "${catalog[@]}" | grep -E 'R_e2e_c$' | tail -n 1)"
  RP_C="${RP_C#*/}"
  last_restore restorepoint
  reached="${OUT//\"/}"
}
# Builds it where it is missing: rows and restore points e2e_a, e2e_b and
# e2e_c, seconds apart (a restore compares their times), and the recovery
# cluster restored to e2e_b.
need_restored_between() {
  read_restored_state
  [ -n "$RP_A" ] && [ -n "$RP_C" ] && [ -n "$reached" ] && return
  need_backup
  local batch middle
  for batch in a b c; do
    insert_rows_everywhere e2e_restore_rows "$batch" 20
    insert_rows_everywhere e2e_restore_more "$batch" 3
    run_savr create-restore-point --suffix "e2e_$batch"
    need_built 0 "Consistent restore point was successfully created" "restore point e2e_$batch"
    [ "$batch" = b ] && { last_restore_point; middle="$LAST"; }
    sleep 1
  done
  need_recovery_configured
  restore_for_need "$middle"
  read_restored_state
}

need_restored_between
if [ -n "$RP_A" ] && [ -n "$RP_C" ] && [ -n "$reached" ]; then
  pass "restore points $RP_A and $RP_C and a cluster restored between them"
else
  fail "the restore scenario left too little (catalog: ${catalog[*]}; last restore: $reached)"
  finish
fi
remember_record

# --- an older restore point than the one reached
run_savr_recovery restore --type continuous --restore-point "$RP_A" "${FAST[@]}"
expect_savr 1 "invalid restore point: requested restore point $RP_A should have a timestamp later than the previous restore point" \
  "a continuous restore to an older restore point is refused"
expect_record_unchanged "the refused restore leaves the last restore alone"
expect_file "$COORD_HOST" "$ERROR_FILE" "a refused restore leaves the restore error file"

# --- a full restore on the restored (non-empty) data directories
run_savr_recovery restore --type full --restore-point "$RP_C" "${FAST[@]}"
expect_savr 1 "Cannot run full restore if data directories are not empty. Either run incremental restore or delete the existing directories before running full restore." \
  "a full restore on non-empty data directories is refused"
expect_recovery_stopped_in "shut down in recovery" "the refused full restore leaves the instances as they were"

# --- any restore while the coordinator runs (here as a hot standby paused at its target)
coord_ctl() { echo "source $(q "$VTHOME/vantari_path.sh") && pg_ctl -D $(q "$REC_COORD_DIR") -l $(q "$REC_COORD_DIR/log/startup.log") $1"; }
as_recovery_user "$(coord_ctl "-W -o ' -p $REC_PORT -c vt_role=utility -c hot_standby=on -c recovery_target_action=pause ' start")"
expect_rc 0 "the recovery coordinator is started"
as_recovery_user "for i in \$(seq 300); do pg_isready -q -h /tmp -p $REC_PORT && exit 0; sleep 0.2; done; exit 1"
expect_rc 0 "the recovery coordinator accepts connections"
run_savr_recovery restore --type incremental --restore-point "$RP_C" "${FAST[@]}"
expect_savr 1 "cannot run restore when the cluster is up.
Please export the following variables, stop the cluster using 'vtstop -a' and then re-run the restore command:
export COORDINATOR_DATA_DIRECTORY=$REC_COORD_DIR
export PGPORT=$REC_PORT" "a restore while the coordinator runs is refused with the export lines"
as_recovery_user "$(coord_ctl "-w -m fast stop")"
expect_rc 0 "the recovery coordinator is stopped again"
expect_recovery_stopped_in "shut down in recovery" "after the refusals"
expect_record_unchanged "the refusals leave the last restore alone"

# --- a chain with a missing middle metadata file: a new restore point after
# the last one, and the last one's file moved away; continuous restore from
# the restore point reached cannot cross the gap unless told to skip the check
insert_rows_everywhere e2e_restore_more e 3
run_savr create-restore-point --suffix e2e_e
expect_savr 0 "Consistent restore point was successfully created" "a restore point after the last one"
as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
RP_E="$OUT"
snapshot_primary e "${TABLES[@]}"
middle="$(entry_of "$RP_C")"
# the repository of the coordinator's stanza holds the catalog
middle_file="$REPO_DIR/vtseg-1/savr/restore-points/$middle"
as_user "mv $(q "$middle_file") $(q "$FILES/moved-metadata")"
expect_rc 0 "the metadata file of $RP_C is moved out of the repository"
run_savr_recovery restore --type continuous --restore-point "$RP_E" "${FAST[@]}"
expect_savr 1 "a gap is found in the restore point chain. Some of the restore points could have been expired. Could not get metadata for restore point $RP_C." \
  "a continuous restore across the missing metadata file is refused with the gap message"
expect_record_unchanged "the refused restore leaves the last restore alone"
run_savr_recovery restore --type continuous --restore-point "$RP_E" --skip-holes-check "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "with --skip-holes-check the same restore succeeds"
expect_no_file "$COORD_HOST" "$ERROR_FILE" "the successful restore removes the restore error file"
expect_restored_as e "across the gap"
as_user "mv $(q "$FILES/moved-metadata") $(q "$middle_file")"
expect_rc 0 "the metadata file of $RP_C is put back"
remember_record

# --- SIGINT while the engine restores: the testbed's engine holds every
# restore of this savr home while the hold file exists, so the interrupt
# meets running restores
HOLD="$REC_STATE_DIR/vtbed-hold-restore"
release_hold() { as_recovery_user "rm -f $(q "$HOLD")"; }
trap release_hold EXIT
PATTERN="[p]gbackrest.*$REC_CONFIG_DIR/.* restore "
as_recovery_user "touch $(q "$HOLD")"
savr="$(q "$E2E_SAVR")"
as_recovery_user ":
$savr restore --type incremental --restore-point $(q "$RP_E") ${FAST[*]} >$(q "$FILES/interrupted-restore.out") 2>&1 & pid=\$!
for i in \$(seq 600); do pgrep -u $E2E_USER -f $(q "$PATTERN") >/dev/null && break; sleep 0.05; done
sleep 1
kill -INT \$pid
for i in \$(seq 600); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
if kill -0 \$pid 2>/dev/null; then echo 'savr did not end after the interrupt'; kill -KILL \$pid; fi
wait \$pid; rc=\$?; cat $(q "$FILES/interrupted-restore.out"); exit \$rc"
expect_savr 1 "savr was interrupted by user" "an interrupt during the engine restore fails the restore"
expect_file "$COORD_HOST" "$ERROR_FILE" "the interrupted restore leaves the restore error file"
# (a killed engine may take a moment to go)
while read -r c h p d; do
  on_recovery_host "$h" "for i in \$(seq 50); do pgrep -u $E2E_USER -af $(q "$PATTERN") || exit 0; sleep 0.2; done; exit 1"
  if [ "$RC" = 0 ]; then pass "no engine restore process is left on $h (content $c)"
  else fail "engine restore processes are left on $h: $OUT"; fi
done < <(recovery_instances)
as_recovery_user "pkill -u $E2E_USER -f $(q "$PATTERN")"
release_hold
expect_record_unchanged "the interrupted restore leaves the last restore alone"

# --- the next restore removes the error file
run_savr_recovery restore --type incremental --restore-point "$RP_E" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the restore after the interrupt succeeds"
expect_no_file "$COORD_HOST" "$ERROR_FILE" "and removes the restore error file"
expect_recovery_stopped_in "shut down in recovery" "after the incremental restore"
expect_restored_as e "after the interrupted and repeated restore"

# --- the primary's repository is unharmed by all of it
run_savr configure validate
expect_savr 0 "Successfully validated the configurations and connection to the repository" \
  "configure validate on the primary still passes"

finish
