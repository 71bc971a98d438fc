#!/usr/bin/env bash
# verify and the JSON status on the backed-up cluster: info backup --output
# json checked against what the repository holds; verify passes for a fresh
# restore point, and fails naming the content after one segment's archived
# WAL file is moved away, after one stanza's backup is damaged and after a
# restore point's metadata file is moved away (each put back afterwards); a
# verified restore point is then really restored with the right rows, and
# info restore --output json is checked against the restored cluster. The
# recovery layout is laid out empty again at the end for the later scenarios.
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
CATALOG="$REPO_DIR/vtseg-1/savr/restore-points"
expect_json() { # filter expected description  (on the saved document $DOC)
  local got
  got="$(jq -c -r "$1" <<<"$DOC" 2>&1)"
  if [ "$got" = "$2" ]; then pass "$3"; else fail "$3 ($1 gave '$got', expected '$2')"; fi
}
metadata_of() { # restore point name -> its metadata file's text
  as_user "cat $(q "$CATALOG")/*/$(q "$1")"
}
verify_fails_on() { # content check-text description
  run_savr verify --restore-point "$RP_A" --quiet
  if [ "$RC" = 1 ] && grep -qF "cannot be restored on content(s) $1" <<<"$ERR" &&
    grep -qF "  content $1, $2" <<<"$OUT"; then
    pass "$3"
  else
    fail "$3 (expected status 1, content(s) $1 and a '$2' failure)"; show_last
  fi
}

# --- a restore point after fresh writes
restore_point_after_batch e2e_verify_rows v1 10 verify_a
RP_A="$RP"

# --- info backup --output json against the repository
run_savr info backup --output json
DOC="$OUT"
if [ "$RC" = 0 ] && jq -e . >/dev/null 2>&1 <<<"$DOC"; then pass "info backup --output json prints one JSON document"
else fail "info backup --output json"; show_last; fi
if grep -qF -- "-[INFO]:-" <<<"$DOC"; then fail "an INFO line on standard output with --output json"
elif grep -qF -- "-[INFO]:-" <<<"$ERR"; then pass "with --output json the INFO lines go to standard error"
else fail "no INFO line on standard error with --output json"; fi
expect_json .version 1 "the document has its schema version"
as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc"
catalog="$OUT"
expect_json '[.backups[].label] | join(" ")' "$(grep -v / <<<"$catalog" | tr '\n' ' ' | sed 's/ $//')" \
  "the backups are the catalog's labels, in order"
expect_json '[.backups[].restore_points[].name] | join(" ")' "$(grep / <<<"$catalog" | cut -d/ -f2- | tr '\n' ' ' | sed 's/ $//')" \
  "the restore points are the catalog's, in order"
metadata_of "$RP_A"
want="$(jq -c '[.RestorePointMetadata | to_entries[] | {content: (.key | tonumber), wal_file: .value.WALFilename, lsn: .value.RestoreLSN}] | sort_by(.content)' <<<"$OUT")"
expect_json "[.backups[].restore_points[] | select(.name == \"$RP_A\") | .contents[] | {content, wal_file, lsn}]" "$want" \
  "$RP_A shows every content's WAL file and LSN as its metadata file holds them"
for c in -1 0 1 2 3; do
  on_host "$(instance_host "$c")" "$(engine_command "$c") info --output json"
  newest="$(jq -r '.[0].archive[0].max' <<<"$OUT")"
  expect_json ".archive[] | select(.content == $c) | .newest_wal" "$newest" "stanza vtdb-seg$c: the newest archived WAL is the engine's"
  label="$(jq -r '.[0].backup[-1].annotation["savr-label"] // .[0].backup[-1].label' <<<"$OUT")"
  expect_json ".backups[-1].stanzas[] | select(.content == $c) | .status" "ok" "stanza vtdb-seg$c holds the newest backup $label"
done
expect_json '(.newest_restore_point_age_seconds >= 0 and .newest_restore_point_age_seconds < 600)' true \
  "the newest restore point is minutes old"
expect_json '(.newest_backup_age_seconds >= .newest_restore_point_age_seconds)' true \
  "the newest backup is older than the newest restore point"

# --- verify passes
run_savr verify --restore-point "$RP_A"
expect_savr 0 "Restore point verification passed on every segment" "verify passes for $RP_A"
expect_output "$(printf 'Restore point:\t%s' "$RP_A")" "the report names the restore point"
[ "$(grep -c '| passed$' <<<"$OUT")" = 5 ] && pass "every content passed" || { fail "not every content passed"; show_last; }
run_savr verify --output json
DOC="$OUT"
expect_json '[.passed, .restore_point, (.contents | length), ([.contents[].passed] | all)] | join(" ")' "true $RP_A 5 true" \
  "verify --output json: the latest restore point passes on all five contents"

# --- one archived WAL file of segment 1 moved away
metadata_of "$RP_A"
wal="$(jq -r '.RestorePointMetadata["1"].WALFilename' <<<"$OUT")"
wal_dir="$REPO_DIR/vtseg1/archive/vtdb-seg1/15-1/${wal:0:16}"
as_user "mkdir -p $(q "$FILES/aside") && mv $(q "$wal_dir")/$wal-* $(q "$FILES/aside/")"
verify_fails_on 1 "wal: 1 WAL file(s)" "without one archived WAL file of segment 1, verify fails naming content 1"
as_user "mv $(q "$FILES/aside")/$wal-* $(q "$wal_dir/")"

# --- one file of segment 2's newest full backup damaged (an incremental
# backup holds only what changed)
as_user "ls -d $(q "$REPO_DIR/vtseg2/backup/vtdb-seg2")/2*F | tail -n 1"
as_user "find $(q "$OUT/pg_data") -type f -name 'PG_VERSION*' | head -n 1"
damaged="$OUT"
as_user "cp -p $(q "$damaged") $(q "$FILES/aside/damaged") && printf 'damage' >$(q "$damaged")"
verify_fails_on 2 "engine verify:" "with segment 2's backup damaged, verify fails naming content 2"
as_user "cp -p $(q "$FILES/aside/damaged") $(q "$damaged")"

# --- a restore point's metadata file moved away: the chain has a gap
restore_point_after_batch e2e_verify_rows v2 10 verify_b
RP_B="$RP"
as_user "cd $(q "$CATALOG") && ls -d */$(q "$RP_A")"
rp_a_path="$OUT"
as_user "mv $(q "$CATALOG/$rp_a_path") $(q "$FILES/aside/")"
run_savr verify --restore-point "$RP_B" --quiet
if [ "$RC" = 1 ] && grep -qF "cannot be restored on content(s) -1 0 1 2 3" <<<"$ERR" &&
  grep -qF "content 0, metadata: a gap is found in the restore point chain" <<<"$OUT"; then
  pass "without $RP_A's metadata file, verify of $RP_B fails on every content with the chain's gap"
else fail "verify with a metadata file missing"; show_last; fi
as_user "mv $(q "$FILES/aside/$RP_A") $(q "$CATALOG/$rp_a_path")"
run_savr verify --restore-point "$RP_B" --quiet
expect_rc 0 "with everything put back, verify of $RP_B passes again"
run_savr verify --restore-point 20000101-000000R --quiet
expect_savr 1 "restore point 20000101-000000R doesn't exist" "verify of an unknown restore point fails"

# --- the verified restore point really restores
configure_recovery
run_savr_recovery restore --type full --restore-point "$RP_A" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "full restore to the verified $RP_A succeeds"
expect_restored_as v1 "after the restore to the verified restore point"
run_savr_recovery info restore --output json
DOC="$OUT"
expect_json '[.version, .last_restore.restore_point, .last_restore.type, .in_recovery, .promoted, .read_replica] | join(" ")' \
  "1 $RP_A full true false false" "info restore --output json: the last restore, in recovery, not promoted"
expect_json '[.instances[] | select(.state == "shut down in recovery" and .at_restore_point)] | length' 5 \
  "info restore --output json: every instance is stopped at its restore point"
for c in -1 0 1 2 3; do
  on_host "$(instance_host "$c")" "$(engine_command "$c") info --output json"
  expect_json ".instances[] | select(.content == $c) | .latest_archived_wal" "$(jq -r '.[0].archive[0].max' <<<"$OUT")" \
    "content $c: the latest archived WAL is the engine's"
done
expect_json '[.instances[] | .lag_files >= 0] | all' true "every instance has a lag in files"

# --- the recovery layout empty again, as the later scenarios expect it
relay_recovery_layout

finish
