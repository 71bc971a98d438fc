#!/usr/bin/env bash
# promote of a stopped recovery cluster beside the primary: refused after a
# failed restore, without a recovery target (nothing changed) and while the
# coordinator runs without Read Replica mode; a cluster that was a read
# replica is moved on to a later restore point and promoted there, once killed
# while the instances promote (vtstop -a on the recovery site then leaves the
# primary alone) and finished by the next run: every instance leaves recovery
# at that restore point and is stopped ("shut down"); vtstart brings up a standalone
# cluster whose catalog lists the recovery layout (mode n, role p, no
# mirrors), every instance holds the primary's rows before the restore point
# and none after, accepts writes and archives nothing into the primary's
# repository; info restore prints the not-in-recovery line. Then the promoted
# cluster is taken as an existing cluster: configure restore
# --use-existing-cluster stashes its files, an incremental restore and a
# promote bring the stashed postgresql.conf and pg_hba.conf back on every
# instance and the catalog equals the stashed rows.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
POLL=(--cluster-start-stop-poll-frequency 1s)
MARKER="$REC_STATE_DIR/read_replica"
STASH="$REC_SAVR_HOME/stash"

fingerprint() { # every instance's configuration files and the catalog copy
  local c h p d all=""
  while read -r c h p d; do
    on_recovery_host "$h" "md5sum $(q "$d/postgresql.conf") $(q "$d/postgresql.auto.conf") $(q "$d/pg_hba.conf"); test -e $(q "$d/recovery.signal") && echo in-recovery"
    all+="$OUT"$'\n'
  done < <(recovery_instances)
  echo "$all"
}
# promote with the Read Replica marker set aside (as if lost): refused with
# the error, nothing changed; the marker is put back
promote_refused_without_marker() { # error description
  local before
  as_recovery_user "mv $(q "$MARKER") $(q "$MARKER.aside")"
  before="$(fingerprint)"
  run_savr_recovery promote "${POLL[@]}"
  expect_savr 1 "$1" "$2"
  if [ "$(fingerprint)" = "$before" ]; then pass "the refused promote changes nothing"; else fail "the refused promote changed files"; fi
  as_recovery_user "mv $(q "$MARKER.aside") $(q "$MARKER")"
}
catalog_rows() { # columns
  as_recovery_user "psql -X -q -At -F ' ' -d postgres -c $(q "SELECT $1 FROM vt_segment_configuration ORDER BY content, role")"
}

restore_point_after_batch e2e_promote_rows early 15 e2e_promote_early
RP_EARLY="$RP"
restore_point_after_batch e2e_promote_rows before 15 e2e_promote
insert_rows_everywhere e2e_promote_rows after 15

configure_recovery

# --- a failed restore leaves the error file: promote refuses and changes nothing
run_savr_recovery restore --type continuous --restore-point 20000101-000000R_none "${FAST[@]}"
expect_rc 1 "a restore to a restore point that does not exist fails"
before="$(fingerprint)"
run_savr_recovery promote "${POLL[@]}"
expect_savr 1 "last restore must be successful" "promote after a failed restore is refused"
if [ "$(fingerprint)" = "$before" ]; then pass "the refused promote changes nothing"; else fail "the refused promote changed files"; fi

restore_recovery_to "$RP_EARLY" "${FAST[@]}"

# --- promote without a recovery target (Read Replica mode on while stopped,
# its marker lost): refused before anything starts
run_savr_recovery read-replica enable
promote_refused_without_marker "the recovery settings of segment -1 name no restore point to promote at" \
  "promote of a stopped cluster whose recovery settings name no target is refused"

# --- a coordinator that runs without Read Replica mode: refused
as_recovery_user "vtstart -a"
expect_rc 0 "the recovery cluster runs (as a read replica)"
promote_refused_without_marker "cannot run promote when the cluster is up. Please make sure the cluster is shut down before running \`promote\`" \
  "promote with the coordinator running and Read Replica mode off is refused"
as_recovery_user "vtstop -a"
run_savr_recovery read-replica disable
expect_savr 0 "Read Replica mode was disabled successfully" "back to a stopped cluster out of Read Replica mode"
# (hot_standby stays on: the instances accept connections before they promote)
run_savr_recovery restore --type continuous --restore-point "$RP" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to $RP"

# --- promote the stopped cluster, killed while the instances promote: the
# started cluster names its own instances (vtstop -a there leaves the
# primary's alone), and the next promote finishes the promotion
repo_before="$(primary_repo_listing)"
# PostgreSQL removes recovery.signal as it ends recovery and writes the new
# timeline only after asking the archive for the newest one: the testbed's
# engine holds those requests, so that vtstop -a stops every instance in
# that window, and the retry must not start them into crash recovery.
HISTORY_HOLD="$REC_STATE_DIR/vtbed-hold-history"
release_history() { as_recovery_user "rm -f $(q "$HISTORY_HOLD")"; }
trap release_history EXIT
as_recovery_user "touch $(q "$HISTORY_HOLD")"
run_savr_recovery_killed_at "Waiting for all segments to leave recovery" promote "${POLL[@]}"
expect_rc 0 "promote of the stopped cluster is killed while the instances promote"
instances=$(recovery_instances | wc -l) in_window=0
for _ in $(seq 300); do
  in_window=0
  while read -r c h p d; do
    on_recovery_host "$h" "test ! -e $(q "$d/recovery.signal")"
    [ "$RC" = 0 ] && in_window=$((in_window + 1))
  done < <(recovery_instances)
  [ "$in_window" = "$instances" ] && break
  sleep 0.2
done
if [ "$in_window" = "$instances" ]; then pass "every instance has removed recovery.signal and waits for the newest timeline"
else fail "only $in_window instance(s) reached the end of recovery"; fi
as_recovery_user "vtstop -a"
expect_rc 0 "vtstop -a on the recovery site"
release_history
trap - EXIT
while read -r c h p d; do
  on_recovery_host "$h" "source $(q "$VTHOME/vantari_path.sh") && pg_controldata $(q "$d") | sed -n 's/^Database cluster state: *//p'"
  if [ "$OUT" = "shut down in recovery" ] || [ "$OUT" = "in archive recovery" ]; then
    pass "content $c was stopped in recovery without its signal file ($OUT)"
  else fail "content $c: control state '$OUT'"; fi
done < <(recovery_instances)
while read -r c h p d; do
  rows_at_primary "$c" "SELECT 1"
  if [ "$RC" = 0 ]; then pass "the primary's content $c still runs"; else fail "the primary's content $c was stopped"; show_last; fi
done < <(primary_instances)
run_savr_recovery promote "${POLL[@]}"
expect_savr 0 "Finishing the promotion at restore point $RP that an earlier run began" "the next promote finishes it"
expect_output "Every segment ended recovery at restore point $RP" "every instance ended recovery at $RP"
expect_output "Successfully promoted the recovery cluster" "promote of the stopped recovery cluster"
expect_output "You can now run vtstart to start the cluster." "promote says how to start"
expect_recovery_stopped_in "shut down" "after promotion every instance is stopped out of recovery"
while read -r c h p d; do
  on_recovery_host "$h" "grep -h 'recovery stopping at restore point' $(q "$d")/log/*.log | tail -n 1"
  if grep -qF "\"$RP\"" <<<"$OUT"; then pass "content $c left recovery at $RP"; else fail "content $c: '$OUT'"; fi
done < <(recovery_instances)
expect_setting_everywhere postgresql.auto.conf recovery_target_action promote "the recovery target action is promote"

as_recovery_user "vtstart -a"
expect_rc 0 "vtstart starts the promoted cluster"
expect_running_as before "the promoted cluster"
expect_promoted_cluster "$repo_before" "the cluster promoted while stopped"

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
