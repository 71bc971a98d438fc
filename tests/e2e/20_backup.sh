#!/usr/bin/env bash
# backup on the configured cluster under load: a full backup watched by
# monitor backup on a terminal, then an incremental one watched off a
# terminal, which runs one command of a host at a time. Each ends with its implicit restore point and leaves no state
# files behind.
source "$(dirname "$0")/lib.sh"
need_configured

FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
RUNNING_FILE="$STATE_DIR/savr_backup.running"
ERROR_FILE="$STATE_DIR/savr_backup.error"

# --- load: pgbench against the coordinator and against segment 0 (in utility mode)
sql "SELECT hostname || ' ' || port FROM vt_segment_configuration WHERE content = 0 AND role = 'p'"
read -r seg_host seg_port <<<"$OUT"
as_user "pgbench -i -q -s 2 postgres >/dev/null 2>&1 && PGOPTIONS='-c vt_role=utility' pgbench -i -q -s 2 -h $seg_host -p $seg_port postgres >/dev/null 2>&1"
expect_rc 0 "pgbench tables are created on the coordinator and on segment 0"
as_user "nohup pgbench -n -c 2 -T 600 postgres >$(q "$FILES/load-coordinator.out") 2>&1 & echo \$!"
load_pids=("$OUT")
as_user "PGOPTIONS='-c vt_role=utility' nohup pgbench -n -c 2 -T 600 -h $seg_host -p $seg_port postgres >$(q "$FILES/load-segment.out") 2>&1 & echo \$!"
load_pids+=("$OUT")
stop_load() { as_user "kill ${load_pids[*]} 2>/dev/null"; }
trap stop_load EXIT
sleep 2

# Runs a backup in the background and, once its running state file exists,
# the monitor in the foreground (on a pseudo-terminal when asked); then waits
# for the backup. Sets MONITOR_RC/MONITOR_OUT and BACKUP_RC/BACKUP_OUT.
run_backup() { # type terminal [backup options...]
  local savr backup_log="$FILES/backup-$1.out" monitor extra=""
  savr="$(q "$E2E_SAVR")"
  for a in "${@:3}"; do extra+=" $(q "$a")"; done
  monitor="$savr monitor backup --refresh-frequency 1s"
  [ "$2" = 1 ] && monitor="script -qefc $(q "$monitor") /dev/null"
  as_user "($savr backup --type $1 ${FAST[*]}$extra >$(q "$backup_log") 2>&1; echo \$? >$(q "$backup_log.rc")) &
for i in \$(seq 1 600); do test -e $(q "$RUNNING_FILE") && break; sleep 0.05; done
$monitor; rc=\$?; wait; exit \$rc"
  MONITOR_RC="$RC" MONITOR_OUT="$OUT$ERR"
  as_user "cat $(q "$backup_log.rc"); cat $(q "$backup_log")"
  BACKUP_RC="$(head -n 1 <<<"$OUT")" BACKUP_OUT="$(tail -n +2 <<<"$OUT")"
}

# Checks what a successful backup of the type left behind; sets LABEL.
check_backup() { # type label-pattern suffix
  RC="$BACKUP_RC" OUT="$BACKUP_OUT" ERR=""
  expect_savr 0 "Backup successfully completed" "$1 backup succeeds"
  LABEL="$(backup_label_in "$BACKUP_OUT")"
  if [[ "$LABEL" =~ $2 ]]; then pass "$1 backup label $LABEL has the $1 form"; else fail "$1 backup label '$LABEL'"; fi
  local c host
  for c in -1 0 1 2 3; do
    host="$(instance_host "$c")"
    on_host "$host" "$(engine_command "$c") repo-ls backup/vtdb-seg$c"
    if grep -qxF "$LABEL" <<<"$OUT"; then pass "stanza vtdb-seg$c holds $LABEL"; else fail "stanza vtdb-seg$c lacks $LABEL"; fi
  done
  as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
  local name="$OUT"
  if [[ "$name" =~ ^[0-9]{8}-[0-9]{6}R_$3$ ]]; then pass "the implicit restore point $name ends in _$3"; else fail "last restore point '$name'"; fi
  as_user "$(engine_command -1) repo-ls $(q "savr/restore-points/$LABEL")"
  expect_equal "$OUT" "$name" "the backup's only restore point is the implicit one"
  expect_no_file "$COORD_HOST" "$RUNNING_FILE" "no running state file is left"
  expect_no_file "$COORD_HOST" "$ERROR_FILE" "no error state file is left"
  expect_no_file "$COORD_HOST" "$STATE_DIR/savr_create_restore_point.lock" "the restore point lock is removed"
}

# Monitor checks: the bars of every instance, then "Backup completed!".
check_monitor() { # description-prefix expected-line-regex
  RC="$MONITOR_RC" OUT="$MONITOR_OUT" ERR=""
  expect_savr 0 "Backup completed!" "$1: monitor ends with Backup completed!"
  expect_output "Progress for backup label: $LABEL" "$1: monitor names the label"
  expect_output "Finished monitoring backup" "$1: monitor finishes"
  local c
  for c in -1 0 1 2 3; do
    if grep -qE "${2//CONTENT/$c}" <<<"$MONITOR_OUT"; then pass "$1: content $c is drawn complete"
    else fail "$1: no complete bar for content $c"; show_last; fi
  done
}

# --- full backup, monitored on a terminal
run_backup full 1
check_backup full '^[0-9]{8}-[0-9]{6}F$' savr_full_backup
FULL="$LABEL"
check_monitor "full on a terminal" 'Content CONTENT: +100 % \[=+\] +done'
if grep -q $'\e\\[[0-9]*A' <<<"$MONITOR_OUT"; then pass "the bars are redrawn in place on a terminal"; else fail "no redraw on the terminal"; fi

# --- incremental backup with bundling, monitored off a terminal, one command
# of a host at a time
run_backup incremental 0 --bundle --bundle-size 1MiB --process-max 2 --max-processes-per-host 1
check_backup incremental "^${FULL}_[0-9]{8}-[0-9]{6}I\$" savr_incr_backup
expect_one_after_another "$SAVR_HOME" backup 0 1 "with --max-processes-per-host 1 the two instances of ${SEGMENT_HOSTS[0]} were backed up one after the other"
check_monitor "incremental off a terminal" '^Content CONTENT: +100 % +done$'
if grep -q $'\e' <<<"$MONITOR_OUT"; then fail "terminal escapes off a terminal"; else pass "plain lines off a terminal"; fi

# --- the load ran throughout
for pid in "${load_pids[@]}"; do
  as_user "kill -0 $pid"
  expect_rc 0 "pgbench $pid was still running after both backups"
done
stop_load
trap - EXIT

# --- monitor without a backup
run_savr monitor backup
expect_savr 0 "No active backups in progress" "monitor without a backup says so and succeeds"
run_savr monitor backup --refresh-frequency 500ms
expect_savr 1 "refresh-frequency should be greater than or equal to 1s" "a refresh under 1s is refused"

# --- options refused before any work
run_savr backup --type full --process-max 1000
expect_savr 1 "error occurred during backup: process-max is out of range, should be from 1 to 999" "process-max 1000 is refused"
run_savr backup --type full --storage-upload-chunk-size 5MiB
expect_savr 1 "storage-upload-chunk-size is not supported for repo type posix" "a chunk size on a posix repository is refused"
run_savr backup --type full --create-restore-point-timeout 29m
expect_savr 1 "create-restore-point-timeout duration must be greater than or equal to 30m" "a restore point timeout of 29m is refused"

finish
