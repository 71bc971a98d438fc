#!/usr/bin/env bash
# After a failed backup the next one works with savr alone: a second backup
# while one runs is refused and leaves the first alone; a backup that fails
# on a full repository leaves nothing behind and an incremental based on the
# last good full follows it; a backup whose process is killed outright is
# cleaned up by the next one. No clean-up touches another cluster's engine.
source "$(dirname "$0")/lib.sh"
need_configured

FAST=(--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s)
RUNNING_FILE="$STATE_DIR/savr_backup.running"
savr="$(q "$E2E_SAVR")"

# --- another cluster's backup engine on a segment host (same user)
DECOY="pgbackrest --stanza vtdb-seg0 --config /var/tmp/another-cluster/configs/pgbackrest-seg0.conf backup --type full --backup-label 20200101-000000F"
on_host "${SEGMENT_HOSTS[0]}" "nohup bash -c $(q "exec -a $(q "$DECOY") sleep 1800") >/dev/null 2>&1 & echo \$!"
decoy_pid="$OUT"
stop_decoy() { on_host "${SEGMENT_HOSTS[0]}" "kill $decoy_pid 2>/dev/null"; }

# --- a second backup while one runs is refused at once and leaves it alone
as_user ":
$savr backup --type full ${FAST[*]} >$(q "$FILES/first.out") 2>&1 & first=\$!
for i in \$(seq 1 600); do test -e $(q "$RUNNING_FILE") && break; sleep 0.05; done
$savr backup --type full ${FAST[*]} >$(q "$FILES/second.out") 2>&1; echo \"second=\$? first_pid=\$first\"
test -e $(q "$RUNNING_FILE") && echo running-file-kept
wait \$first; echo first=\$?"
outcome="$OUT"
as_user "cat $(q "$FILES/second.out")"
first_pid="$(sed -n 's/.*first_pid=\([0-9]*\).*/\1/p' <<<"$outcome")"
RC="$(sed -n 's/^second=\([0-9]*\).*/\1/p' <<<"$outcome")"
expect_savr 1 "a backup of this cluster is already running (process $first_pid" \
  "a second backup is refused, naming the running one"
grep -qx running-file-kept <<<"$outcome" && pass "the refused backup leaves the running one's state file" \
  || fail "the running backup's state file is gone after the refusal"
as_user "cat $(q "$FILES/first.out")"
RC="$(sed -n 's/^first=\([0-9]*\)$/\1/p' <<<"$outcome")"
expect_savr 0 "Backup successfully completed" "the running backup completes"
good_full="$(backup_label_in "$OUT")"

# --- a repository that runs full: content 1's repository is a small tmpfs
full_host="$(instance_host 1)"
full_repo="$REPO_DIR/vtseg1"
host_ns="nsenter -t $(cat "/run/vtbed/sshd-$full_host.pid") -m --"
saved_repo="$(mktemp -d /var/tmp/savr-e2e-repo.XXXXXX)"
cp -a "$full_repo/." "$saved_repo/"
used_mib=$(( $(du -sm "$full_repo" | cut -f1) + 1 ))
$host_ns mount -t tmpfs -o "size=${used_mib}m,mode=750" savr-e2e-full "$full_repo" &&
  $host_ns cp -a "$saved_repo/." "$full_repo/" && $host_ns chown vtadmin: "$full_repo"
RC=$?
expect_rc 0 "content 1's repository is a tmpfs of ${used_mib} MiB, nearly full"
unmount_full_repo() {
  $host_ns bash -c "rm -rf $(q "$saved_repo") && mkdir $(q "$saved_repo") && cp -a $(q "$full_repo")/. $(q "$saved_repo")/ &&
    umount $(q "$full_repo") && find $(q "$full_repo") -mindepth 1 -delete && cp -a $(q "$saved_repo")/. $(q "$full_repo")/"
  rm -rf "$saved_repo"
}
trap 'unmount_full_repo; stop_decoy' EXIT

run_savr backup --type full "${FAST[@]}"
expect_savr 1 "error occurred during backup" "a full backup fails on the full repository"
failed_full="$(backup_label_in "$OUT$ERR")"
expect_output "Successfully expired the contents of the backup label $failed_full" \
  "the clean-up removes the failed backup from every stanza"
expect_backup_gone "$failed_full" "after the full repository"

$host_ns mount -o remount,size=1024m "$full_repo"
run_savr backup --type incremental "${FAST[@]}"
expect_savr 0 "Backup successfully completed" "with space again, an incremental backup succeeds"
incremental="$(backup_label_in "$OUT")"
if [[ "$incremental" == "${good_full}_"*I ]]; then pass "the incremental $incremental is based on the last good full"
else fail "the incremental '$incremental' is not based on $good_full"; fi
unmount_full_repo
trap stop_decoy EXIT

# --- savr killed outright during the data phase
as_user ":
$savr backup --type full ${FAST[*]} >$(q "$FILES/killed.out") 2>&1 & pid=\$!
for i in \$(seq 1 600); do test -e $(q "$RUNNING_FILE") && break; sleep 0.05; done
sleep 1; kill -KILL \$pid; wait \$pid; cat $(q "$FILES/killed.out")"
killed="$(backup_label_in "$OUT")"
[ -n "$killed" ] && pass "savr was killed during backup $killed" || fail "no label before the kill"
run_savr backup --type full "${FAST[@]}"
expect_savr 0 "Backup successfully completed" "the next backup succeeds"
expect_output "The backup $killed of process" "the next backup names the killed run"
expect_output "did not finish its clean-up; finishing it before this backup" "and finishes its clean-up first"
expect_backup_gone "$killed" "after the killed run"
expect_no_file "$COORD_HOST" "$RUNNING_FILE" "no running state file is left"

# --- no clean-up touched the other cluster's engine
on_host "${SEGMENT_HOSTS[0]}" "kill -0 $decoy_pid"
expect_rc 0 "another cluster's backup engine on a segment host survived every clean-up"

finish
