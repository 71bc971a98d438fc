#!/usr/bin/env bash
# Every round ends. Inside a backup's and a restore's engine round, the
# subshell that runs one segment's engine on its host is killed (SIGKILL):
# each run ends within a bound with a failure that names the killed command,
# and nothing of it is left on any host (no batch script "bash -s", no engine
# process, no savr-batch.* directory). A restore interrupted (SIGINT to savr)
# while its engine round runs leaves nothing running either. At the end a
# backup and an incremental restore succeed, so the clusters are as the
# scenario found them.
source "$(dirname "$0")/lib.sh"
need_restored_recovery

BACKUP_FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
RESTORE_FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
KILLED="the command was killed on the host before it reported its end"
trap release_restores EXIT

# Every host of both clusters, once.
mapfile -t HOSTS < <({ echo "$COORD_HOST"; printf '%s\n' "${SEGMENT_HOSTS[@]}"; recovery_instances | awk '{ print $2 }'; } | sort -u)

# savr started in the background by the runner (as_user or
# as_recovery_user) in a session of its own; its process id, output and exit
# status go to files named after the tag.
start_savr() { # runner tag arguments...
  local runner="$1" tag="$2" args="" a
  shift 2
  for a in "$@"; do args+=" $(q "$a")"; done
  rm -f "$FILES/$tag".*
  "$runner" "setsid bash -c $(q "$(q "$E2E_SAVR")$args >$(q "$FILES/$tag.out") 2>&1 & echo \$! >$(q "$FILES/$tag.pid"); wait \$!; echo \$? >$(q "$FILES/$tag.rc")") </dev/null >/dev/null 2>&1 &
for i in \$(seq 600); do test -s $(q "$FILES/$tag.pid") && exit 0; sleep 0.05; done; exit 1"
}
# Waits at most the bound for the savr of the tag to end (and kills it
# then); sets OUT to what it printed and RC to its exit status, or to
# "timeout" when it did not end in time.
wait_savr() { # tag bound-seconds
  local tag="$1" rc
  as_user "for i in \$(seq $(($2 * 10))); do test -e $(q "$FILES/$tag.rc") && exit 0; sleep 0.1; done
kill -KILL \$(cat $(q "$FILES/$tag.pid")) 2>/dev/null; exit 1"
  rc="$RC"
  as_user "cat $(q "$FILES/$tag.out")"
  if [ "$rc" = 0 ]; then RC="$(cat "$FILES/$tag.rc")"; else RC=timeout; fi
}

# Kills (SIGKILL), on the host, the subshell of the batch script that runs
# the command of a process matching the pattern: its ancestor "bash -s" whose
# parent is the batch script "bash -s". Waits for such a process at most a
# minute; sets OUT to the killed process id, RC to 0 when one was killed.
kill_batch_subshell() { # host pattern
  on_host "$1" "for i in \$(seq 1500); do
  for p in \$(pgrep -u \$(id -u) -f $(q "$2")); do
    while [ \"\$p\" -gt 1 ]; do
      parent=\$(ps -o ppid= -p \$p | tr -d ' ')
      [ -n \"\$parent\" ] || break
      if [ \"\$(ps -o args= -p \$p)\" = 'bash -s' ] && [ \"\$(ps -o args= -p \$parent)\" = 'bash -s' ]; then
        kill -KILL \$p && echo \$p && exit 0
      fi
      p=\$parent
    done
  done
  sleep 0.04
done; exit 1"
}

# Nothing of a run is left on any host: no batch script, no process that
# matches the pattern, no savr-batch.* directory of the cluster user (a
# killed process may take a moment to go: each host is given ten seconds).
expect_nothing_left() { # pattern description
  local host
  for host in "${HOSTS[@]}"; do
    on_host "$host" "for i in \$(seq 50); do
  left=\$(pgrep -u \$(id -u) -afx 'bash -s'; pgrep -u \$(id -u) -af $(q "$1"); find \"\${TMPDIR:-/tmp}\" -maxdepth 1 -name 'savr-batch.*' -user \$(id -u) 2>/dev/null)
  [ -z \"\$left\" ] && exit 0
  sleep 0.2
done; echo \"\$left\"; exit 1"
    if [ "$RC" = 0 ]; then pass "$2: nothing left on $host"; else fail "$2: left on $host: $OUT"; fi
  done
}

# --- a killed subshell inside the backup's engine round: the engine of
# content 2 (on the second segment host); a backup that ends before the kill
# comes is run again
for attempt in 1 2 3; do
  start_savr as_user backup --verbose backup --type full "${BACKUP_FAST[@]}"
  kill_batch_subshell "$(instance_host 2)" "[p]gbackrest.*pgbackrest-seg2\\.conf.* backup"
  killed_rc="$RC"
  wait_savr backup 300
  [ "$killed_rc" = 0 ] && break
  echo "  (attempt $attempt: the backup ended before its subshell could be killed)"
done
if [ "$killed_rc" = 0 ]; then pass "a subshell of the backup's engine round was killed"
else fail "no subshell of the backup's engine round could be killed"; fi
expect_savr 1 "$KILLED" "the backup with a killed subshell ends with a failure that names it"
expect_output "contentId: 2" "the failure names the instance of the killed command"
label="$(backup_label_in "$OUT")"
expect_nothing_left "[p]gbackrest.*pgbackrest-seg[-0-9]*\\.conf.* backup" "after the backup with a killed subshell"
[ -n "$label" ] && expect_backup_gone "$label" "after the backup with a killed subshell"

# --- a killed subshell inside the restore's engine round: the testbed holds
# every engine restore until all run; the subshell of content 2's is killed,
# then the others are let go
restore_point_after_batch e2e_interference_rows f1 10 e2e_interference
RP_F="$RP"
rec_host2="$(recovery_instances | awk '$1 == 2 { print $2 }')"
hold_restores
start_savr as_recovery_user restore --verbose restore --type incremental --restore-point "$RP_F" "${RESTORE_FAST[@]}"
kill_batch_subshell "$rec_host2" "[p]gbackrest.*$REC_CONFIG_DIR/pgbackrest-seg2\\.conf.* restore "
if [ "$RC" = 0 ]; then pass "a subshell of the restore's engine round was killed"
else fail "no subshell of the restore's engine round could be killed"; show_last; fi
release_restores
wait_savr restore 300
expect_savr 1 "$KILLED" "the restore with a killed subshell ends with a failure that names it"
expect_output "contentId: 2" "the failure names the instance of the killed command"
expect_nothing_left "$RESTORE_ENGINE_PATTERN" "after the restore with a killed subshell"

# --- SIGINT to savr while the restore's engine round runs (held)
hold_restores
start_savr as_recovery_user interrupted restore --type incremental --restore-point "$RP_F" "${RESTORE_FAST[@]}"
as_recovery_user "for i in \$(seq 1200); do [ \$(pgrep -u \$(id -u) -fc $(q "$RESTORE_ENGINE_PATTERN")) -ge 5 ] && exit 0; sleep 0.05; done; exit 1"
expect_rc 0 "the held restore runs the engine of every instance"
as_recovery_user "kill -INT \$(cat $(q "$FILES/interrupted.pid"))"
wait_savr interrupted 120
expect_savr 1 "savr was interrupted by user" "the interrupted restore ends"
expect_nothing_left "$RESTORE_ENGINE_PATTERN" "after the interrupted restore"
release_restores

# --- the clusters are sane again
run_savr backup --type full "${BACKUP_FAST[@]}"
expect_savr 0 "Backup successfully completed" "a backup after the killed and interrupted rounds succeeds"
run_savr_recovery restore --type incremental --restore-point "$RP_F" "${RESTORE_FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "the restore after them succeeds"
expect_recovery_stopped_in "shut down in recovery" "after the restore that followed"
expect_restored_as f1 "after the restore that followed"

finish
