#!/usr/bin/env bash
# A repository that is full when a backup starts: the coordinator's WAL
# archive lies on a small filesystem of its own (a tmpfs over its directory,
# holding a copy of what it held) that is filled up. The backup's data goes
# in, but the coordinator's archive-push fails with "No space left on
# device", so its engine would wait for its WAL file up to the archive
# timeout (hours): savr ends the backup within minutes naming the instance
# and the WAL file (the engine's words are in the server's log), and its
# clean-up leaves nothing of the backup. Once space is freed the archiver catches up and a backup succeeds.
# The archive's directory is put back as it was, with what was archived.
source "$(dirname "$0")/lib.sh"
need_configured

FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
ARCHIVE="$REPO_DIR/vtseg-1/archive"
UNDER="$(mktemp -d /var/tmp/savr-e2e-archive.XXXXXX)"
# How long the failing backup may take: its data, a minute of the archiver's
# retries and the clean-up.
BOUND=240

# The coordinator's archiver: failures and whether its last failure is newer
# than its last success; sets OUT.
archiver() { sql "SELECT failed_count, coalesce(last_failed_time > coalesce(last_archived_time, '-infinity'), false) FROM pg_stat_archiver"; }

# The archive directory as it is underneath the tmpfs, through a bind mount
# made before it (a bind mount does not show mounts made later below it).
teardown() {
  if mountpoint -q "$ARCHIVE"; then
    # Nothing may be on its way into the archive while its files move back.
    for _ in $(seq 120); do
      [ -z "$(find "$COORDINATOR_DATA_DIRECTORY/pg_wal/archive_status" -name '*.ready')" ] && break
      sleep 0.5
    done
    rm -f "$ARCHIVE/filler"
    cp -a "$ARCHIVE/." "$UNDER/archive/" && umount "$ARCHIVE" || echo "FAIL: the archive could not be put back"
  fi
  mountpoint -q "$UNDER/archive" && umount "$UNDER/archive"
  rmdir "$UNDER/archive" "$UNDER" 2>/dev/null
}
trap teardown EXIT

# (private: where mounts propagate, the tmpfs would show through it too)
install -d "$UNDER/archive" && mount --bind "$ARCHIVE" "$UNDER/archive" && mount --make-private "$UNDER/archive" ||
  { echo "FAIL: no bind mount"; exit 1; }
used_kb="$(du -sk "$ARCHIVE" | cut -f1)"
owner="$(stat -c '%u:%g' "$ARCHIVE")"
mount -t tmpfs -o "size=$((used_kb + 8192))k,mode=$(stat -c %a "$ARCHIVE"),uid=${owner%:*},gid=${owner#*:}" tmpfs "$ARCHIVE" &&
  cp -a "$UNDER/archive/." "$ARCHIVE/" || { echo "FAIL: the archive could not be moved onto a small filesystem"; exit 1; }
# full to the last block
dd if=/dev/zero of="$ARCHIVE/filler" bs=64k >/dev/null 2>&1
dd if=/dev/zero of="$ARCHIVE/filler" bs=4k oflag=append conv=notrunc >/dev/null 2>&1
if [ "$(df --output=avail "$ARCHIVE" | tail -n 1 | tr -d ' ')" = 0 ]; then pass "the coordinator's archive is full"
else fail "the coordinator's archive still has room: $(df -h "$ARCHIVE" | tail -n 1)"; fi
archiver
failed_before="${OUT%%|*}"

t0=$(date +%s)
run_savr backup --type full "${FAST[@]}"
elapsed=$(($(date +%s) - t0))
expect_savr 1 "error occurred during backup: backup failed with error: WAL file " "the backup fails"
label="$(backup_label_in "$OUT")"
expect_output "of content -1 (host $COORD_HOST, port $PGPORT) cannot be archived" "the error names the coordinator"
expect_output "the engine's message is in the instance's server log" "the error says where the engine's words are"
expect_output "(repository: posix, path $REPO_DIR)" "the error names the repository"
expect_output "The WAL archiver of content -1 (host $COORD_HOST, port $PGPORT) fails to archive WAL file" \
  "a warning shows the failure while the backup waits"
if [ "$elapsed" -le "$BOUND" ]; then pass "the backup ended in ${elapsed}s (bound ${BOUND}s)"
else fail "the backup took ${elapsed}s, more than ${BOUND}s"; fi
expect_output "Removing backup artifacts for backup label: $label" "the clean-up expires the failed backup"
# (on_host replaces the last run's output: the checks of savr's output come first)
on_host "$COORD_HOST" "grep -qF 'No space left on device' $(q "$COORDINATOR_DATA_DIRECTORY")/log/*"
expect_rc 0 "the coordinator's server log holds the engine's words"
expect_backup_gone "$label" "after the full archive"
archiver
if [ "${OUT%%|*}" -gt "$failed_before" ] && [ "${OUT#*|}" = t ]; then pass "the archiver is still failing"
else fail "the archiver: $OUT (failures before: $failed_before)"; fi

# --- space is freed: the archiver catches up at its next try (woken by a
# reload) and a backup succeeds
rm -f "$ARCHIVE/filler"
sql "SELECT pg_reload_conf()"
for _ in $(seq 120); do
  archiver
  [ "${OUT#*|}" = f ] && break
  sleep 0.5
done
if [ "${OUT#*|}" = f ]; then pass "the archiver archives again once space is freed"
else fail "the archiver still fails after space was freed: $OUT"; fi
run_savr backup --type full "${FAST[@]}"
expect_savr 0 "Backup successfully completed" "a backup after space is freed succeeds"
expect_no_output "cannot be archived" "no archiving failure is reported"
on_host "$COORD_HOST" "test -d $(q "$SAVR_HOME/locks")"
expect_rc 0 "the engine takes its locks in the cluster's own directory"

finish
