#!/usr/bin/env bash
# promote of a stopped recovery cluster beside the primary: refused after a
# failed restore (nothing changed) and while the coordinator runs without Read
# Replica mode; a cluster that was a read replica is moved on to a later
# restore point and promoted there: every instance leaves recovery at that
# restore point and is stopped ("shut down"); vtstart brings up a standalone
# cluster whose catalog lists the recovery layout (mode n, role p, no
# mirrors), every instance holds the primary's rows before the restore point
# and none after, accepts writes and archives nothing into the primary's
# repository; info restore prints the not-in-recovery line. Then the promoted
# cluster is taken as an existing cluster: configure restore
# --use-existing-cluster stashes its files, an incremental restore and a
# promote bring the stashed postgresql.conf and pg_hba.conf back on every
# instance and the catalog equals the stashed rows.
source "$(dirname "$0")/lib.sh"
skip_unless_restore_available

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
TABLES=(e2e_promote_rows)
MARKER="$REC_STATE_DIR/read_replica"
STASH="$REC_SAVR_HOME/stash"
q() { printf '%q' "$1"; }

on_running_instance() { # content sql
  local c h p d
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  on_recovery_host "$h" "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h /tmp -p $p -d postgres -v ON_ERROR_STOP=1 -c $(q "$2")"
}
expect_running_as() { # snapshot description
  local dir="$FILES/snapshot-$1" c h p d tables
  read -r -a tables <"$dir/tables"
  while read -r c h p d; do
    on_running_instance "$c" "$(table_rows_sql "${tables[@]}")"
    if [ "$RC" = 0 ] && [ "$OUT" = "$(cat "$dir/content$c")" ]; then pass "$2: content $c holds the primary's rows at $1"
    else fail "$2: content $c holds '$OUT', the primary's held '$(cat "$dir/content$c")'"; show_last; fi
  done < <(recovery_instances)
}
fingerprint() { # every instance's configuration files and the catalog copy
  local c h p d all=""
  while read -r c h p d; do
    on_recovery_host "$h" "md5sum $(q "$d/postgresql.conf") $(q "$d/postgresql.auto.conf") $(q "$d/pg_hba.conf"); test -e $(q "$d/recovery.signal") && echo in-recovery"
    all+="$OUT"$'\n'
  done < <(recovery_instances)
  echo "$all"
}
expect_setting_everywhere() { # file name value description
  local c h p d
  while read -r c h p d; do
    setting_at_instance "$c" "$1" "$2"
    if [ "$OUT" = "$3" ]; then pass "$4: content $c"; else fail "$4: content $c has $2 = $OUT, expected $3"; fi
  done < <(recovery_instances)
}
catalog_rows() { # columns
  as_recovery_user "psql -X -q -At -F ' ' -d postgres -c $(q "SELECT $1 FROM vt_segment_configuration ORDER BY content, role")"
}

insert_rows_everywhere e2e_promote_rows early 15
run_savr create-restore-point --suffix e2e_promote_early
expect_savr 0 "Consistent restore point was successfully created" "the restore point to restore to first"
as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
RP_EARLY="$OUT"
insert_rows_everywhere e2e_promote_rows before 15
run_savr create-restore-point --suffix e2e_promote
expect_savr 0 "Consistent restore point was successfully created" "the restore point to promote at"
as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
RP="$OUT"
snapshot_primary before "${TABLES[@]}"
insert_rows_everywhere e2e_promote_rows after 15

run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore"
as_recovery_user "test -e $(q "$REC_COORD_DIR/PG_VERSION")"
if [ "$RC" = 0 ]; then type=incremental; else type=full; fi

# --- a failed restore leaves the error file: promote refuses and changes nothing
run_savr_recovery restore --type continuous --restore-point 20000101-000000R_none "${FAST[@]}"
expect_rc 1 "a restore to a restore point that does not exist fails"
before="$(fingerprint)"
run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "last restore must be successful" "promote after a failed restore is refused"
if [ "$(fingerprint)" = "$before" ]; then pass "the refused promote changes nothing"; else fail "the refused promote changed files"; fi

run_savr_recovery restore --type "$type" --restore-point "$RP_EARLY" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "$type restore to $RP_EARLY"

# --- a coordinator that runs without Read Replica mode: refused
run_savr_recovery read-replica enable
as_recovery_user "vtstart -a"
expect_rc 0 "the recovery cluster runs (as a read replica)"
as_recovery_user "mv $(q "$MARKER") $(q "$MARKER.aside")"
before="$(fingerprint)"
run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "cannot run promote when the cluster is up. Please make sure the cluster is shut down before running \`promote\`" \
  "promote with the coordinator running and Read Replica mode off is refused"
if [ "$(fingerprint)" = "$before" ]; then pass "the refused promote changes nothing"; else fail "the refused promote changed files"; fi
as_recovery_user "mv $(q "$MARKER.aside") $(q "$MARKER") && vtstop -a"
run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode was disabled successfully" "back to a stopped cluster out of Read Replica mode"
# (hot_standby stays on: the instances accept connections before they promote)
run_savr_recovery restore --type continuous --restore-point "$RP" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to $RP"

# --- promote the stopped cluster
as_user "find $(q "$REPO_DIR/archive") -name '*.history' | sort"
history_before="$OUT"
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "Successfully promoted the recovery cluster" "promote of the stopped recovery cluster"
expect_output "You can now run vtstart to start the cluster." "promote says how to start"
expect_recovery_stopped_in "shut down" "after promotion every instance is stopped out of recovery"
while read -r c h p d; do
  on_recovery_host "$h" "grep -h 'recovery stopping at restore point' $(q "$d")/log/*.log | tail -n 1"
  if grep -qF "\"$RP\"" <<<"$OUT"; then pass "content $c left recovery at $RP"; else fail "content $c: '$OUT'"; fi
done < <(recovery_instances)
expect_setting_everywhere postgresql.auto.conf recovery_target_action promote "the recovery target action is promote"
expect_setting_everywhere postgresql.conf archive_mode off "archiving is off"

as_recovery_user "vtstart -a"
expect_rc 0 "vtstart starts the promoted cluster"
catalog_rows "content, hostname, port, datadir, mode, role, preferred_role"
want="$(recovery_instances | awk '{ print $1, $2, $3, $4, "n", "p", "p" }')"
if [ "$OUT" = "$want" ]; then pass "the catalog lists the recovery layout, primaries only"; else fail "the catalog lists: $OUT"; fi
expect_running_as before "the promoted cluster"
while read -r c h p d; do
  on_running_instance "$c" "SELECT pg_is_in_recovery(); INSERT INTO e2e_promote_rows VALUES ('promoted', 1, 'x'); SELECT count(*) FROM e2e_promote_rows WHERE batch = 'promoted'"
  if [ "$RC" = 0 ] && [ "$(tr '\n' ' ' <<<"$OUT")" = "f 1 " ]; then pass "content $c is out of recovery and accepts writes"
  else fail "content $c after promotion: $OUT"; show_last; fi
done < <(recovery_instances)
as_recovery_user "psql -X -q -At -d postgres -c 'SELECT pg_switch_wal()' >/dev/null; sleep 2"
as_user "find $(q "$REPO_DIR/archive") -name '*.history' | sort"
if [ "$OUT" = "$history_before" ]; then pass "the promoted cluster archives nothing into the primary's repository"
else fail "new history files in the primary's repository: $OUT"; fi
run_savr_recovery info restore
expect_savr 0 "Cannot print the restore progress information since the cluster is not in recovery." \
  "info restore after promotion"

# --- the promoted cluster as an existing cluster: stash, restore, promote
run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --use-existing-cluster
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore --use-existing-cluster on the promoted cluster"
as_recovery_user "cat $(q "$STASH/vt_segment_configuration.csv")"
stashed_rows="$(tr '\t' ' ' <<<"$OUT" | sort -k2,2n)"
declare -A stashed_conf
while read -r c h p d; do
  on_recovery_host "$h" "md5sum < $(q "$d/postgresql.conf"); md5sum < $(q "$d/pg_hba.conf")"
  stashed_conf[$c]="$OUT"
done < <(recovery_instances)
as_recovery_user "vtstop -a"
run_savr_recovery restore --type incremental --restore-point "$RP" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "incremental restore over the existing cluster"
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "Found stashed cluster configuration files from \`configure restore --use-existing-cluster\`. Restoring them before promotion." \
  "promote restores the stashed files"
expect_output "Successfully promoted the recovery cluster" "promote with a stash succeeds"
while read -r c h p d; do
  on_recovery_host "$h" "md5sum < $(q "$d/postgresql.conf"); md5sum < $(q "$d/pg_hba.conf")"
  if [ "$OUT" = "${stashed_conf[$c]}" ]; then pass "content $c has its stashed postgresql.conf and pg_hba.conf back"
  else fail "content $c does not have its stashed files"; fi
done < <(recovery_instances)
as_recovery_user "vtstart -a"
expect_rc 0 "vtstart starts the cluster promoted with its own files"
catalog_rows "dbid, content, role, preferred_role, mode, status, port, hostname, address, datadir"
OUT="$(sort -k2,2n <<<"$OUT")"
if [ "$OUT" = "$stashed_rows" ]; then pass "the catalog equals the stashed rows"; else fail "the catalog holds: $OUT; stashed: $stashed_rows"; fi
expect_running_as before "the cluster promoted with its own files"
as_recovery_user "vtstop -a"
finish
