#!/usr/bin/env bash
# backup failures: a segment whose server is stopped fails the backup with the
# backup state error, the clean-up expires the failed backup on every stanza,
# puts the removed drop marker back and leaves the error state file; an
# interrupt ends a backup the same way. The cluster is healthy again at the end.
source "$(dirname "$0")/lib.sh"
need_configured

FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
RUNNING_FILE="$STATE_DIR/savr_backup.running"
ERROR_FILE="$STATE_DIR/savr_backup.error"
# No stanza lists the label as a backup.
expect_expired_everywhere() { # label description
  local c
  for c in -1 0 1 2 3; do
    on_host "$(instance_host "$c")" "$(engine_command "$c") info"
    if [ "$RC" = 0 ] && grep -qF "stanza: vtdb-seg$c" <<<"$OUT" && ! grep -qF "$1" <<<"$OUT"; then pass "$2: stanza vtdb-seg$c does not hold $1"
    else fail "$2: stanza vtdb-seg$c still holds $1 (or info failed)"; show_last; fi
  done
}

MARKER_HOST="${SEGMENT_HOSTS[0]}"
MARKER="$STATE_DIR/vtdb-seg1-archive-push-dropped-file"

# --- a stopped segment server
sql "SELECT hostname || ' ' || datadir FROM vt_segment_configuration WHERE content = 3 AND role = 'p'"
read -r seg_host seg_dir <<<"$OUT"
on_host "$MARKER_HOST" "touch $(q "$MARKER")"
on_host "$seg_host" "pg_ctl -D $(q "$seg_dir") -m fast -w stop >/dev/null"
expect_rc 0 "the server of content 3 is stopped"

run_savr --verbose backup --type full "${FAST[@]}"
expect_savr 1 "error occurred during backup: backup failed with error: exit status" \
  "a backup with a stopped segment fails with the backup state error"
expect_output "Archive push drop notification file(s) found. Removing them before starting backup." \
  "the drop marker is removed before the backup"
expect_output "contentId: 3" "the verbose report names the failed instance"
failed="$(backup_label_in "$OUT")"
expect_output "Removing backup artifacts for backup label: $failed" "the clean-up expires the failed backup"
expect_expired_everywhere "$failed" "after the failure"
expect_file "$COORD_HOST" "$ERROR_FILE" "the error state file is left"
expect_no_file "$COORD_HOST" "$RUNNING_FILE" "no running state file is left"
expect_file "$MARKER_HOST" "$MARKER" "the clean-up puts the drop marker back"

run_savr monitor backup
expect_savr 0 "There was an error during the backup process. Please check the savr log file" \
  "monitor reports the failed backup and succeeds"

# --- healthy again
as_user "vtstart -a"
expect_rc 0 "the cluster is started again"

# --- a termination signal during a backup (SIGINT would be ignored by a
# background job of a non-interactive shell)
savr="$(q "$E2E_SAVR")"
as_user ":
$savr backup --type full ${FAST[*]} >$(q "$FILES/interrupted.out") 2>&1 & pid=\$!
for i in \$(seq 1 600); do test -e $(q "$RUNNING_FILE") && break; sleep 0.05; done
kill -TERM \$pid; wait \$pid; rc=\$?; cat $(q "$FILES/interrupted.out"); exit \$rc"
expect_savr 1 "received a termination signal, stopping savr" "an interrupted backup fails"
expect_output "savr was interrupted by user" "the interrupt is the reported cause"
interrupted="$(backup_label_in "$OUT")"
expect_expired_everywhere "$interrupted" "after the termination signal"
expect_file "$COORD_HOST" "$ERROR_FILE" "a termination signal leaves the error state file"
expect_no_file "$COORD_HOST" "$RUNNING_FILE" "a termination signal leaves no running state file"

# --- a backup of the healthy cluster succeeds and clears the markers
run_savr backup --type full "${FAST[@]}"
expect_savr 0 "Backup successfully completed" "a backup after recovery succeeds"
expect_no_file "$COORD_HOST" "$ERROR_FILE" "the successful backup removes the error state file"
expect_no_file "$MARKER_HOST" "$MARKER" "the successful backup leaves the drop marker removed"

finish
