#!/usr/bin/env bash
# create-restore-point on the configured and backed-up cluster: with and
# without a suffix, a suffix with a blank and a quote, the lock between two
# runs, the takeover of a killed run's lock, a drop marker that blocks
# creation, and the chain of metadata files in the repository.
source "$(dirname "$0")/lib.sh"
need_backup

LOCK_FILE="$STATE_DIR/savr_create_restore_point.lock"

latest_label() { as_user "$(engine_command -1) repo-ls savr/restore-points --sort asc | tail -n 1"; LABEL="$OUT"; }
# The metadata file of LABEL/NAME into META; RC is the engine's status.
read_metadata() { as_user "$(engine_command -1) repo-get $(q "savr/restore-points/$1")"; META="$OUT"; }
# A string member of the top level, or the first one at any level.
member() { sed -n "s/^ *\"$1\": \"\(.*\)\",\{0,1\}\$/\1/p" <<<"$META" | head -n 1; }

# --- options refused before any work
run_savr create-restore-point --suffix my_savr_full_backup_copy
expect_savr 1 'suffix cannot contain "savr_full_backup" or "savr_incr_backup"' "a suffix holding a backup suffix is refused"
run_savr create-restore-point --suffix $'night\nly'
expect_savr 1 "suffix cannot contain a line break or another control character" "a suffix with a line break is refused"
run_savr create-restore-point --suffix ../escape
expect_savr 1 'suffix cannot contain "/" or ".."' "a suffix with a path is refused"
run_savr create-restore-point --timeout 4m59s
expect_savr 1 "timeout duration must be greater than or equal to 5m" "a timeout under five minutes is refused"

# --- without a suffix
last_restore_point
previous="$LAST"
run_savr create-restore-point
expect_savr 0 "Consistent restore point was successfully created" "create-restore-point without a suffix succeeds"
last_restore_point
plain="$LAST"
if [[ "$plain" =~ ^[0-9]{8}-[0-9]{6}R$ ]]; then pass "the name is the time and R"; else fail "unexpected name '$plain'"; fi
expect_no_file "$COORD_HOST" "$LOCK_FILE" "the lock is removed after the creation"
latest_label
read_metadata "$LABEL/$plain"
expect_rc 0 "the metadata file is stored under the latest backup's label"
expect_equal "$(member RestorePointName)" "$plain" "the file names its restore point"
expect_equal "$(member BackupLabel)" "$LABEL" "the file names its backup"
expect_equal "$(member PreviousRestorePoint)" "$previous" "the file chains to the previous restore point"
expect_equal "$(grep -cE '^        "-?[0-9]+": \{$' <<<"$META")" 5 "the file has an entry for every instance"

# --- a suffix with a blank and a quote
suffix="it's nightly"
run_savr create-restore-point --suffix "$suffix"
expect_savr 0 "Consistent restore point was successfully created" "a suffix with a blank and a quote is accepted"
last_restore_point
quoted="$LAST"
if [[ "$quoted" =~ ^[0-9]{8}-[0-9]{6}R_it\'s\ nightly$ ]]; then pass "the last restore point is the exact name"; else fail "unexpected name '$quoted'"; fi
read_metadata "$LABEL/$quoted"
expect_rc 0 "the repository holds the file under the exact name"
expect_equal "$(member RestorePointName)" "$quoted" "the file records the exact name"
expect_equal "$(member PreviousRestorePoint)" "$plain" "the file chains to the restore point before it"
# The database recorded the same name in the coordinator's WAL: the archived
# file that closed the restore point holds it.
wal="$(member WALFilename)"
as_user "$(engine_command -1) --pg1-path $(q "$COORDINATOR_DATA_DIRECTORY") archive-get $wal $(q "$FILES/rp.wal") && grep -c -a -F $(q "$quoted") $(q "$FILES/rp.wal"); rm -f $(q "$FILES/rp.wal")"
if [ "$RC" = 0 ] && [ "${OUT:-0}" -ge 1 ]; then
  pass "the database wrote the exact name into the archived WAL"
else
  fail "the archived WAL $wal does not hold the name"
  show_last
fi

# --- a second run while the first holds the lock skips with status 0
savr_bin="$(q "$E2E_SAVR")"
as_user "($savr_bin create-restore-point --suffix first >$(q "$FILES/first.out") 2>&1; echo \$? >$(q "$FILES/first.rc")) &
for i in \$(seq 1 400); do test -e $(q "$LOCK_FILE") && break; sleep 0.025; done
$savr_bin create-restore-point --suffix second; rc=\$?; wait; exit \$rc"
expect_savr 0 "The requested restore point operation will be skipped because another restore point is in progress. Please wait for the ongoing restore point to complete and re-run this command" \
  "a second run while the lock is held skips with status 0"
expect_output "Restore point was not created" "the skipping run says nothing was created"
as_user "cat $(q "$FILES/first.rc"); cat $(q "$FILES/first.out")"
expect_savr 0 "Consistent restore point was successfully created" "the run holding the lock creates its restore point"
last_restore_point
if [[ "$LAST" == *R_first ]]; then pass "the lock holder's restore point is the last one"; else fail "last restore point is '$LAST'"; fi
expect_no_file "$COORD_HOST" "$LOCK_FILE" "the lock is gone after both runs"

# A lock held by another running process is neither used nor removed by a
# skipping run.
as_user "sleep 600 >/dev/null 2>&1 & echo \$!"
holder="$OUT"
as_user "printf %s $holder >$(q "$LOCK_FILE")"
run_savr create-restore-point
expect_savr 0 "Restore point was not created" "a lock of a running process makes create-restore-point skip"
expect_file_contains "$COORD_HOST" "$LOCK_FILE" "$holder" "the other holder's lock file stays"
as_user "kill $holder; rm -f $(q "$LOCK_FILE")"

# --- a run killed while it holds the lock leaves it behind; the next run
# takes it over with a warning instead of skipping for ever
as_user "$savr_bin create-restore-point --suffix killed >/dev/null 2>&1 & pid=\$!
for i in \$(seq 1 400); do test -e $(q "$LOCK_FILE") && break; sleep 0.025; done
kill -KILL \$pid; wait \$pid; echo \$pid"
killed="$OUT"
expect_file_contains "$COORD_HOST" "$LOCK_FILE" "$killed" "the killed run's lock file stays behind"
run_savr create-restore-point --suffix after_kill
expect_savr 0 "Consistent restore point was successfully created" "the next run creates its restore point"
expect_output "Took over the orphaned create restore point lock file $LOCK_FILE: process $killed, which held it, is no longer running" \
  "the next run names the orphaned lock it takes over"
expect_output "[WARNING]" "the takeover is a warning"
last_restore_point
if [[ "$LAST" == *R_after_kill ]]; then pass "the restore point after the takeover is the last one"; else fail "last restore point is '$LAST'"; fi
expect_no_file "$COORD_HOST" "$LOCK_FILE" "the lock is removed after the run that took it over"

# --- a drop marker blocks creation
sql "SELECT hostname FROM vt_segment_configuration WHERE content = 2 AND role = 'p'"
marker_host="$OUT"
marker="$STATE_DIR/vtdb-seg2-archive-push-dropped-file"
on_host "$marker_host" "touch $(q "$marker")"
last_restore_point
before_marker="$LAST"
run_savr create-restore-point --suffix blocked
expect_savr 1 "error occurred while creating consistent restore point: archive push drop notification file(s) were found" \
  "a drop marker on a segment host blocks the creation"
last_restore_point
expect_equal "$LAST" "$before_marker" "the last restore point is unchanged"
expect_no_file "$COORD_HOST" "$LOCK_FILE" "the lock is removed after the failure"
on_host "$marker_host" "rm -f $(q "$marker")"

# --- one metadata file per restore point, chained by their previous names
as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc | grep /"
entries="$OUT"
if grep -q '_blocked$\|_second$' <<<"$entries"; then fail "a skipped or blocked run left a metadata file"; else pass "skipped and blocked runs left no metadata file"; fi
prev=""
broken=0
count=0
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  count=$((count + 1))
  read_metadata "$entry"
  name="${entry#*/}"
  if [ "$RC" != 0 ] || [ "$(member RestorePointName)" != "$name" ] || [ "$(member BackupLabel)" != "${entry%%/*}" ] ||
    [ "$(member PreviousRestorePoint)" != "$prev" ]; then
    broken=1
    fail "metadata of $entry: name '$(member RestorePointName)', label '$(member BackupLabel)', previous '$(member PreviousRestorePoint)' (expected '$prev')"
  fi
  prev="$name"
done < <(awk -F/ '{ print $2 "\t" $0 }' <<<"$entries" | sort | cut -f2-)
[ "$broken" = 0 ] && pass "the $count restore points form one chain starting with an empty previous name"
expect_equal "$prev" "$(last_restore_point; echo "$LAST")" "the chain ends with the last restore point"

finish
