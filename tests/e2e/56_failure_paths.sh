#!/usr/bin/env bash
# Failure paths of backup, monitor and configuration: a restore point that
# fails after the backup's data is in expires the backup on every stanza;
# stanzas that disagree on their latest backup stop a backup before it
# starts; the stanza stage refuses a repository holding WAL of the current
# timeline; monitor backup on a state file without a label, and on a backup
# that ends between its first look and its first read.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
RUNNING_FILE="$STATE_DIR/savr_backup.running"
ERROR_FILE="$STATE_DIR/savr_backup.error"
savr="$(q "$E2E_SAVR")"

# --- a restore point that fails after the data is in: a drop marker appears
# while the instances are backed up, so the restore point is refused
marker_host="$(instance_host 2)"
marker="$STATE_DIR/vtdb-seg2-archive-push-dropped-file"
as_user ":
$savr backup --type full ${FAST[*]} >$(q "$FILES/late.out") 2>&1 & pid=\$!
for i in \$(seq 1 600); do test -e $(q "$RUNNING_FILE") && break; sleep 0.05; done
ssh -o BatchMode=yes $marker_host touch $(q "$marker")
wait \$pid; rc=\$?; cat $(q "$FILES/late.out"); exit \$rc"
expect_savr 1 "archive push drop notification file(s) were found" "the restore point after the data phase fails"
late="$(backup_label_in "$OUT")"
expect_output "Successfully expired the contents of the backup label $late" "the backup is expired"
expect_backup_gone "$late" "after the failed restore point"
as_user "$(engine_command -1) repo-ls savr/restore-points"
expect_no_output "$late" "the catalogue has no entry for the expired backup"
on_host "$marker_host" "rm -f $(q "$marker")"

# --- stanzas that disagree on their latest backup: content 0 alone gets a
# newer full backup, made with the engine directly
sql "SELECT port || ' ' || datadir FROM vt_segment_configuration WHERE content = 0 AND role = 'p'"
read -r port dir <<<"$OUT"
lone="$(date +%Y%m%d-%H%M%S)F"
on_host "$(instance_host 0)" "export PGOPTIONS='-c vt_role=utility'; $(engine_command 0) --pg1-path $(q "$dir") --pg1-port $port backup --type full --backup-label $lone --no-expire-auto --start-fast --no-resume --archive-timeout 600"
expect_rc 0 "content 0 alone has the newer backup $lone"
run_savr backup --type full "${FAST[@]}"
expect_savr 1 "error occurred during backup: latest backup directory is not consistent across segments" \
  "the backup does not start"
expect_output "Inconsistent latest backup directories found across segments" "the disagreement is reported"
expect_output "Backup Directory: $lone "$'\t'" ContentID : [0] " "the lone directory is named with its content"
expect_no_output "Backup label:" "no label was generated"
# Undone with the engine: its history copy first, while the label is known.
on_host "$(instance_host 0)" "$(engine_command 0) repo-rm backup/vtdb-seg0/backup.history/${lone:0:4}/$lone.manifest.gz && $(engine_command 0) expire --set $lone"
expect_rc 0 "the lone backup is removed again"
run_savr backup --type full "${FAST[@]}"
expect_savr 0 "Backup successfully completed" "the stanzas agree again"

# --- the stanza stage refuses a repository that already holds WAL of the
# instances' current timeline
run_savr configure backup pgbackrest-stanza
expect_savr 1 "Conflicting timeline detected in the repository for segment -1. Current segment timeline: 1, found in the repository: 1" \
  "the stanza stage refuses archived WAL of the current timeline"
expect_output "Please fix archiving in your repository." "the refusal says what to do"

# --- monitor backup without a label in the state file (and no error marker)
as_user "rm -f $(q "$ERROR_FILE")"
entries=""
for c in -1 0 1 2 3; do entries+="  - content: $c"$'\n'"    status: ok"$'\n'"    description: \"\""$'\n'"    percent: \"\""$'\n'; done
write_user_file "$RUNNING_FILE" "label: \"\""$'\n'"pid: 1"$'\n'"backupstates:"$'\n'"$entries"
run_savr monitor backup --refresh-frequency 1s
expect_savr 1 "Error occurred while monitoring backup progress: unknown backup state encountered" \
  "a running state without a label is an unknown state"

# A backup that ends after the monitor saw its state file and before it read
# it: the monitor's connection to the coordinator is held back until the
# backup's files have changed.
monitor_between() { # error-file (0 or 1)
  write_user_file "$RUNNING_FILE" "label: 20200101-000000F"$'\n'"pid: 1"$'\n'"backupstates:"$'\n'"$entries"
  local change
  change="rm -f $(q "$RUNNING_FILE")"
  [ "$1" = 1 ] && change+="; touch $(q "$ERROR_FILE")"
  # The previous call's trace goes first: the wait below must only see this one.
  as_user "rm -f $(q "$FILES/monitor.trace")
strace -f -o $(q "$FILES/monitor.trace") -e trace=openat,connect -e inject=connect:delay_enter=4000000 \
  $savr monitor backup --refresh-frequency 1s >$(q "$FILES/monitor.out") 2>&1 & pid=\$!
for i in \$(seq 1 200); do grep -q savr_backup.running $(q "$FILES/monitor.trace") 2>/dev/null && break; sleep 0.05; done
$change
wait \$pid; rc=\$?; cat $(q "$FILES/monitor.out"); exit \$rc"
}
monitor_between 0
expect_savr 0 "Backup completed!" "a backup that completed meanwhile: the monitor says so"
expect_no_output "Progress for backup label" "and shows no label"
monitor_between 1
expect_savr 0 "There was an error during the backup process. Please check the savr log file /" \
  "a backup that failed meanwhile: the monitor names the log file"
expect_no_output "Progress for backup label" "and shows no label"
as_user "rm -f $(q "$ERROR_FILE")"

finish
