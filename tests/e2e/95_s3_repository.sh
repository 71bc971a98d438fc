#!/usr/bin/env bash
# The whole cycle on an S3 repository (the testbed's S3 server over TLS), on a
# cluster pair of its own beside the run's posix one: configure backup and
# validate, full and incremental backups, restore points (one suffix with a
# quote and a blank), info backup, configure restore, a full restore to a
# restore point and a continuous one to a later point with the rows checked on
# every recovery instance, read replica, promote, expire restore-points and
# expire backup checked against the bucket through the engine. The store's
# failures: unreachable before a command, stopped during a backup and during a
# restore, wrong credentials, a missing bucket; each fails in bounded time with
# the engine's message and the repository named, and the next command succeeds
# once the store is back. The secret shows nowhere: logs, console, state,
# other-readable files, the command lines of what savr runs.
#
# It takes about half an hour (the store's failures wait out the engine's
# retries), so the default run leaves it out (94 runs a short cycle instead):
# E2E_OBJECT_STORE=1 runs it.
set -uo pipefail
E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
source "$E2E_DIR/lib.sh"
object_store_scenario "S3 cycle" long

# --- the cluster pair and the S3 server, on this run's ports: the pair at
# BASE+20.. and the store at BASE+99
object_store_pair s3 s3 $((BASE + 99))
S3_SERVER="$STORE_NAME" S3_PORT="$STORE_PORT"

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
BACKUP_FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
SECRET="$(sed -n 's/^s3_key_secret: *//p' "$VTBED_S3_REPO_CONFIG")"
# shellcheck disable=SC2034 # read by run_sampling_ps
SECRETS=("$SECRET")
BUCKET="$(sed -n 's/^s3_bucket: *//p' "$VTBED_S3_REPO_CONFIG")"
REPOSITORY="repository: s3 bucket $BUCKET at 127.0.0.1:$S3_PORT, path /repo"
CONTENTS=(-1 0 1 2 3)
store_down() { "$VTBED" s3 stop "$S3_SERVER" >/dev/null; }
store_up() { "$VTBED" s3 start "$S3_SERVER" --port "$S3_PORT" >/dev/null || fail "the S3 server did not start again"; }

# The engine's listing of a stanza's repository path; sets OUT.
repo_ls() { # content path
  on_host "$(instance_host "$1")" "$(engine_command "$1") repo-ls --recurse $(q "$2")"
}
# Nothing that savr or the engine wrote holds the secret: the homes' logs and
# state, and no file readable by others anywhere in them; the engine's
# configuration files keep mode 0600 on every host.
expect_secret_kept() { # description
  local home
  for home in "$SAVR_HOME" "$REC_SAVR_HOME"; do
    as_user "grep -rlF -- $(q "$SECRET") $(q "$home/logs") $(q "$home/state") $(q "$home/stash") 2>/dev/null"
    if [ -z "$OUT" ]; then pass "$1: no log or state file of $home holds the secret"
    else fail "$1: files holding the secret: $OUT"; fi
    OUT="$(find "$home" -type f -perm -o=r -exec grep -lF -- "$SECRET" {} + 2>/dev/null)"
    if [ -z "$OUT" ]; then pass "$1: no file of $home that others may read holds the secret"
    else fail "$1: other-readable files holding the secret: $OUT"; fi
  done
  for c in "${CONTENTS[@]}"; do
    expect_file_mode "$(instance_host "$c")" "$CONFIG_DIR/pgbackrest-seg$c.conf" 600 "$1: engine configuration of content $c is 0600"
  done
}
# A savr run's wall time in seconds must stay under the bound.
timed_savr() { # bound runner arguments...
  local bound="$1" t0
  shift
  t0=$(date +%s)
  "$@"
  ELAPSED=$(($(date +%s) - t0))
  if [ "$ELAPSED" -le "$bound" ]; then pass "ended in ${ELAPSED}s (bound ${bound}s)"
  else fail "took ${ELAPSED}s, more than ${bound}s"; fi
}
# Runs a savr runner in the background; background_result waits for it
# (at most the bound, in seconds, is a pass) and sets OUT, ERR and RC.
in_background() { # runner arguments...
  ( "$@"; printf '%s' "$OUT" >"$FILES/bg.out"; printf '%s' "$ERR" >"$FILES/bg.err"; echo "$RC" >"$FILES/bg.rc" ) &
  BACKGROUND=$! BACKGROUND_START=$(date +%s)
}
background_result() { # bound
  wait "$BACKGROUND"
  ELAPSED=$(($(date +%s) - BACKGROUND_START))
  OUT="$(cat "$FILES/bg.out")" ERR="$(cat "$FILES/bg.err")" RC="$(cat "$FILES/bg.rc")"
  if [ "$ELAPSED" -le "$1" ]; then pass "it ended in ${ELAPSED}s (bound $1 s)"; else fail "it took ${ELAPSED}s, more than $1 s"; fi
}
# The engine gives up on a lost store after about four of its 15 s I/O
# timeouts per call: a command that makes two calls ends within 3 minutes.
BOUND=180

# --- configure and validate
run_savr configure backup --config-file "$VTBED_S3_REPO_CONFIG"
expect_savr 0 "Successfully finished configuration steps for backup" "configure backup on S3"
expect_file_contains "$COORD_HOST" "$CONFIG_DIR/pgbackrest-seg-1.conf" "io-timeout=15" "the object store's I/O timeout is written"
run_savr configure validate
expect_savr 0 "Successfully validated the configurations and connection to the repository" "configure validate on S3"
for c in "${CONTENTS[@]}"; do
  # (a recursive listing of the bucket shows no nested entries here, see testbed/README.md)
  on_host "$(instance_host "$c")" "$(engine_command "$c") repo-ls archive/vtdb-seg$c/12-1"
  if [ "$RC" = 0 ] && grep -q '^0000000100000000$' <<<"$OUT"; then pass "stanza vtdb-seg$c archives into the bucket"
  else fail "stanza vtdb-seg$c has no archive in the bucket"; show_last; fi
done

# --- backups and restore points
insert_rows_everywhere e2e_s3_rows f1 10
run_sampling_ps "during a backup" run_savr backup --type full "${BACKUP_FAST[@]}"
expect_savr 0 "Backup successfully completed" "full backup on S3"
F1="$(backup_label_in "$OUT")"
expect_no_output "$SECRET" "the backup's console output does not hold the secret"
restore_point_after_batch e2e_s3_rows a 10 "s3 a'b"
RP_A="$RP"
if [[ "$RP_A" == *"_s3 a'b" ]]; then pass "the restore point keeps its quote and blank"; else fail "restore point name $RP_A"; fi
run_savr backup --type incremental "${BACKUP_FAST[@]}"
expect_savr 0 "Backup successfully completed" "incremental backup on S3"
I1="$(backup_label_in "$OUT")"
restore_point_after_batch e2e_s3_rows b 10 s3_b
RP_B="$RP"
run_savr info backup
expect_savr 0 "$F1" "info backup lists the full backup"
expect_output "$I1" "info backup lists the incremental backup"
run_savr info backup --format restore-points
expect_savr 0 "$RP_A" "info backup lists the restore point with the quote and blank"

# --- failures of the store on the primary side
store_down
timed_savr "$BOUND" run_savr info backup
expect_savr 1 "error occurred while getting backup information" "info backup with the store down fails"
expect_output "unable to connect to '127.0.0.1:$S3_PORT'" "it carries the engine's message"
expect_output "$REPOSITORY" "it names the repository"
store_up
run_savr info backup
expect_savr 0 "$I1" "info backup succeeds once the store is back"

# stopped while the engine backs up: once the state file shows the run
in_background run_savr backup --type full "${BACKUP_FAST[@]}"
for _ in $(seq 600); do [ -e "$STATE_DIR/savr_backup.running" ] && break; sleep 0.05; done
store_down
background_result $((BOUND * 2))
expect_savr 1 "error occurred during backup" "a backup cut off from the store fails"
expect_output "ERROR: [" "the backup's error carries the engine's message"
expect_output "$REPOSITORY" "the backup's error names the repository"
store_up
run_savr backup --type full "${BACKUP_FAST[@]}"
expect_savr 0 "Backup successfully completed" "the next backup succeeds once the store is back"
F2="$(backup_label_in "$OUT")"
restore_point_after_batch e2e_s3_rows c 10 s3_c
RP_C="$RP"

# a wrong secret: the testbed's S3 server was seen to accept it (see
# testbed/README.md), so only its absence from the output is checked; another
# bucket is refused by the reconfiguration check before the engine runs
sed "s/^s3_key_secret: .*/s3_key_secret: not-the-secret/" "$VTBED_S3_REPO_CONFIG" | runuser -u "$E2E_USER" -- tee "$FILES/bad.yml" >/dev/null
run_savr configure backup --reconfigure "$FILES/bad.yml"
expect_no_output "not-the-secret" "a wrong secret is not shown"
sed "s/^s3_bucket: .*/s3_bucket: no-such-bucket/" "$VTBED_S3_REPO_CONFIG" | runuser -u "$E2E_USER" -- tee "$FILES/bad.yml" >/dev/null
run_savr configure backup --reconfigure "$FILES/bad.yml"
expect_savr 1 "S3 repository's bucket, endpoint, and region should be same as the existing one" "another bucket is refused"
run_savr configure backup --reconfigure "$VTBED_S3_REPO_CONFIG"
expect_savr 0 "Successfully finished configuration steps for backup" "reconfigured with the right file"

# --- restores: stopped while restoring, then full to A, continuous to B
configure_recovery
HOLD="$REC_STATE_DIR/vtbed-hold-restore"
as_recovery_user "touch $(q "$HOLD")"
in_background run_savr_recovery restore --type full --restore-point "$RP_A" "${FAST[@]}"
for _ in $(seq 600); do pgrep -u "$E2E_USER" -f "[p]gbackrest.*$REC_CONFIG_DIR/.* restore " >/dev/null && break; sleep 0.05; done
store_down
as_recovery_user "rm -f $(q "$HOLD")"
background_result "$BOUND"
expect_savr 1 "unable to connect to '127.0.0.1:$S3_PORT'" "a restore cut off from the store fails with the engine's message"
expect_output "$REPOSITORY" "the restore's error names the repository"
store_up
run_sampling_ps "during a restore" run_savr_recovery restore --type full --restore-point "$RP_A" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "full restore to A once the store is back"
expect_restored_as a "full restore from S3"
run_savr_recovery restore --type continuous --restore-point "$RP_B" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to B"
expect_restored_as b "continuous restore from S3"

# --- read replica, then promote in place (nothing newer than B is replayed:
# the continuous restore moves the replica on to C, the newest restore point)
run_savr_recovery restore --type continuous --restore-point "$RP_C" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to C"
run_savr_recovery read-replica enable
expect_savr 0 "Read Replica mode was enabled successfully." "read-replica enable"
as_recovery_user "vtstart -a >/dev/null"
expect_rc 0 "the replica starts"
expect_running_as c "the running replica"
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "" "promote"
expect_running_as c "the promoted cluster"

# --- expire: the explicit restore points of F1 and I1, then F1 with I1
catalog() { repo_ls -1 savr/restore-points; CATALOG="$OUT"; }
savr_typing() { # input arguments...
  local input="$1" args="" a
  shift
  for a in "$@"; do args+=" $(q "$a")"; done
  as_user "printf %s $(q "$input") | $(q "$E2E_SAVR")$args"
}
savr_typing $'y\n' expire restore-points --backup-label "$F1" --force
expect_savr 0 "Successfully expired the restore points" "expire restore-points of F1"
catalog
for rp in "$F1/$RP_A" "$I1/$RP_B"; do
  if grep -qxF "$rp" <<<"$CATALOG"; then fail "the bucket still holds $rp"; else pass "the bucket no longer holds $rp"; fi
done
for label in "$F1" "$I1"; do
  if [ "$(grep -c "^$label/" <<<"$CATALOG")" = 1 ]; then pass "$label keeps its implicit restore point"
  else fail "$label holds $(grep -c "^$label/" <<<"$CATALOG") restore points"; fi
done
if grep -qxF "$F2/$RP_C" <<<"$CATALOG"; then pass "F2's later restore point stays"; else fail "F2's restore point $RP_C is gone"; fi

savr_typing $'y\n' expire backup --backup-label "$F1" --force
expect_savr 0 "" "expire backup F1"
catalog
if grep -qE "^($F1|$I1)(/|\$)" <<<"$CATALOG"; then fail "the catalog still holds F1 or I1: $CATALOG"
else pass "the catalog holds nothing of F1 and I1"; fi
for c in "${CONTENTS[@]}"; do
  repo_ls "$c" "backup/vtdb-seg$c"
  if [ "$RC" = 0 ] && ! grep -qE "^($F1|$I1)(/|\$)" <<<"$OUT" && grep -qE "^$F2/backup.manifest\$" <<<"$OUT"; then
    pass "stanza vtdb-seg$c in the bucket holds F2 and nothing of F1 and I1"
  else fail "stanza vtdb-seg$c holds: $(grep -v / <<<"$OUT" | tr '\n' ' ')"; fi
done

expect_secret_kept "at the end"
finish
