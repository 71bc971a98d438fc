#!/usr/bin/env bash
# restore on the recovery layout beside the backed-up primary: configure
# restore from the layout's file, a full restore to a restore point made after
# writes, continuous restores to a later restore point by its name (the
# suffix "probe two'x", with a blank and a quote) and to the latest one, the
# restore point already reached, and an incremental restore over the
# existing one back to an earlier point, one command of a host at a time. After each restore every recovery
# instance holds, table by table, exactly the rows its primary instance held
# at that restore point (rows written after it are absent), read directly
# from a copy of the instance; the servers are down in recovery and archiving
# is off on every restored instance.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
TABLES=(e2e_restore_rows e2e_restore_more)
LAST_FILE="$REC_STATE_DIR/savr_restore.last"
ERROR_FILE="$REC_STATE_DIR/savr_restore.error"
# the restore record's value of a key
last_restore() { as_recovery_user "sed -n 's/^$1: *//p' $(q "$LAST_FILE")"; }
expect_last_restore() { # type restore-point description
  last_restore type
  local type="$OUT"
  last_restore restorepoint
  # the YAML writer may quote the name
  if [ "$type" = "$1" ] && { [ "$OUT" = "$2" ] || [ "$OUT" = "\"$2\"" ] || [ "$OUT" = "'${2//\'/\'\'}'" ]; }; then
    pass "$3"
  else
    fail "$3 (savr_restore.last: type '$type', restore point '$OUT')"
  fi
}
# Writes a batch on every primary instance, makes a restore point and
# records the primary's rows under the batch's name; sets RP.
batch_and_restore_point() { # batch suffix
  insert_rows_everywhere e2e_restore_rows "$1" 20
  insert_rows_everywhere e2e_restore_more "$1" 3
  run_savr create-restore-point --suffix "$2"
  expect_savr 0 "Consistent restore point was successfully created" "restore point after batch $1"
  last_restore_point
  RP="$LAST"
  snapshot_primary "$1" "${TABLES[@]}"
}
# The restored cluster as a restore must leave it, at the snapshot's rows.
expect_restored() { # snapshot description
  expect_recovery_stopped_in "shut down in recovery" "$2: stopped in recovery"
  expect_restored_as "$1" "$2"
  expect_no_file "$COORD_HOST" "$ERROR_FILE" "$2: no restore error file"
}

# --- the primary: three restore points with writes before and between them,
# and writes after the last that no restore may bring back
batch_and_restore_point a e2e_a
RP_A="$RP"
batch_and_restore_point b "probe two'x"
RP_B="$RP"
batch_and_restore_point c e2e_c
RP_C="$RP"
insert_rows_everywhere e2e_restore_rows d 20

# --- configure restore from the layout's file
run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore on the recovery layout succeeds"
expect_file_mode "$COORD_HOST" "$REC_SAVR_HOME/current-restore-config.yml" 444 "the stored recovery configuration is read-only"
while read -r c h p d; do
  expect_file_mode "$h" "$REC_CONFIG_DIR/pgbackrest-seg$c.conf" 600 "content $c has its engine configuration on $h"
done < <(recovery_instances)
expect_empty_dir "$COORD_HOST" "$REC_SAVR_HOME/stash" "the stash is empty"

# --- full restore to the first restore point
run_savr_recovery restore --type full --restore-point "$RP_A" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "full restore to $RP_A succeeds"
expect_output "Restore progress: " "the full restore prints its progress in plain lines when its output is no terminal"
expect_output "Restore progress: 100% done" "its last progress line shows every instance done"
if grep -q $'\x1b' <<<"$OUT"; then fail "the plain progress lines hold control characters"; else pass "and no control characters"; fi
expect_restored a "after the full restore"
expect_last_restore full "$RP_A" "the last restore is the full one to $RP_A"
while read -r c h p d; do
  setting_at_instance "$c" postgresql.conf archive_mode
  if [ "$OUT" = off ]; then pass "archiving is off on content $c"; else fail "archive_mode of content $c is '$OUT'"; fi
  setting_at_instance "$c" postgresql.conf archive_command
  if [ "$OUT" = "''" ]; then pass "content $c has no archive command"; else fail "archive_command of content $c is $OUT"; fi
  setting_at_instance "$c" postgresql.conf port
  if [ "$OUT" = "$p" ]; then pass "content $c listens on its recovery port $p"; else fail "port of content $c is '$OUT', expected $p"; fi
done < <(recovery_instances)
as_recovery_user "cat $(q "$REC_SAVR_HOME/savr_vt_segment_configuration")"
segconfig="$OUT"
while read -r c h p d; do
  if grep -qE "^[0-9]+ $c p p n u $p $h $h $d\$" <<<"$segconfig"; then pass "the recovery segment configuration names content $c at $h:$p"
  else fail "the recovery segment configuration lacks content $c at $h:$p ($d)"; fi
done < <(recovery_instances)

# --- continuous restore to a later restore point by its name, blank and quote included
run_savr_recovery restore --type continuous --restore-point "$RP_B" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to $RP_B by name succeeds"
expect_restored b "after the continuous restore by name"
expect_last_restore continuous "$RP_B" "the last restore is the continuous one to $RP_B"
while read -r c h p d; do
  setting_at_instance "$c" postgresql.auto.conf recovery_target_name
  if [ "$OUT" = "'${RP_B//\'/\'\'}'" ]; then pass "content $c replays to the name as the server reads it"
  else fail "recovery_target_name of content $c is $OUT"; fi
done < <(recovery_instances)

# --- continuous restore to the latest restore point
run_savr_recovery restore --type continuous --restore-point latest "${FAST[@]}"
expect_savr 0 "Restoring latest restore point: $RP_C" "continuous restore to latest picks $RP_C"
expect_output "Database cluster restore is successfully completed" "continuous restore to latest succeeds"
expect_restored c "after the continuous restore to latest"
expect_last_restore continuous "$RP_C" "the last restore is the continuous one to $RP_C"

# --- the restore point already reached
as_recovery_user "cat $(q "$LAST_FILE")"
record="$OUT"
run_savr_recovery restore --type continuous --restore-point "$RP_C" "${FAST[@]}"
expect_savr 0 "The requested restore point is already reached." "asking for the restore point reached succeeds"
as_recovery_user "cat $(q "$LAST_FILE")"
if [ "$OUT" = "$record" ]; then pass "and changes nothing"; else fail "savr_restore.last changed: $OUT"; fi
expect_recovery_stopped_in "shut down in recovery" "the restore point reached: still stopped in recovery"

# --- incremental restore over the existing one, back to the restore point
# with the quote, one command of a host at a time
# (info restore --output json read all along: the running restore's progress)
args=""
for a in restore --type incremental --restore-point "$RP_B" "${FAST[@]}" --max-processes-per-host 1; do args+=" $(q "$a")"; done
seen="$FILES/restore-progress-seen" out="$FILES/restore-incremental.out"
as_recovery_user ":
$(q "$E2E_SAVR")$args >$(q "$out") 2>&1 & pid=\$!
while kill -0 \$pid 2>/dev/null; do $(q "$E2E_SAVR") info restore --output json --quiet 2>/dev/null | jq -c .progress; sleep 0.2; done >$(q "$seen")
wait \$pid; rc=\$?
cat $(q "$out")
exit \$rc"
expect_savr 0 "Database cluster restore is successfully completed" "incremental restore to $RP_B succeeds"
as_recovery_user "grep -v '^null\$' $(q "$seen") | tail -n 1"
progress="$OUT"
if [ "$(jq -r '[.instances[] | .phase] | length' <<<"$progress" 2>&1)" = 5 ] &&
  jq -e '.done_percent >= 0 and .done_percent <= 100 and (.elapsed_seconds | type) == "number"' <<<"$progress" >/dev/null 2>&1; then
  pass "info restore --output json shows the running restore's progress of every instance"
else
  fail "info restore --output json showed no progress of the running restore (last seen: '$progress')"
fi
run_savr_recovery info restore --output json --quiet
if [ "$(jq -c .progress <<<"$OUT" 2>&1)" = null ]; then pass "and none once the restore has ended"
else fail "info restore --output json shows a progress after the restore ended: $(jq -c .progress <<<"$OUT" 2>&1)"; fi
expect_one_after_another "$REC_SAVR_HOME" restore 0 1 "with --max-processes-per-host 1 the two instances of a host were restored one after the other"
expect_restored b "after the incremental restore"
expect_last_restore incremental "$RP_B" "the last restore is the incremental one to $RP_B"

finish
