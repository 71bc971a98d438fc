#!/usr/bin/env bash
# One instance fails while the others replay: the last segment's server
# cannot start (its socket's lock file names a live process, as when another
# server holds the port), while every other instance, started as its own
# restore ended, replays to the restore point. The restore fails with the
# segment named and leaves the restore error file, no engine restore and no
# server of the recovery cluster running on any host; once the port is free
# the next restore succeeds.
source "$(dirname "$0")/lib.sh"

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
ERROR_FILE="$REC_STATE_DIR/savr_restore.error"

need_restored_recovery
as_recovery_user "sed -n 's/^restorepoint: *//p' $(q "$REC_STATE_DIR/savr_restore.last")"
RP="${OUT//\"/}"
if [ -n "$RP" ]; then pass "the recovery cluster was restored to $RP"; else fail "no restore to repeat"; finish; fi

# (each host has a /tmp of its own)
read -r c h p _ < <(recovery_instances | tail -n 1)
LOCK="/tmp/.s.PGSQL.$p.lock"
on_recovery_host "$h" "setsid sleep 900 >/dev/null 2>&1 </dev/null & echo \$! >$(q "$LOCK"); cat $(q "$LOCK")"
holder="$OUT"
free_port() { on_recovery_host "$h" "kill $holder; rm -f $(q "$LOCK")"; }
trap free_port EXIT

run_savr_recovery restore --type incremental --restore-point "$RP" "${FAST[@]}"
expect_savr 1 "segment $c is down in unexpected control file state" "the restore fails naming segment $c"
on_recovery_host "$COORD_HOST" "test -e $(q "$ERROR_FILE")"
expect_rc 0 "the failed restore leaves the restore error file"
as_recovery_user "pgrep -u $E2E_USER -af $(q "$RESTORE_ENGINE_PATTERN")"
expect_rc 1 "no engine restore is left running"
while read -r ci hi _ di; do
  on_recovery_host "$hi" "source $(q "$VTHOME/vantari_path.sh") && pg_ctl -D $(q "$di") status"
  expect_rc 3 "no server is left running for content $ci on $hi"
done < <(recovery_instances)

free_port
trap - EXIT
run_savr_recovery restore --type incremental --restore-point "$RP" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the next restore succeeds"
expect_no_file "$COORD_HOST" "$ERROR_FILE" "and removes the restore error file"
expect_recovery_stopped_in "shut down in recovery" "after the repeated restore"

finish
