#!/usr/bin/env bash
# A short cycle on an encrypted S3 repository (the testbed's S3 server over
# TLS), on a cluster pair of its own beside the run's posix one, the store at
# BASE+97 (object_store_short_cycle in lib.sh). The repository is encrypted
# by the engine and not compressed, so that only the encryption hides the
# data: a known string written into a table is in no file of the store,
# while the plain restore point catalog is. The secret and the passphrase
# show in no log, state or other-readable file and on no command line;
# reconfiguring the repository as a plain one is refused, and a recovery
# cluster configured with a wrong passphrase fails its restore with the
# engine's words. The whole cycle with the store's failures is
# 95_s3_repository.sh (with E2E_OBJECT_STORE=1).
set -uo pipefail
E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
source "$E2E_DIR/lib.sh"
object_store_scenario "short S3 cycle"
object_store_pair s3 s3c $((BASE + 97))

PLAIN_CONFIG="$STORE_REPO_CONFIG"
ENCRYPTED_CONFIG="$FILES/s3-encrypted.yml"
PASSPHRASE="e2e-pass-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
as_user "umask 077; { cat $(q "$PLAIN_CONFIG"); printf 'compress-type: none\nrepo-cipher-type: aes-256-cbc\nrepo-cipher-pass: %s\n' $(q "$PASSPHRASE"); } >$(q "$ENCRYPTED_CONFIG")"
# shellcheck disable=SC2034 # REC_REPO_CONFIG is read by configure_recovery
STORE_REPO_CONFIG="$ENCRYPTED_CONFIG" REC_REPO_CONFIG="$ENCRYPTED_CONFIG"
object_store_short_cycle "S3" s3_key_secret repo-cipher-pass

# --- every instance's engine configuration on both clusters encrypts
for home in "$SAVR_HOME" "$REC_SAVR_HOME"; do
  for c in -1 3; do
    expect_file_contains "$(instance_host "$c")" "$home/configs/pgbackrest-seg$c.conf" "repo1-cipher-type=aes-256-cbc" "content $c's engine configuration in $home names the cipher"
    expect_file_mode "$(instance_host "$c")" "$home/configs/pgbackrest-seg$c.conf" 600 "content $c's engine configuration in $home is 0600"
  done
done

# --- the store holds no plain data: a known string written after the cycle
# reaches the store's WAL archive with the next restore point
CANARY="e2e-canary-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
insert_rows_everywhere e2e_store_canary "$CANARY" 50
run_savr create-restore-point --suffix canary
expect_savr 0 "Consistent restore point was successfully created" "restore point after the known string"
as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"
CANARY_RP="$OUT"
OUT="$(find "$VTBED_S3_DATA" -type f | wc -l)"
if [ "$OUT" -gt 100 ]; then pass "the store holds the repository's $OUT files"; else fail "the store holds only $OUT files"; fi
OUT="$(grep -rlF -- "$CANARY" "$VTBED_S3_DATA")"
if [ -z "$OUT" ]; then pass "no file of the store holds the known string"; else fail "files of the store holding the known string: $OUT"; fi
OUT="$(grep -rlF -e '[backup:current]' -e '[db:history]' "$VTBED_S3_DATA")"
if [ -z "$OUT" ]; then pass "no file of the store holds the engine's plain catalogue"; else fail "plain engine catalogue files in the store: $OUT"; fi
OUT="$(grep -rlF -- "\"$CANARY_RP\"" "$VTBED_S3_DATA")"
if [ -n "$OUT" ]; then pass "the restore point catalog is stored plain (and found by the same search)"
else fail "the restore point $CANARY_RP is in no file of the store"; fi

# --- the repository stays encrypted
run_savr configure backup --reconfigure "$PLAIN_CONFIG"
expect_savr 1 "repository encryption should be same as the existing one: the existing repository is encrypted" "reconfiguring the encrypted repository as a plain one is refused"
expect_file_contains "$COORD_HOST" "$CONFIG_DIR/pgbackrest-seg-1.conf" "repo1-cipher-type=aes-256-cbc" "and the engine configuration still encrypts"

# --- a recovery cluster with a wrong passphrase cannot read the repository
WRONG_CONFIG="$FILES/s3-wrong-pass.yml"
as_user "umask 077; sed 's/^repo-cipher-pass: .*/repo-cipher-pass: e2e-not-the-passphrase/' $(q "$ENCRYPTED_CONFIG") >$(q "$WRONG_CONFIG")"
run_savr_recovery configure restore --config-file "$WRONG_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore with a wrong passphrase"
run_savr_recovery restore --type incremental --restore-point "$CANARY_RP" --check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s
# (what the wrong key makes of the engine's catalogue fails as a CryptoError
# or, when its padding happens to pass, a FormatError)
expect_savr 1 "unable to load info file '/repo/vtseg-1/backup/vtdb-seg-1/backup.info'" "a restore with a wrong passphrase fails with the engine's message"
expect_no_output "e2e-not-the-passphrase" "and does not show the passphrase"
expect_no_output "$PASSPHRASE" "nor the right one"
finish
