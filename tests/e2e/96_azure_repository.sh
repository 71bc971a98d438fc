#!/usr/bin/env bash
# A short cycle on an Azure repository (the testbed's Azure blob server over
# TLS), on a cluster pair of its own beside the run's posix one: configure
# backup, a full backup, a restore point, configure restore, a full restore
# to the restore point with the rows checked on every recovery instance, a
# second full backup, and expire restore-points of the first, checked
# against the container through the engine.
# The account key shows in no log, state or other-readable file.
#
# With the S3 cycle it runs only with E2E_OBJECT_STORE=1.
set -uo pipefail
E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
source "$E2E_DIR/lib.sh"
object_store_scenario "Azure cycle"

# --- the cluster pair and the Azure server, on this run's ports: the pair at
# BASE+20.. and the store at BASE+98
AZ_CLUSTER="${CLUSTER}az" AZ_RECOVERY="${CLUSTER}azr" AZ_SERVER="${CLUSTER}az"
teardown() {
  [ "${E2E_KEEP:-0}" = 1 ] && return
  "$VTBED" destroy "$AZ_CLUSTER" >/dev/null 2>&1
  "$VTBED" destroy "$AZ_RECOVERY" >/dev/null 2>&1
  "$VTBED" azure destroy "$AZ_SERVER" >/dev/null 2>&1
}
trap teardown EXIT
teardown
"$VTBED" azure start "$AZ_SERVER" --port $((BASE + 98)) >/dev/null || { echo "FAIL: the Azure server did not start"; exit 1; }
eval "$("$VTBED" azure env "$AZ_SERVER")"
"$VTBED" create "$AZ_CLUSTER" --hosts 2 --per-host 2 --coordinator-port $((BASE + 20)) --port-base $((BASE + 30)) >/dev/null &&
  "$VTBED" layout "$AZ_RECOVERY" --hosts 2 --per-host 2 --coordinator-port $((BASE + 40)) --port-base $((BASE + 45)) \
    --repo-config "$VTBED_AZURE_REPO_CONFIG" >/dev/null || { echo "FAIL: the Azure cluster pair could not be made"; exit 1; }
E2E_ENV="$("$VTBED" env "$AZ_CLUSTER")" E2E_RECOVERY_ENV="$("$VTBED" env "$AZ_RECOVERY")"
E2E_SPARE_PORT_BASE=$((BASE + 90))
source "$E2E_DIR/lib.sh"

KEY="$(sed -n 's/^azure_key: *//p' "$VTBED_AZURE_REPO_CONFIG")"
q() { printf '%q' "$1"; }

run_savr configure backup --config-file "$VTBED_AZURE_REPO_CONFIG"
expect_savr 0 "Successfully finished configuration steps for backup" "configure backup on Azure"
insert_rows_everywhere e2e_az_rows a 10
run_savr backup --type full --check-state-frequency 1s --create-restore-point-lockfile-frequency 1s
expect_savr 0 "Backup successfully completed" "full backup on Azure"
F1="$(backup_label_in "$OUT")"
restore_point_after_batch e2e_az_rows b 10 az_b
RP_B="$RP"

configure_recovery
run_savr_recovery restore --type full --restore-point "$RP_B" --check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s
expect_savr 0 "Database cluster restore is successfully completed" "full restore from Azure to $RP_B"
expect_restored_as b "full restore from Azure"

# The newest backup's restore points are never expired: a second backup makes
# F1 an older one.
run_savr backup --type full --check-state-frequency 1s --create-restore-point-lockfile-frequency 1s
expect_savr 0 "Backup successfully completed" "second full backup on Azure"
as_user "printf 'y\n' | $(q "$E2E_SAVR") expire restore-points --backup-label $(q "$F1") --force"
expect_savr 0 "Successfully expired the restore points" "expire restore-points of $F1"
on_host "$(instance_host -1)" "$(engine_command -1) repo-ls --recurse savr/restore-points"
if [ "$RC" = 0 ] && ! grep -qxF "$F1/$RP_B" <<<"$OUT" && [ "$(grep -c "^$F1/" <<<"$OUT")" = 1 ]; then
  pass "the container holds $F1's implicit restore point and no longer $RP_B"
else fail "the container's catalog after the expiry: $(tr '\n' ' ' <<<"$OUT")"; fi

for home in "$SAVR_HOME" "$REC_SAVR_HOME"; do
  OUT="$(grep -rlF -- "$KEY" "$home/logs" "$home/state" 2>/dev/null; find "$home" -type f -perm -o=r -exec grep -lF -- "$KEY" {} + 2>/dev/null)"
  if [ -z "$OUT" ]; then pass "no log, state or other-readable file of $home holds the account key"
  else fail "files holding the account key: $OUT"; fi
done
finish
