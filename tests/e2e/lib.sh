# shellcheck shell=bash disable=SC2034 # variables set here are read by the scripts that source this file
# Helpers of the end-to-end scenarios; sourced by every tests/e2e/NN_*.sh.
# run.sh exports E2E_ENV (the cluster's environment as export lines),
# E2E_RECOVERY_ENV (the same for the recovery layout), E2E_WORK (scratch
# directory owned by the cluster user, holding the savr binary and the
# scenarios' files in files/), E2E_SPARE_PORT_BASE (ports of this run free for
# throw-away servers), VTBED, CLUSTER and RECOVERY_CLUSTER.
set -uo pipefail

: "${E2E_ENV:?run the scenarios through tests/e2e/run.sh}"
E2E_USER=vtadmin
E2E_SAVR="$E2E_WORK/savr"
E2E_FAILURES=0
# The outcome of the last run_savr / as_user.
OUT="" ERR="" RC=0

# The cluster's values (SAVR_HOME, PGPORT, COORDINATOR_DATA_DIRECTORY, ...) in
# this shell too, for the scenarios' own checks.
eval "$(grep -v '^source ' <<<"$E2E_ENV")"
COORD_HOST="$PGHOST"
CONFIG_DIR="$SAVR_HOME/configs"
STATE_DIR="$SAVR_HOME/state"
FILES="$E2E_WORK/files"
# The testbed's posix repository and its repository configuration file.
REPO_CONFIG="$VTBED_REPO_CONFIG"
REPO_DIR="$(sed -n 's/^path: *//p' "$REPO_CONFIG")"
# The segment hosts of the testbed cluster (two instances each).
SEGMENT_HOSTS=(127.0.0.2 127.0.0.3)

# A word quoted for a shell: for the texts as_user and on_host run.
q() { printf '%q' "$1"; }

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  E2E_FAILURES=$((E2E_FAILURES + 1))
}
# Ends the scenario: status 1 when any check failed.
finish() {
  if [ "$E2E_FAILURES" -gt 0 ]; then
    echo "$E2E_FAILURES check(s) failed"
    exit 1
  fi
  exit 0
}

# The opening of a scenario on an object store of its own (94, 95, 96):
# sets BASE, the run's base port (its spare ports start at BASE+80), from
# which the scenario's cluster pair and store take theirs. A long scenario
# runs only with E2E_OBJECT_STORE=1.
object_store_scenario() { # cycle-name [long]
  if [ "${2:-}" = long ] && [ "${E2E_OBJECT_STORE:-0}" != 1 ]; then
    echo "SKIP: the $1 runs with E2E_OBJECT_STORE=1"
    exit 0
  fi
  BASE=$((E2E_SPARE_PORT_BASE - 80))
}

# Starts the scenario's object store (the testbed's s3 or azure server) on
# the port given and makes its cluster pair beside the run's posix one, the
# pair at BASE+20..; both are removed at exit (unless E2E_KEEP=1). Sets
# STORE_NAME, STORE_PORT and STORE_REPO_CONFIG (the store's repository
# configuration file) and sources this file again for the pair.
object_store_pair() { # kind(s3|azure) name-suffix port
  STORE_KIND="$1" STORE_NAME="${CLUSTER}$2" STORE_PORT="$3"
  PAIR_CLUSTER="${CLUSTER}$2" PAIR_RECOVERY="${CLUSTER}$2r"
  trap object_store_teardown EXIT
  object_store_teardown
  "$VTBED" "$STORE_KIND" start "$STORE_NAME" --port "$STORE_PORT" >/dev/null ||
    { echo "FAIL: the $STORE_KIND server did not start"; exit 1; }
  eval "$("$VTBED" "$STORE_KIND" env "$STORE_NAME")"
  local config="VTBED_${STORE_KIND^^}_REPO_CONFIG"
  STORE_REPO_CONFIG="${!config}"
  "$VTBED" create "$PAIR_CLUSTER" --hosts 2 --per-host 2 --coordinator-port $((BASE + 20)) --port-base $((BASE + 30)) >/dev/null &&
    "$VTBED" layout "$PAIR_RECOVERY" --hosts 2 --per-host 2 --coordinator-port $((BASE + 40)) --port-base $((BASE + 45)) \
      --repo-config "$STORE_REPO_CONFIG" >/dev/null || { echo "FAIL: the $STORE_KIND cluster pair could not be made"; exit 1; }
  E2E_ENV="$("$VTBED" env "$PAIR_CLUSTER")" E2E_RECOVERY_ENV="$("$VTBED" env "$PAIR_RECOVERY")"
  E2E_SPARE_PORT_BASE=$((BASE + 90))
  # read again for the pair's values (shellcheck: not followed, it is this file)
  # shellcheck source=/dev/null
  source "$E2E_DIR/lib.sh"
}
object_store_teardown() {
  [ "${E2E_KEEP:-0}" = 1 ] && return
  "$VTBED" destroy "$PAIR_CLUSTER" >/dev/null 2>&1
  "$VTBED" destroy "$PAIR_RECOVERY" >/dev/null 2>&1
  "$VTBED" "$STORE_KIND" destroy "$STORE_NAME" >/dev/null 2>&1
}

# Samples the command lines of every process while the text runs; fails the
# check when one holds any of the SECRETS.
run_sampling_ps() { # description runner command...
  local description="$1" runner="$2" seen="$FILES/ps-seen" patterns=() secret
  shift 2
  for secret in "${SECRETS[@]}"; do patterns+=(-e "$secret"); done
  rm -f "$seen"
  ( while :; do ps -eo args= | grep -F "${patterns[@]}" | grep -v grep >>"$seen"; sleep 0.2; done ) &
  local sampler=$!
  "$runner" "$@"
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null
  if [ -s "$seen" ]; then fail "$description: a command line held a secret: $(head -n 1 "$seen")"
  else pass "$description: no command line held a secret"; fi
}

# The short cycle on the store of object_store_pair: configure backup, a full
# backup, a restore point, configure restore, a full restore to the restore
# point with the rows checked on every recovery instance, a second full
# backup, and expire restore-points of the first, checked against the store
# through the engine. The credentials (the repository configuration's keys
# named) show in no log, state or other-readable file, nor on the command
# lines sampled during the first backup and the restore. Sets SECRETS (the
# credentials).
object_store_short_cycle() { # store-description credential-key...
  local store="$1" credential key rp first home
  SECRETS=()
  for key in "${@:2}"; do SECRETS+=("$(sed -n "s/^$key: *//p" "$STORE_REPO_CONFIG")"); done
  run_savr configure backup --config-file "$STORE_REPO_CONFIG"
  expect_savr 0 "Successfully finished configuration steps for backup" "configure backup on $store"
  insert_rows_everywhere e2e_store_rows a 10
  run_sampling_ps "during the full backup on $store" run_savr backup --type full --check-state-frequency 1s --create-restore-point-lockfile-frequency 1s
  expect_savr 0 "Backup successfully completed" "full backup on $store"
  first="$(backup_label_in "$OUT")"
  restore_point_after_batch e2e_store_rows b 10 store_b
  rp="$RP"

  configure_recovery
  run_sampling_ps "during the full restore from $store" run_savr_recovery restore --type full --restore-point "$rp" --check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s
  expect_savr 0 "Database cluster restore is successfully completed" "full restore from $store to $rp"
  expect_restored_as b "full restore from $store"

  # The newest backup's restore points are never expired: a second backup
  # makes the first an older one.
  run_savr backup --type full --check-state-frequency 1s --create-restore-point-lockfile-frequency 1s
  expect_savr 0 "Backup successfully completed" "second full backup on $store"
  as_user "printf 'y\n' | $(q "$E2E_SAVR") expire restore-points --backup-label $(q "$first") --force"
  expect_savr 0 "Successfully expired the restore points" "expire restore-points of $first"
  on_host "$(instance_host -1)" "$(engine_command -1) repo-ls --recurse savr/restore-points"
  if [ "$RC" = 0 ] && ! grep -qxF "$first/$rp" <<<"$OUT" && [ "$(grep -c "^$first/" <<<"$OUT")" = 1 ]; then
    pass "$store holds $first's implicit restore point and no longer $rp"
  else fail "$store's catalog after the expiry: $(tr '\n' ' ' <<<"$OUT")"; fi

  for home in "$SAVR_HOME" "$REC_SAVR_HOME"; do
    for credential in "${SECRETS[@]}"; do
      OUT="$(grep -rlF -- "$credential" "$home/logs" "$home/state" 2>/dev/null; find "$home" -type f -perm -o=r -exec grep -lF -- "$credential" {} + 2>/dev/null)"
      if [ -z "$OUT" ]; then pass "no log, state or other-readable file of $home holds a credential"
      else fail "files holding a credential: $OUT"; fi
    done
  done
}

# Runs a bash text as the cluster user with the cluster's environment;
# sets OUT, ERR and RC.
as_user() { as_user_in "$E2E_ENV" "$1"; }
as_user_in() { # environment text
  local out err
  out="$(mktemp)" err="$(mktemp)"
  # "cd ~" on a line of its own: joined with && it would pull a trailing "&"
  # job into a subshell, and $! would name the subshell.
  runuser -u "$E2E_USER" -- bash -c "$1"$'\n'"cd ~ || exit 1"$'\n'"$2" >"$out" 2>"$err" </dev/null
  RC=$?
  OUT="$(cat "$out")" ERR="$(cat "$err")"
  rm -f "$out" "$err"
}

# Runs savr with the arguments as the cluster user; sets OUT, ERR and RC.
run_savr() { run_savr_as as_user "$@"; }
run_savr_as() { # runner arguments...
  local runner="$1" args="" a
  shift
  for a in "$@"; do args+=" $(q "$a")"; done
  "$runner" "$(q "$E2E_SAVR")$args"
}

# Runs a bash text as the cluster user on a host (the coordinator's host
# locally, others over ssh); sets OUT, ERR and RC.
on_host() { on_host_as as_user "$@"; }
on_host_as() { # runner host text
  if [ "$2" = "$COORD_HOST" ]; then
    "$1" "$3"
  else
    "$1" "ssh -o StrictHostKeyChecking=no -o BatchMode=yes $(q "$2") $(q "$3")"
  fi
}

# One SQL statement on the coordinator; sets OUT (unaligned, tuples only).
sql() { as_user "psql -X -q -At -d postgres -c $(q "$1")"; }

# Shows what the last run printed, for a failed check.
show_last() {
  echo "  exit status: $RC"
  [ -n "$OUT" ] && sed 's/^/  stdout: /' <<<"$OUT" | tail -n 20
  [ -n "$ERR" ] && sed 's/^/  stderr: /' <<<"$ERR" | tail -n 20
  return 0
}

expect_rc() { # expected description
  if [ "$RC" = "$1" ]; then pass "$2"; else fail "$2 (expected exit status $1)"; show_last; fi
}
# The text must appear in the last run's standard output or standard error.
expect_output() { # text description
  if grep -qF -- "$1" <<<"$OUT"$'\n'"$ERR"; then pass "$2"; else fail "$2 (no \"$1\" in the output)"; show_last; fi
}
expect_no_output() { # text description
  if grep -qF -- "$1" <<<"$OUT"$'\n'"$ERR"; then fail "$2 (\"$1\" in the output)"; show_last; else pass "$2"; fi
}
# Exit status and a text of the output in one check.
expect_savr() { # expected-status text description
  if [ "$RC" = "$1" ] && grep -qF -- "$2" <<<"$OUT"$'\n'"$ERR"; then
    pass "$3"
  else
    fail "$3 (expected exit status $1 and \"$2\")"
    show_last
  fi
}

# File checks run as the cluster user on the given host.
expect_file_contains() { # host file text description
  on_host "$1" "grep -qF -- $(q "$3") $(q "$2")"
  if [ "$RC" = 0 ]; then pass "$4"; else fail "$4 (no \"$3\" in $2 on $1)"; fi
}
expect_file_mode() { # host file mode description
  on_host "$1" "stat -c %a $(q "$2")"
  if [ "$OUT" = "$3" ]; then pass "$4"; else fail "$4 (mode of $2 on $1 is ${OUT:-missing}, expected $3)"; fi
}
expect_equal() { # got want description
  if [ "$1" = "$2" ]; then pass "$3"; else fail "$3 (got '$1', expected '$2')"; fi
}
expect_file() { # host path description
  on_host "$1" "test -e $(q "$2")"
  if [ "$RC" = 0 ]; then pass "$3"; else fail "$3 ($2 missing on $1)"; fi
}
expect_no_file() { # host path description
  on_host "$1" "test ! -e $(q "$2")"
  if [ "$RC" = 0 ]; then pass "$3"; else fail "$3 ($2 exists on $1)"; fi
}
# A directory that holds nothing (names beginning with a dot included).
expect_empty_dir() { # host dir description
  on_host "$1" "test -z \"\$(ls -A $(q "$2"))\""
  if [ "$RC" = 0 ]; then pass "$3"; else fail "$3 ($2 on $1 is not empty)"; fi
}

# Writes a file as the cluster user (content from the second argument).
write_user_file() { # path content
  printf '%s' "$2" | runuser -u "$E2E_USER" -- tee "$1" >/dev/null
}

# A repository configuration file for the testbed's repository.
posix_repo_config() { # path [extra yaml lines]
  write_user_file "$1" "type: posix
path: $REPO_DIR
process-max: 2
${2:-}"
}

# ---------------------------------------------------------------- recovery side
# The recovery layout beside the primary (laid out empty by run.sh): its
# values under their own names, the primary's stay as they are.
: "${E2E_RECOVERY_ENV:?run the scenarios through tests/e2e/run.sh}"
eval "$(bash -c "$(grep -v '^source ' <<<"$E2E_RECOVERY_ENV")"$'\n''printf "REC_SAVR_HOME=%q REC_PORT=%q REC_COORD_DIR=%q RECOVERY_CONFIG_FILE=%q REC_REPO_CONFIG=%q\n" "$SAVR_HOME" "$PGPORT" "$COORDINATOR_DATA_DIRECTORY" "$VTBED_RECOVERY_CONFIG" "$VTBED_REPO_CONFIG"')"
REC_CONFIG_DIR="$REC_SAVR_HOME/configs"
REC_STATE_DIR="$REC_SAVR_HOME/state"
# While the hold file exists the testbed's engine holds every restore of the
# recovery cluster's home before it starts; RESTORE_ENGINE_PATTERN finds those
# engine restores with pgrep.
RESTORE_HOLD="$REC_STATE_DIR/vtbed-hold-restore"
RESTORE_ENGINE_PATTERN="[p]gbackrest.*$REC_CONFIG_DIR/.* restore "
hold_restores() { as_recovery_user "touch $(q "$RESTORE_HOLD")"; }
release_restores() { as_recovery_user "rm -f $(q "$RESTORE_HOLD")"; }

# As as_user, run_savr and on_host, as the recovery cluster's administrator:
# its SAVR_HOME, PGPORT and COORDINATOR_DATA_DIRECTORY.
as_recovery_user() { as_user_in "$E2E_RECOVERY_ENV" "$1"; }
run_savr_recovery() { run_savr_as as_recovery_user "$@"; }
on_recovery_host() { on_host_as as_recovery_user "$@"; }

# "content host port datadir" of every instance, the coordinator first: of the
# recovery cluster as its configuration file lays it out, of the primary as
# its catalog says.
recovery_instances() {
  awk '
    /^[a-z_]+:/ { key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ ]*/, "", val); v[key] = val; next }
    /^ *- / { item = $0; sub(/^ *- */, "", item); list[key, ++n[key]] = item }
    END {
      d = v["coordinator_data_directory"]; sub(/\/+$/, "", d)
      print -1, v["coordinator_host"], v["coordinator_port"], d "/" v["prefix"] "-1"
      c = 0
      for (i = 1; i <= n["segment_hosts"]; i++)
        for (k = 1; k <= n["data_directories"]; k++) {
          d = list["data_directories", k]; sub(/\/+$/, "", d)
          print c, list["segment_hosts", i], v["segment_port_base"] + k - 1, d "/" v["prefix"] c
          c++
        }
    }' "$RECOVERY_CONFIG_FILE"
}
primary_instances() {
  sql "SELECT content, hostname, port, datadir FROM vt_segment_configuration WHERE role = 'p' ORDER BY content"
  tr '|' ' ' <<<"$OUT"
}

# One SQL statement in utility mode on the primary's instance of a content;
# sets OUT (unaligned, "|" between columns), ERR and RC.
rows_at_primary() { # content sql
  local c h p d
  read -r c h p d < <(primary_instances | awk -v c="$1" '$1 == c')
  as_user "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h $h -p $p -d postgres -v ON_ERROR_STOP=1 -c $(q "$2")"
}

# The same on a recovery instance, whose server is stopped (as a restore
# leaves it, shut down in recovery): a throw-away copy of its data directory
# is started on its host, on a spare port, as a hot standby that pauses at
# the copy's recovery target (or at its read replica pause point); the
# statement runs there in utility mode, over the host's socket (the copy lets
# local connections in, whatever the restored access rules say); the copy is
# stopped and deleted. The instance's own directory is not touched. Sets OUT,
# ERR and RC.
rows_at_instance() { # content sql
  local c h p d port copy
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  if [ -z "${d:-}" ]; then OUT="" ERR="no recovery instance of content $1" RC=1; return; fi
  port=$((E2E_SPARE_PORT_BASE + 1 + $1))
  copy="$E2E_WORK/probe/content$1"
  on_recovery_host "$h" "source $(q "$VTHOME/vantari_path.sh")
src=$(q "$d") copy=$(q "$copy") port=$port
in_copy() { PGOPTIONS='-c vt_role=utility' psql -X -q -At -h /tmp -p \$port -d postgres \"\$@\"; }
if pg_ctl -D \"\$src\" status >/dev/null 2>&1; then echo \"the server of \$src is running\" >&2; exit 1; fi
rm -rf \"\$copy\" && mkdir -p \"\${copy%/*}\" && cp -a --sparse=always \"\$src\" \"\$copy\" || exit 1
rm -rf \"\$copy/postmaster.pid\" \"\$copy/postmaster.opts\" \"\$copy/recovery.signal\" \"\$copy/log\"
# a standby never ends recovery at the end of the archive
touch \"\$copy/standby.signal\"
printf '%s\n' \"port = \$port\" 'archive_mode = off' 'hot_standby = on' >>\"\$copy/postgresql.conf\"
echo \"recovery_target_action = 'pause'\" >>\"\$copy/postgresql.auto.conf\"
echo 'local all all trust' >\"\$copy/pg_hba.conf\"
trap 'pg_ctl -D \"\$copy\" -m immediate -w stop >/dev/null 2>&1; rm -rf \"\$copy\"' EXIT
pg_ctl -D \"\$copy\" -l \"\$copy/log/startup.log\" -o \" -p \$port -c vt_role=utility \" -W start >/dev/null || exit 1
for i in \$(seq 600); do
  [ \"\$(in_copy -c 'SELECT pg_is_wal_replay_paused()' 2>/dev/null)\" = t ] && break
  if [ \$i = 600 ]; then echo \"the copy of \$src did not pause\" >&2; tail -n 5 \"\$copy\"/log/*.log >&2; exit 1; fi
  sleep 0.2
done
in_copy -v ON_ERROR_STOP=1 -c $(q "$2")"
}

# A statement that describes tables, one row each: name|rows|md5 of all
# rows|the distinct values of its batch column (every table has one).
table_rows_sql() { # table...
  local t sql=""
  for t in "$@"; do
    [ -n "$sql" ] && sql+=" UNION ALL "
    sql+="SELECT '$t', count(*), coalesce(md5(string_agg(r::text, ',' ORDER BY r::text)), ''), coalesce(string_agg(DISTINCT r.batch::text, ' ' ORDER BY r.batch::text), '') FROM $t r"
  done
  echo "$sql ORDER BY 1"
}

# Writes batch BATCH (COUNT rows) into TABLE (batch text, n int, note text) on
# every instance of the primary, in utility mode; the table is created where
# it is missing.
insert_rows_everywhere() { # table batch count
  local c h p d
  while read -r c h p d; do
    rows_at_primary "$c" "CREATE TABLE IF NOT EXISTS $1 (batch text, n int, note text);
INSERT INTO $1 SELECT '$2', g, 'content $c' FROM generate_series(1, $3) g"
    [ "$RC" = 0 ] || { fail "batch $2 into $1 on content $c"; show_last; }
  done < <(primary_instances)
}

# Records how the tables look now on every primary instance, under a name:
# what a restore to a restore point made now must bring back.
snapshot_primary() { # name table...
  local name="$1" dir="$FILES/snapshot-$1" c h p d
  shift
  rm -rf "$dir" && mkdir -p "$dir" && echo "$*" >"$dir/tables"
  while read -r c h p d; do
    rows_at_primary "$c" "$(table_rows_sql "$@")"
    if [ "$RC" = 0 ]; then printf '%s\n' "$OUT" >"$dir/content$c"; else fail "snapshot $name of content $c"; show_last; fi
  done < <(primary_instances)
}

# Every recovery instance holds exactly what the primary's instance of the
# same content held at the snapshot, table by table: each instance is read
# from a throw-away copy (rows_at_instance), all at once.
expect_restored_as() { # snapshot-name description
  local dir="$FILES/snapshot-$1" c h p d tables sql pids=() line table want bad
  read -r -a tables <"$dir/tables"
  sql="$(table_rows_sql "${tables[@]}")"
  while read -r c h p d; do
    (rows_at_instance "$c" "$sql"; printf '%s\n' "$OUT" >"$dir/restored$c"; printf '%s\n%s\n' "$RC" "$ERR" >"$dir/restored$c.status") &
    pids+=($!)
  done < <(recovery_instances)
  wait "${pids[@]}"
  while read -r c h p d; do
    if [ "$(head -n 1 "$dir/restored$c.status")" != 0 ]; then
      fail "$2: content $c could not be read: $(tail -n +2 "$dir/restored$c.status" | tail -n 5)"
      continue
    fi
    bad=0
    for table in "${tables[@]}"; do
      want="$(grep "^$table|" "$dir/content$c")"
      line="$(grep "^$table|" "$dir/restored$c")"
      if [ "$line" != "$want" ]; then
        bad=1
        fail "$2: content $c, table $table holds '$line', the primary's held '$want' at $1"
      fi
    done
    [ "$bad" = 0 ] && pass "$2: content $c holds the primary's rows at $1, table by table"
  done < <(recovery_instances)
}

# Every recovery instance's server is stopped and its control file shows the
# state (e.g. "shut down in recovery").
expect_recovery_stopped_in() { # state description
  local c h p d
  while read -r c h p d; do
    on_recovery_host "$h" "source $(q "$VTHOME/vantari_path.sh") && ! pg_ctl -D $(q "$d") status >/dev/null 2>&1 && pg_controldata $(q "$d") | grep 'Database cluster state'"
    if [ "$RC" = 0 ] && grep -qE "Database cluster state: +$1\$" <<<"$OUT"; then pass "$2: content $c"
    else fail "$2: content $c is running or in another state"; show_last; fi
  done < <(recovery_instances)
}

# The value a recovery instance's server reads for a setting from one of its
# configuration files (the last line that sets it; quotes kept); sets OUT.
setting_at_instance() { # content file name
  local c h p d
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  on_recovery_host "$h" "awk -v n=$(q "$3") '{ sub(/#.*/, \"\") } \$0 ~ \"^[[:space:]]*\" n \"[[:space:]]*=\" { v = \$0; sub(/^[^=]*=[[:space:]]*/, \"\", v); sub(/[[:space:]]+\$/, \"\", v) } END { print v }' $(q "$d/$2")"
}

# The host of an instance of the testbed cluster (two segments per host).
instance_host() { # content
  if [ "$1" -lt 0 ]; then echo "$COORD_HOST"; else echo "${SEGMENT_HOSTS[$(($1 / 2))]}"; fi
}
# The engine command prefix of an instance's stanza, for on_host.
engine_command() { # content
  echo "source $(q "$VTHOME/vantari_path.sh") && pgbackrest --stanza vtdb-seg$1 --config $(q "$CONFIG_DIR/pgbackrest-seg$1.conf")"
}
# The engine's last runs of a command for two instances of one host did not
# overlap: the begin and end lines of their logs in the home's logs directory
# (every emulated host shares it), whose timestamps sort as text.
expect_one_after_another() { # home command content content description
  local runs=() c
  for c in "$3" "$4"; do
    as_user "grep -hE '^[0-9-]+ [0-9:.]+ P00 +INFO: $2 command (begin|end)' $(q "$1/logs/vtdb-seg$c-$2.log") | tail -n 2 | cut -c1-23 | paste -sd '|'"
    runs+=("$OUT")
  done
  local begin_a="${runs[0]%|*}" end_a="${runs[0]#*|}" begin_b="${runs[1]%|*}" end_b="${runs[1]#*|}"
  if [ -n "$end_a" ] && [ -n "$end_b" ] && { [[ ! "$begin_b" < "$end_a" ]] || [[ ! "$begin_a" < "$end_b" ]]; }; then
    pass "$5"
  else fail "$5 (content $3 ran ${runs[0]}, content $4 ${runs[1]})"; fi
}
# The label a backup's output names.
backup_label_in() { sed -n 's/.*Backup label: \([^ ]*\)$/\1/p' <<<"$1" | head -n 1; }

# Nothing of the backup is left: no stanza's catalogue holds the label, no
# stanza holds a directory of a backup the engine never completed, and no
# process of it runs on any host.
expect_backup_gone() { # label description
  local c host
  for c in -1 0 1 2 3; do
    host="$(instance_host "$c")"
    on_host "$host" "$(engine_command "$c") info"
    if [ "$RC" = 0 ] && grep -qF "stanza: vtdb-seg$c" <<<"$OUT" && ! grep -qF "$1" <<<"$OUT"; then
      pass "$2: stanza vtdb-seg$c does not hold $1"
    else fail "$2: stanza vtdb-seg$c still holds $1 (or info failed)"; show_last; fi
    on_host "$host" "cd $(q "$REPO_DIR/vtseg$c/backup/vtdb-seg$c") && for d in 2*; do test -e \$d/backup.manifest || echo \$d; done"
    if [ -z "$OUT" ]; then pass "$2: stanza vtdb-seg$c holds no unfinished backup directory"
    else fail "$2: stanza vtdb-seg$c holds unfinished backup directories: $OUT"; fi
  done
  # (the bracket keeps the pattern from matching the shell that runs pgrep)
  for host in "$COORD_HOST" "${SEGMENT_HOSTS[@]}"; do
    on_host "$host" "pgrep -u \$(id -u) -f -- $(q "[${1:0:1}]${1:1}") || true"
    if [ -z "$OUT" ]; then pass "$2: no process of $1 on $host"; else fail "$2: processes of $1 on $host: $OUT"; fi
  done
}

# ------------------------------------------------------------ takeover checks
# A setting value as the server reads it back from a file: in single quotes,
# quotes inside doubled.
quoted_setting() { printf "'%s'" "${1//\'/\'\'}"; }

# The name of the primary's last restore point; sets LAST.
last_restore_point() { as_user "cat $(q "$STATE_DIR/savr_create_restore_point.last")"; LAST="$OUT"; }

# Writes batch BATCH (COUNT rows) into TABLE on every primary instance, makes
# a restore point with the suffix and records the primary's rows of the table
# under the batch's name; sets RP to the restore point's name.
restore_point_after_batch() { # table batch count suffix
  insert_rows_everywhere "$1" "$2" "$3"
  run_savr create-restore-point --suffix "$4"
  expect_savr 0 "Consistent restore point was successfully created" "restore point after batch $2"
  last_restore_point
  RP="$LAST"
  snapshot_primary "$2" "$1"
}

# configure restore from the recovery layout's file.
configure_recovery() {
  run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
  expect_savr 0 "Successfully finished configuration steps for restore" "configure restore"
}
# The restore type that fits the recovery layout: full when it is empty,
# incremental over an earlier restore.
recovery_restore_type() {
  as_recovery_user "test -e $(q "$REC_COORD_DIR/PG_VERSION")"
  if [ "$RC" = 0 ]; then echo incremental; else echo full; fi
}
# A restore of the recovery layout of the type that fits.
restore_recovery_to() { # restore-point [restore options...]
  local type
  type="$(recovery_restore_type)"
  run_savr_recovery restore --type "$type" --restore-point "$@"
  expect_savr 0 "Database cluster restore is successfully completed" "$type restore to $1"
}

# One statement in utility mode on a running recovery instance, over its
# host's socket; sets OUT, ERR and RC.
on_running_instance() { # content sql
  local c h p d
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  on_recovery_host "$h" "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h /tmp -p $p -d postgres -v ON_ERROR_STOP=1 -c $(q "$2")"
}

# Every running recovery instance holds exactly what the primary's instance
# of the same content held at the snapshot.
expect_running_as() { # snapshot-name description
  local dir="$FILES/snapshot-$1" c h p d tables
  read -r -a tables <"$dir/tables"
  while read -r c h p d; do
    on_running_instance "$c" "$(table_rows_sql "${tables[@]}")"
    if [ "$RC" = 0 ] && [ "$OUT" = "$(cat "$dir/content$c")" ]; then pass "$2: content $c holds the primary's rows at $1"
    else fail "$2: content $c holds '$OUT', the primary's held '$(cat "$dir/content$c")'"; show_last; fi
  done < <(recovery_instances)
}

# Every recovery instance's file sets the setting to the value.
expect_setting_everywhere() { # file name value description
  local c h p d
  while read -r c h p d; do
    setting_at_instance "$c" "$1" "$2"
    if [ "$OUT" = "$3" ]; then pass "$4: content $c"; else fail "$4: content $c has $2 = $OUT, expected $3"; fi
  done < <(recovery_instances)
}

# What the promoted cluster must leave alone in the primary's repository: its
# backups and the timeline history files of the archive (a cluster that
# archived after promotion would add one per stanza).
primary_repo_listing() {
  as_user "cd $(q "$REPO_DIR") && find archive -name '*.history' | sort && find backup -mindepth 2 -maxdepth 2 | sort"
  echo "$OUT"
}

# The running recovery cluster after promotion: every instance is out of
# recovery and accepts writes; the catalog lists the recovery layout (primaries
# only, mode n); a WAL switch archives nothing into the primary's repository
# (listing taken before the promotion); info restore says it is no longer in
# recovery and exits 0.
expect_promoted_cluster() { # repository-listing-before description
  local c h p d want
  while read -r c h p d; do
    on_running_instance "$c" "SELECT pg_is_in_recovery(); CREATE TABLE IF NOT EXISTS e2e_after_promote (n int); INSERT INTO e2e_after_promote VALUES ($c) RETURNING n"
    if [ "$RC" = 0 ] && [ "$(tr '\n' ' ' <<<"$OUT")" = "f $c " ]; then pass "$2: content $c is out of recovery and accepts writes"
    else fail "$2: content $c: $OUT"; show_last; fi
  done < <(recovery_instances)
  as_recovery_user "psql -X -q -At -F ' ' -d postgres -c $(q "SELECT content, hostname, port, datadir, mode, role, preferred_role FROM vt_segment_configuration ORDER BY content, role")"
  want="$(recovery_instances | awk '{ print $1, $2, $3, $4, "n", "p", "p" }')"
  if [ "$OUT" = "$want" ]; then pass "$2: the catalog lists the recovery layout, primaries only"
  else fail "$2: the catalog lists: $OUT"; fi
  expect_setting_everywhere postgresql.conf archive_mode off "$2: archiving is off"
  as_recovery_user "psql -X -q -At -d postgres -c 'SELECT pg_switch_wal()' >/dev/null; sleep 2"
  if [ "$(primary_repo_listing)" = "$1" ]; then pass "$2: nothing reached the primary's repository"
  else fail "$2: the primary's repository changed: $(diff <(echo "$1") <(primary_repo_listing) | tail -n 5)"; fi
  run_savr_recovery info restore
  expect_savr 0 "Cannot print the restore progress information since the cluster is not in recovery." \
    "$2: info restore says the cluster is out of recovery"
}

# Runs savr as the recovery cluster's administrator and SIGKILLs it as soon
# as its output shows the text (a step it has begun); sets OUT to what it
# printed, RC to 0 when it was killed at that step, 1 when it ended first.
run_savr_recovery_killed_at() { # text arguments...
  local text="$1" args="" a out="$FILES/killed-savr.out"
  shift
  for a in "$@"; do args+=" $(q "$a")"; done
  as_recovery_user ":
$(q "$E2E_SAVR")$args >$(q "$out") 2>&1 & pid=\$!
while kill -0 \$pid 2>/dev/null && ! grep -qF -- $(q "$text") $(q "$out"); do sleep 0.05; done
kill -KILL \$pid 2>/dev/null; killed=\$?
wait \$pid
cat $(q "$out")
[ \$killed = 0 ] && grep -qF -- $(q "$text") $(q "$out")"
}

# Moves a running read replica instance's pause point on to a later restore
# point by hand and waits until it has paused there.
pause_instance_at() { # content restore-point
  local c h p d before i
  read -r c h p d < <(recovery_instances | awk -v c="$1" '$1 == c')
  on_running_instance "$1" "SELECT pg_last_wal_replay_lsn()"
  before="$OUT"
  # (in place: the line savr wrote is the one it reads back)
  on_recovery_host "$h" "SETTING=$(q "vt_pause_on_restore_point_replay = $(quoted_setting "$2")") perl -pi -e 's/^vt_pause_on_restore_point_replay\b.*/\$ENV{SETTING}/' $(q "$d/postgresql.conf") && source $(q "$VTHOME/vantari_path.sh") && pg_ctl -D $(q "$d") reload >/dev/null"
  # (the new pause point counts once the server has read the file)
  for i in $(seq 100); do
    on_running_instance "$1" "SHOW vt_pause_on_restore_point_replay"
    [ "$OUT" = "$2" ] && break
    sleep 0.2
  done
  on_running_instance "$1" "SELECT pg_wal_replay_resume()"
  for _ in $(seq 600); do
    on_running_instance "$1" "SELECT pg_is_wal_replay_paused() AND pg_last_wal_replay_lsn() > '$before'::pg_lsn"
    [ "$OUT" = t ] && return 0
    sleep 0.2
  done
  fail "content $1 did not pause at $2"
}

# ------------------------------------------------------- what a scenario needs
# A scenario states what it relies on: a configured primary, a backup,
# restore points, a restored recovery cluster. Each need looks at the shared
# clusters and builds only what is missing (announced with "NEED:"), so that a
# scenario runs alone on the fresh clusters of run.sh as well as after the
# earlier scenarios, where its needs are met and cost one quick look.

# Ends the scenario when what it needs could not be built: its checks would
# only fail for want of it.
need_built() { # expected-status text what
  if [ "$RC" = "$1" ] && grep -qF -- "$2" <<<"$OUT"$'\n'"$ERR"; then
    echo "NEED: built $3"
  else
    fail "could not build what the scenario needs: $3"
    show_last
    finish
  fi
}

# The primary configured for backup on the testbed's repository.
need_configured() {
  as_user "test -s $(q "$CONFIG_DIR/pgbackrest-seg-1.conf")"
  [ "$RC" = 0 ] && return
  posix_repo_config "$FILES/need-repo.yml"
  run_savr configure backup --config-file "$FILES/need-repo.yml"
  need_built 0 "Successfully finished configuration steps for backup" "the primary configured for backup"
}

# The restore point catalog as LABEL and LABEL/NAME lines; sets OUT.
restore_point_catalog() { as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc"; }

# A full backup of the primary (with its implicit restore point).
need_backup() {
  need_configured
  restore_point_catalog
  grep -qE '^[0-9]{8}-[0-9]{6}F$' <<<"$OUT" && return
  run_savr backup --type full --check-state-frequency 1s --create-restore-point-lockfile-frequency 1s
  need_built 0 "Backup successfully completed" "a full backup of the primary"
}

# At least COUNT restore points in the catalog (a backup's implicit one counts).
need_restore_points() { # count
  local have
  need_backup
  restore_point_catalog
  have="$(grep -c / <<<"$OUT")"
  while [ "$have" -lt "$1" ]; do
    run_savr create-restore-point --suffix "need_$have"
    need_built 0 "Consistent restore point was successfully created" "restore point $((have + 1)) of $1"
    have=$((have + 1))
  done
}

# The recovery cluster configured for restore and restored: its last restore
# succeeded (and left it stopped in recovery at a restore point); built with
# a restore to the primary's last restore point.
need_restored_recovery() {
  as_recovery_user "test -e $(q "$REC_SAVR_HOME/current-restore-config.yml") && test -e $(q "$REC_COORD_DIR/PG_VERSION") &&
    test -e $(q "$REC_STATE_DIR/savr_restore.last") && test ! -e $(q "$REC_STATE_DIR/savr_restore.error")"
  [ "$RC" = 0 ] && return
  need_backup
  need_recovery_configured
  last_restore_point
  restore_for_need "$LAST"
}

# The recovery cluster configured for restore from the layout's file.
need_recovery_configured() {
  as_recovery_user "test -e $(q "$REC_SAVR_HOME/current-restore-config.yml")"
  [ "$RC" = 0 ] && return
  run_savr_recovery configure restore --config-file "$REC_REPO_CONFIG" --recovery-cluster-config-file "$RECOVERY_CONFIG_FILE"
  need_built 0 "Successfully finished configuration steps for restore" "the recovery cluster configured for restore"
}

# Restores the recovery cluster to the restore point for a need: full into
# the empty layout, incremental over an earlier restore.
restore_for_need() { # restore-point
  local type
  type="$(recovery_restore_type)"
  run_savr_recovery restore --type "$type" --restore-point "$1" --check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s
  need_built 0 "Database cluster restore is successfully completed" "the recovery cluster restored ($type) to $1"
}

# The recovery layout laid out empty again (unconfigured, no data), as run.sh
# lays it out.
relay_recovery_layout() {
  "$VTBED" destroy "$RECOVERY_CLUSTER" >/dev/null 2>&1
  "$VTBED" layout "$RECOVERY_CLUSTER" --hosts 2 --per-host 2 --coordinator-port "$REC_PORT" --port-base $((REC_PORT + 10)) \
    --repo-config "$REPO_CONFIG" >/dev/null || fail "the recovery layout could not be laid out again"
}
