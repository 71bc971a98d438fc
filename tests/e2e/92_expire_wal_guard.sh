#!/usr/bin/env bash
# expire never removes WAL a kept backup needs, with real WAL log directories
# (64 segments of 64 MiB each): a full backup O; content 1 switches WAL into
# the second log directory after O's restore point, content 0 into the
# first; a full backup N starts and is held on content 0 while content 0
# switches into its second directory too; a restore point made then is filed
# under O. Expiring O removes content 1's directory between its restore
# points (N started after it) and keeps content 0's (N started in it), with a
# warning; the recovery cluster is then restored from N to a later restore
# point with the primary's rows on every instance. Last, an interrupt ends
# the expire prompt.
source "$(dirname "$0")/lib.sh"
need_configured

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
BACKUP_FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
TABLE=e2e_guard_rows
catalog() { restore_point_catalog; echo "$OUT"; }
wal_dirs() { as_user "$(engine_command "$1") repo-ls archive/vtdb-seg$1/12-1 --sort asc"; tr '\n' ' ' <<<"$OUT"; }
# The log directory holding the WAL file a restore point recorded for a content.
restore_point_dir() { # label name content
  as_user "$(engine_command -1) repo-get $(q "savr/restore-points/$1/$2")"
  jq -r --arg c "$3" '.. | objects | select(has($c)) | .[$c].WALFilename // empty' <<<"$OUT" | head -n 1 | cut -c1-16
}
# The log directory `steps` after the given one, on the same timeline.
next_dir() { printf '%s%08X' "${1:0:8}" $((16#${1:8:8} + $2)); }
# Switches the instance's WAL until its current segment lies in the log
# directory (a message first, so that every switch ends a segment), then
# waits until the archive holds every finished segment.
switch_into() { # content log-directory
  rows_at_primary "$1" "DO \$\$
DECLARE at pg_lsn; switches int := 0;
BEGIN
  LOOP
    at := pg_logical_emit_message(false, 'e2e', 'crossing');
    EXIT WHEN upper(substr(pg_walfile_name(at), 1, 16)) >= '$2' OR switches > 200;
    PERFORM pg_switch_wal();
    switches := switches + 1;
  END LOOP;
END \$\$;
SELECT pg_walfile_name(pg_switch_wal());"
  local closed="$OUT"
  [ "$RC" = 0 ] || { fail "WAL switches on content $1"; show_last; return 1; }
  for _ in $(seq 600); do
    rows_at_primary "$1" "SELECT coalesce(last_archived_wal, '') >= '$closed' FROM pg_stat_archiver"
    [ "$OUT" = t ] && { pass "content $1 reached log directory $2 and archived up to $closed"; return 0; }
    sleep 0.5
  done
  fail "content $1 did not archive $closed"
  return 1
}
# The processes of content 0's engine backup run (the wrapper, the engine,
# its workers, the shells and ssh that carry them), by process id.
backup_pids() { pgrep -u "$E2E_USER" -f -- "$CONFIG_DIR/pgbackrest-seg0\\.conf .*backup( |:|\$)" | tr '\n' ' '; }
# Backup directories of content 0's stanza in the posix repository (one
# directory per content below the configured path).
backup_dirs0() { find "$REPO_DIR/vtseg0/backup/vtdb-seg0" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | grep -E '^[0-9]{8}-[0-9]{6}F' | sort; }

started=$(date +%s)
# --- O, and the positions of its restore point
insert_rows_everywhere "$TABLE" o 5
run_savr backup --type full "${BACKUP_FAST[@]}"
expect_savr 0 "Backup successfully completed" "full backup O"
O="$(backup_label_in "$OUT")"
last_restore_point; RO="$LAST"
LO0="$(restore_point_dir "$O" "$RO" 0)" LO1="$(restore_point_dir "$O" "$RO" 1)"
if [[ "$LO0" =~ ^[0-9A-F]{16}$ && "$LO1" =~ ^[0-9A-F]{16}$ ]]; then pass "O's restore point lies in $LO0 (content 0) and $LO1 (content 1)"
else fail "no log directories for O's restore point ('$LO0', '$LO1')"; finish; fi

# --- content 1 two directories on, content 0 one: at once
switch_into 1 "$(next_dir "$LO1" 2)" & pid1=$!
switch_into 0 "$(next_dir "$LO0" 1)"
wait $pid1 || fail "content 1 did not reach its second log directory"

# --- N starts; its engine run on content 0 is held once the engine has
# begun it (its directory appears in the repository after the start)
dirs_before="$(backup_dirs0)"
as_user "$(q "$E2E_SAVR") backup --type full ${BACKUP_FAST[*]} >$(q "$FILES/guard-backup.out") 2>&1 & echo \$!"
savr_pid="$OUT"
held=""
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && kill -0 "$savr_pid" 2>/dev/null; do
  if [ "$(backup_dirs0)" != "$dirs_before" ]; then
    held="$(backup_pids)"
    [ -n "$held" ] && kill -STOP $held
    break
  fi
  sleep 0.05
done
new_dir="$(comm -13 <(echo "$dirs_before") <(backup_dirs0) | head -n 1)"
if [ -n "$held" ] && [ -n "$new_dir" ] && [ ! -e "$REPO_DIR/vtseg0/backup/vtdb-seg0/$new_dir/backup.manifest" ]; then
  pass "N's backup of content 0 began and is held"
else
  fail "N's backup of content 0 could not be held while running ('$held', '$new_dir')"
  [ -n "$held" ] && kill -CONT $held
  finish
fi
switch_into 0 "$(next_dir "$LO0" 2)"
insert_rows_everywhere "$TABLE" during 5
run_savr create-restore-point --suffix during_n
expect_savr 0 "Consistent restore point was successfully created" "a restore point while N runs"
last_restore_point; RD="$LAST"
expect_equal "$(catalog | grep -cxF "$O/$RD")" 1 "the restore point made during N is filed under O"
kill -CONT $held
for _ in $(seq 600); do kill -0 "$savr_pid" 2>/dev/null || break; sleep 0.5; done
as_user "cat $(q "$FILES/guard-backup.out")"
expect_output "Backup successfully completed" "N completes"
N="$(backup_label_in "$OUT")"
last_restore_point; RN="$LAST"
expect_equal "$(catalog | grep -cxF "$N/$RN")" 1 "N has its own restore point"

# --- O expires: content 1 loses the directory between O's restore points, content 0 keeps N's
KEEP0="$(next_dir "$LO0" 1)" GONE1="$(next_dir "$LO1" 1)"
before0="$(wal_dirs 0)" before1="$(wal_dirs 1)"
if [[ "$before0" == *"$KEEP0"* && "$before1" == *"$GONE1"* ]]; then pass "the archive holds $KEEP0 (content 0) and $GONE1 (content 1)"
else fail "the archive lacks the crossed directories ('$before0', '$before1')"; fi
run_savr expire backup --backup-label "$O" --dr-restore-point "$RN"
expect_savr 0 "Backup expire completed" "expire backup O"
expect_output "Keeping 1 WAL log directories of stanza vtdb-seg0 from $KEEP0 on: backup $N needs the WAL from $KEEP0 on" \
  "the directory N's backup started in is kept, with a warning"
expect_no_output "of stanza vtdb-seg1 " "nothing is kept on content 1"
expect_equal "$(wal_dirs 0)" "$before0" "content 0 keeps every log directory"
expect_equal "$(wal_dirs 1)" "${before1/$GONE1 /}" "content 1 lost exactly $GONE1"
expect_equal "$(catalog | grep -c "^$O")" 0 "O's restore points are gone"

# --- N restored to a later restore point: the rows of every instance
restore_point_after_batch "$TABLE" after 5 e2e_after_guard
R_AFTER="$RP"
need_recovery_configured
restore_recovery_to "$R_AFTER" "${FAST[@]}"
expect_restored_as after "restored from N at the restore point after the expiry"

# --- an interrupt ends the expire prompt
fifo="$(q "$FILES/prompt.fifo")" prompt_out="$(q "$FILES/prompt.out")"
as_user "rm -f $fifo && mkfifo $fifo || exit 9
$(q "$E2E_SAVR") expire backup --backup-label $(q "$N") --force <$fifo >$prompt_out 2>&1 & pid=\$!
exec 3>$fifo
for i in \$(seq 100); do grep -q 'y/n' $prompt_out 2>/dev/null && break; sleep 0.1; done
kill -TERM \$pid; wait \$pid; rc=\$?; exec 3>&-; rm -f $fifo; cat $prompt_out; exit \$rc"
expect_savr 1 "error occurred while expiring backup: savr was interrupted by user" "SIGTERM ends the expire prompt"
expect_equal "$(catalog | grep -cxF "$N/$RN")" 1 "the interrupted expire removed nothing"

echo "scenario time: $(( $(date +%s) - started ))s"
finish
