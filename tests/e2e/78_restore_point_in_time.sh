#!/usr/bin/env bash
# restore and verify to a time instead of a restore point name: three restore
# points a few seconds apart, rows written before each and after the last. A
# time between the second and the third picks the second (the INFO line names
# it and the next one): verify checks it, and a restore brings every recovery
# instance exactly the primary's rows at the second (the rows written before
# the third are absent). A time before every restore point is refused naming
# the oldest, a time that is no time is refused, both options together are a
# command-line error, and none of these changes the last restore. A continuous
# restore given the third's own time, in the other form, picks the third. The
# recovery cluster is left stopped in recovery at the third.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
LAST_FILE="$REC_STATE_DIR/savr_restore.last"
ERROR_FILE="$REC_STATE_DIR/savr_restore.error"
# Seconds since the epoch of the local time a restore point name begins with.
name_seconds() { local t="${1%%R*}"; date -d "${t:0:4}-${t:4:2}-${t:6:2} ${t:9:2}:${t:11:2}:${t:13:2}" +%s; }
# "YYYY-MM-DD HH:MM:SS", local time, of seconds since the epoch.
local_time() { date -d "@$1" '+%Y-%m-%d %H:%M:%S'; }
last_restored_point() { as_recovery_user "sed -n 's/^restorepoint: *//p' $(q "$LAST_FILE")"; LAST="${OUT//\"/}"; }
expect_last_restore_point() { # name description
  last_restored_point
  if [ "$LAST" = "$1" ]; then pass "$2"; else fail "$2 (savr_restore.last names '$LAST')"; fi
}

# --- the primary: three restore points a few seconds apart
restore_point_after_batch e2e_pitr_rows p1 10 e2e_pitr_one
RP1="$RP"
sleep 2
restore_point_after_batch e2e_pitr_rows p2 10 e2e_pitr_two
RP2="$RP"
sleep 2
restore_point_after_batch e2e_pitr_rows p3 10 e2e_pitr_three
RP3="$RP"
insert_rows_everywhere e2e_pitr_rows p4 10
s1="$(name_seconds "$RP1")"
s2="$(name_seconds "$RP2")"
s3="$(name_seconds "$RP3")"
if [ $((s2 - s1)) -ge 2 ] && [ $((s3 - s2)) -ge 2 ]; then pass "the restore points $RP1, $RP2 and $RP3 are seconds apart"
else fail "the restore points $RP1, $RP2 and $RP3 are not two seconds apart"; fi
BETWEEN="$(local_time $((s2 + 1)))"
# the oldest restore point of the whole catalog
as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc | grep / | cut -d/ -f2- | sort | head -n 1"
OLDEST="$OUT"
if [ -n "$OLDEST" ]; then pass "the catalog's oldest restore point is $OLDEST"; else fail "no restore point in the catalog"; fi
PICKED_SECOND="Using restore point $RP2: the newest restore point made at or before $BETWEEN (the next one is $RP3)"

# --- verify on the primary, by the time between the second and the third
run_savr verify --restore-point-before "$BETWEEN"
expect_savr 0 "$PICKED_SECOND" "verify at $BETWEEN picks $RP2 and says why"
expect_output "Restore point verification passed on every segment" "verify of $RP2 passes"
expect_output "Restore point:"$'\t'"$RP2" "the verify report is of $RP2"

# --- the recovery cluster restored by that time: the rows up to the second
configure_recovery
type="$(recovery_restore_type)"
run_savr_recovery restore --type "$type" --restore-point-before "$BETWEEN" "${FAST[@]}"
expect_savr 0 "$PICKED_SECOND" "the $type restore at $BETWEEN picks $RP2 and says why"
expect_output "Database cluster restore is successfully completed" "the $type restore at $BETWEEN succeeds"
expect_recovery_stopped_in "shut down in recovery" "after the restore at $BETWEEN: stopped in recovery"
expect_restored_as p2 "after the restore at $BETWEEN"
expect_last_restore_point "$RP2" "the last restore is the one to $RP2"
expect_setting_everywhere postgresql.auto.conf recovery_target_name "$(quoted_setting "$RP2")" \
  "the recovery target is $RP2 by name"

# --- refusals, which leave the last restore alone
run_savr_recovery restore --type continuous --restore-point-before "2000-01-01 00:00:00" "${FAST[@]}"
expect_savr 1 "no restore point was made at or before 2000-01-01 00:00:00: the oldest restore point is $OLDEST" \
  "a time before every restore point is refused naming the oldest"
run_savr_recovery restore --type continuous --restore-point-before "$(local_time "$s3" | cut -c1-16)" "${FAST[@]}"
expect_savr 1 "should be: YYYYMMDD-HHMMSS or YYYY-MM-DD HH:MM:SS" "a time without seconds is refused"
run_savr_recovery restore --type continuous --restore-point "$RP3" --restore-point-before "$BETWEEN" "${FAST[@]}"
expect_savr 2 "if any flags in the group [restore-point restore-point-before] are set none of the others can be" \
  "a name and a time together are a command-line error"
run_savr verify --restore-point-before 20000101-000000
expect_savr 1 "no restore point was made at or before 2000-01-01 00:00:00: the oldest restore point is $OLDEST" \
  "verify refuses a time before every restore point"
expect_last_restore_point "$RP2" "the refused restores leave the last restore at $RP2"
expect_recovery_stopped_in "shut down in recovery" "after the refusals: still stopped in recovery"

# --- a continuous restore given the third's own time, as its name writes it
run_savr_recovery restore --type continuous --restore-point-before "${RP3%%R*}" "${FAST[@]}"
expect_savr 0 "Using restore point $RP3: the newest restore point made at or before $(local_time "$s3") (there is no later one)" \
  "the continuous restore at ${RP3%%R*} picks $RP3 itself"
expect_output "Database cluster restore is successfully completed" "the continuous restore at ${RP3%%R*} succeeds"
expect_recovery_stopped_in "shut down in recovery" "after the continuous restore: stopped in recovery"
expect_restored_as p3 "after the continuous restore at ${RP3%%R*}"
expect_last_restore_point "$RP3" "the last restore is the continuous one to $RP3"
expect_no_file "$COORD_HOST" "$ERROR_FILE" "the successful restore removes the error file of the refused ones"

finish
