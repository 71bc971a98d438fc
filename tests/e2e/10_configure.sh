#!/usr/bin/env bash
# configure backup and configure validate on the fresh primary cluster: bad
# repository configuration files change nothing anywhere, a good one
# configures every instance, and a second fresh run is refused.
source "$(dirname "$0")/lib.sh"

ALL_HOSTS=("$COORD_HOST" "${SEGMENT_HOSTS[@]}")

nothing_written() { # description
  local h
  for h in "${ALL_HOSTS[@]}"; do expect_empty_dir "$h" "$CONFIG_DIR" "$1: configuration directory on $h stays empty"; done
  expect_empty_dir "$COORD_HOST" "$REPO_DIR" "$1: repository stays empty"
  sql "SHOW archive_mode"
  if [ "$OUT" = off ]; then pass "$1: archiving stays off"; else fail "$1: archive_mode is $OUT"; fi
}

# --- refused before any work
run_savr configure backup
expect_rc 2 "configure backup without --config-file or --reconfigure is a command-line error"

write_user_file "$FILES/no-type.yml" "path: $REPO_DIR
"
run_savr configure backup --config-file "$FILES/no-type.yml"
expect_savr 1 "error occurred while configuring for backup: unable to generate config files: unable to construct pgbackrest config for segment: unable to add options to the config file for content -1: missing config option: repo1-type" \
  "a repository configuration file without type fails with the missing option"
nothing_written "missing type"

write_user_file "$FILES/relative.yml" "type: posix
path: repo
"
run_savr configure backup --config-file "$FILES/relative.yml"
expect_savr 1 "unable to add options to the config file for content -1: option 'repo1-path' is not an absolute path: repo/vtseg-1" \
  "a relative repository path fails with the absolute-path message"
nothing_written "relative path"

posix_repo_config "$FILES/repo.yml"
run_savr configure backup --reconfigure "$FILES/repo.yml"
expect_savr 1 "directory $CONFIG_DIR is empty." "--reconfigure on an unconfigured cluster is refused"
expect_output "Run configure backup with '--config-file' option to configure the cluster for backup" \
  "the refusal says how to configure"
nothing_written "reconfigure before configure"

# --- the real configuration
sql "SELECT pg_switch_wal()"  # WAL from before the switch must never be archived
run_savr configure backup --config-file "$FILES/repo.yml"
expect_savr 0 "Successfully finished configuration steps for backup" "configure backup succeeds"
expect_output "Successfully created stanzas for the VTDB primary cluster" "stanzas are created"
expect_output "Successfully configured VTDB GUCs and enabled WAL archiving" "WAL archiving is enabled"

for content in -1 0 1 2 3; do
  host="$COORD_HOST"
  [ "$content" -ge 0 ] && host="${SEGMENT_HOSTS[$((content / 2))]}"
  conf="$CONFIG_DIR/pgbackrest-seg$content.conf"
  expect_file_contains "$host" "$conf" "[vtdb-seg$content]" "content $content has its stanza section on $host"
  expect_file_contains "$host" "$conf" "repo1-path=$REPO_DIR/vtseg$content" "content $content has its own repository directory"
  expect_file_contains "$host" "$conf" "lock-path=$SAVR_HOME/locks" "content $content's engine locks are the cluster's own"
  expect_file_mode "$host" "$conf" 600 "content $content's configuration file is readable by its owner only"
  on_host "$COORD_HOST" "test -d $(q "$REPO_DIR/vtseg$content/backup/vtdb-seg$content")"
  expect_rc 0 "the stanza of content $content exists in the repository"
done

sql "SHOW archive_mode"
[ "$OUT" = on ] && pass "archive_mode is on" || fail "archive_mode is '$OUT'"
sql "SHOW archive_command"
expect_output "pgbackrest --stanza=vtdb-seg-1 --config=$CONFIG_DIR/pgbackrest-seg-1.conf archive-push %p" \
  "the coordinator archives to its own stanza"
expect_empty_dir "$COORD_HOST" "$STATE_DIR" "the state directory is empty"

# --- validation and the guards of a configured cluster
run_savr configure validate
expect_savr 0 "Successfully validated the configurations and connection to the repository" "configure validate succeeds"

run_savr configure backup --config-file "$FILES/repo.yml"
expect_savr 1 "directory $CONFIG_DIR isn't empty." "a second configure backup is refused"
expect_output "Run configure backup with '--reconfigure' option to update the existing SAVR configuration files" \
  "the refusal names --reconfigure"

write_user_file "$FILES/moved.yml" "type: posix
path: $REPO_DIR-elsewhere
"
run_savr configure backup --reconfigure "$FILES/moved.yml"
expect_savr 1 "repository path and repository type provided in the config file should be same as the existing one." \
  "reconfiguring to another repository path is refused"
expect_file_contains "$COORD_HOST" "$CONFIG_DIR/pgbackrest-seg-1.conf" "repo1-path=$REPO_DIR/vtseg-1" \
  "the refused reconfiguration left the files alone"

posix_repo_config "$FILES/retention.yml" "repo-retention-full: 3
"
run_savr configure backup --reconfigure "$FILES/retention.yml"
expect_savr 0 "Successfully finished configuration steps for backup" "reconfiguring the retention succeeds"
expect_file_contains "${SEGMENT_HOSTS[1]}" "$CONFIG_DIR/pgbackrest-seg3.conf" "repo1-retention-full=3" \
  "the new option reached every host"

finish
