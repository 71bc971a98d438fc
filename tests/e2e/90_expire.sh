#!/usr/bin/env bash
# expire backup and expire restore-points on a catalog built here: a full
# backup F1 with restore points R1 < R2 < R3 (R2's suffix has a blank, a quote
# and a dollar sign), its incremental backup I1 (its own restore point, then
# R5) and a full backup F2 (its own, then R7), with writes between them. Refusals change nothing; the recovery
# cluster is brought to R5; the oldest backup set (made before F1: by the earlier
# scenarios or need_backup) is expired while a SIGINT arrives; F1's restore points before R5
# go; a continuous restore to R7 still brings back the primary's rows. With
# the primary down, expire runs through the recovery cluster, and from a home
# without a stored recovery configuration it is refused. After every run the
# repository is compared with what should be left: each stanza's backups,
# the catalog, and each stanza's WAL log directories (on the testbed all
# restore points lie in one log directory, so no WAL is due to go).
source "$(dirname "$0")/lib.sh"
need_backup

FAST=(--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s)
BACKUP_FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
TABLES=(e2e_expire_rows)
CONTENTS=(-1 0 1 2 3)

# The repository as the checks compare it: every stanza's backups and WAL
# log directories, and the restore point catalog (LABEL and LABEL/NAME lines).
repository_state() {
  local c state=""
  for c in "${CONTENTS[@]}"; do
    as_user "$(engine_command "$c") repo-ls backup/vtdb-seg$c --filter F --sort asc"
    state+="backups $c: $(tr '\n' ' ' <<<"$OUT")"$'\n'
    as_user "$(engine_command "$c") repo-ls archive/vtdb-seg$c/12-1 --sort asc"
    state+="wal $c: $(tr '\n' ' ' <<<"$OUT")"$'\n'
  done
  restore_point_catalog
  state+="$OUT"
  echo "$state"
}
catalog() { restore_point_catalog; echo "$OUT"; }
expect_unchanged() { # description
  local now
  now="$(repository_state)"
  if [ "$now" = "$STATE" ]; then pass "$1"; else fail "$1"; diff <(echo "$STATE") <(echo "$now") | sed 's/^/  /'; fi
}
# savr as the primary's administrator with the text on standard input.
savr_typing() { # input arguments...
  local input="$1" args="" a
  shift
  for a in "$@"; do args+=" $(q "$a")"; done
  as_user "printf %s $(q "$input") | $(q "$E2E_SAVR")$args"
}
backup() { # type; sets LABEL
  run_savr backup --type "$1" "${BACKUP_FAST[@]}"
  expect_savr 0 "Backup successfully completed" "$1 backup"
  LABEL="$(backup_label_in "$OUT")"
  last_restore_point
  RP="$LAST"
}
# Writes a batch on every primary instance, then makes a restore point; sets RP.
batch_and_restore_point() { # batch suffix
  insert_rows_everywhere e2e_expire_rows "$1" 10
  run_savr create-restore-point --suffix "$2"
  expect_savr 0 "Consistent restore point was successfully created" "restore point after batch $1"
  last_restore_point
  RP="$LAST"
}

# --- the catalog: the backups made before (at least one full), then F1, I1 and F2
OLDEST="$(catalog | grep -v / | head -n 1)"
if [[ "$OLDEST" =~ ^[0-9]{8}-[0-9]{6}F$ ]]; then pass "the catalog begins with the full backup $OLDEST"
else fail "no full backup begins the catalog ('$OLDEST')"; finish; fi
insert_rows_everywhere e2e_expire_rows f1 10
backup full; F1="$LABEL" R1="$RP"
batch_and_restore_point r2 "e2e x'\$y"; R2="$RP"
batch_and_restore_point r3 e2e_r3; R3="$RP"
backup incremental; I1="$LABEL"
batch_and_restore_point r5 e2e_r5; R5="$RP"
snapshot_primary r5 "${TABLES[@]}"
backup full; F2="$LABEL"
batch_and_restore_point r7 e2e_r7; R7="$RP"
snapshot_primary r7 "${TABLES[@]}"
insert_rows_everywhere e2e_expire_rows after 10
expect_equal "$(catalog | grep -cF "$F1/")" 3 "F1 has three restore points"
expect_equal "$(catalog | grep -F "$F1/" | grep -cF "$R2")" 1 "the restore point with the blank, quote and dollar is in F1"
STATE="$(repository_state)"
for c in "${CONTENTS[@]}"; do
  if grep -qE "^wal $c: [0-9A-F]{16} " <<<"$STATE"; then pass "stanza vtdb-seg$c lists its WAL log directories"
  else fail "no WAL log directory listed for stanza vtdb-seg$c"; fi
done

# --- refusals, none of which removes anything
run_savr expire backup --backup-label "$F1" --dr-restore-point "$R3"
expect_savr 1 "The specified DR restore point precedes the last restore point that needs to be expired" \
  "expiring F1 and I1 with a DR restore point before R5 is refused"
run_savr expire restore-points --backup-label "$F1" --dr-restore-point "$R1"
expect_savr 1 "Implicitly created restore point for the backup cannot be expired." "the implicit restore point as DR restore point is refused"
run_savr expire backup --backup-label "$F1" --dr-restore-point "$R3" --force
expect_savr 2 "" "--dr-restore-point with --force is a command-line error"
savr_typing $'n\n' expire backup --backup-label "$OLDEST" --force
expect_savr 1 "user aborted the operation" "the prompt answered n aborts"
expect_output "Do you want to run expire without validating the effect on the DR cluster (y/n)? " "the prompt is shown"
expect_output "Aborting the expire operation..." "the abort is announced"
run_savr expire backup --backup-label "$OLDEST" --force
expect_savr 1 "error occurred while expiring backup: unable to read the answer: end of input" "no answer at all fails"
savr_typing $'yes\n Y \n' expire restore-points --backup-label "$F2" --force
expect_equal "$(grep -o 'Do you want to run expire' <<<"$OUT" | wc -l)" 2 "the answer yes makes the prompt repeat"
expect_savr 1 "Expiry of restore points belonging to the latest backup is not allowed. Create a new backup first to delete these restore points." \
  "after Y the newest backup's restore points are still protected"
expect_output "Proceeding with the expire operation..." "Y with blanks is accepted"
expect_unchanged "the refusals leave the repository as it was"

# --- the recovery cluster at R5
need_recovery_configured
restore_recovery_to "$R5" "${FAST[@]}"
expect_restored_as r5 "at R5"

# --- the oldest backup set goes, with a SIGINT in the middle of the run
savr="$(q "$E2E_SAVR")"
as_user ":
$savr expire backup --backup-label $(q "$OLDEST") --dr-restore-point $(q "$R5") >$(q "$FILES/expire.out") 2>&1 & pid=\$!
for i in \$(seq 600); do pgrep -P \$pid >/dev/null && break; sleep 0.01; done
kill -0 \$pid 2>/dev/null && echo 'signalled while running'
kill -INT \$pid
wait \$pid; rc=\$?; cat $(q "$FILES/expire.out"); exit \$rc"
expect_savr 0 "Backup expire completed" "expire backup of $OLDEST with DR restore point R5 succeeds through a SIGINT"
expect_output "signalled while running" "the SIGINT reached savr while it ran"
expect_no_output "interrupted" "the interrupt is ignored"
want="$(grep -v "^backups \|^$OLDEST" <<<"$STATE")"
now="$(repository_state)"
expect_equal "$(grep -v '^backups ' <<<"$now")" "$want" "only the catalog directories of the expired set are gone, every WAL log directory stays"
for c in "${CONTENTS[@]}"; do
  line="$(grep "^backups $c: " <<<"$now")"
  kept=""
  for label in $(grep "^backups $c: " <<<"$STATE" | cut -d: -f2-); do [[ "$label" == "$OLDEST"* ]] || kept+="$label "; done
  if [ "$line" = "backups $c: $kept" ] && [[ "$kept" == *"$F1 $I1 $F2 "* ]]; then pass "stanza vtdb-seg$c lost exactly the expired set"
  else fail "stanza vtdb-seg$c holds '$line', expected '$kept'"; fi
  as_user "$(engine_command "$c") info --output=json"
  if [ "$RC" = 0 ] && ! grep -qF "\"$OLDEST" <<<"$OUT" && grep -qF "\"$F1\"" <<<"$OUT" && grep -qF "\"$F2\"" <<<"$OUT"; then
    pass "the engine's catalog of vtdb-seg$c no longer knows the expired set and still knows F1 and F2"
  else fail "the engine's catalog of vtdb-seg$c"; show_last; fi
done
STATE="$now"

# --- F1's restore points before R5 go (R2 and R3), I1's stay
run_savr expire restore-points --backup-label "$F1" --dr-restore-point "$R5"
expect_savr 0 "Successfully expired the restore points" "expire restore-points of F1 up to R5"
now="$(repository_state)"
want="$(grep -vxF -e "$F1/$R2" -e "$F1/$R3" <<<"$STATE")"
expect_equal "$now" "$want" "exactly R2 and R3 are removed; backups and WAL log directories stay"
run_savr expire restore-points --backup-label "$F1" --dr-restore-point "$R5"
expect_savr 0 "Did not find any restore points to expire" "a second run finds nothing"
STATE="$now"

# --- the recovery cluster replays on to R7
run_savr_recovery restore --type continuous --restore-point "$R7" "${FAST[@]}"
expect_savr 0 "Database cluster restore is successfully completed" "continuous restore to R7 after the expiries"
expect_restored_as r7 "at R7"

# --- the primary down: through the recovery cluster, refused without its configuration
as_user "vtstop -a -M fast"
expect_rc 0 "the primary cluster is stopped"
run_savr expire restore-points --backup-label "$I1" --dr-restore-point "$R7"
expect_savr 1 "Cannot run expire when the Primary Cluster is not up or the Recovery Cluster has not been configured" \
  "without a stored recovery configuration expire is refused"
expect_unchanged "the refusal removes nothing"
run_savr_recovery expire restore-points --backup-label "$I1" --dr-restore-point "$R7"
expect_savr 0 "Successfully expired the restore points" "expire restore-points runs through the recovery cluster"
expect_output "running expire through the Recovery Cluster" "it says it works through the recovery cluster"
expect_equal "$(repository_state)" "$(grep -vxF "$I1/$R5" <<<"$STATE")" "I1's restore point R5 is removed, nothing else"
as_user "vtstart -a"
expect_rc 0 "the primary cluster is started again"

finish
