#!/usr/bin/env bash
# The demo: on a fresh machine, as root, installs what savr needs, builds it,
# brings up a primary cluster and a recovery layout on the testbed and runs
# savr's whole disaster-recovery cycle against them: backup, restore points
# between batches of rows, restore, continuous restore, queries on the
# recovery cluster as a read replica, promotion, and a last check that the
# promoted cluster holds exactly the primary's rows as of the restore point
# it was promoted at. Ends non-zero, saying at which step and why, when
# anything fails.
#
#   SAVR_DEMO_REPO=s3 scripts/demo.sh   the same cycle on the testbed's S3
#                                      server (TLS on 127.0.0.1:9643) instead
#                                      of a posix directory
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/errexit.sh
VTBED=testbed/vtbed
PRIMARY=demo-primary RECOVERY=demo-recovery
# ports of the demo's own, so that it runs beside other testbed clusters
PRIMARY_PORTS=(--coordinator-port 15632 --port-base 16800)
RECOVERY_PORTS=(--coordinator-port 25632 --port-base 26800)
DEMO_REPO="${SAVR_DEMO_REPO:-posix}" S3_SERVER=demo S3_PORT=9643
case "$DEMO_REPO" in posix|s3) ;; *) echo "demo: SAVR_DEMO_REPO is posix or s3, not '$DEMO_REPO'" >&2; exit 2 ;; esac
WORK="$(mktemp -d /tmp/savr-demo.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
started=$(date +%s)

step() { printf '\n== %s\n' "$*"; }
die() {
  echo "demo: FAILED at \"$CURRENT_STEP\": $*" >&2
  echo "demo: savr's log is in ~vtadmin/vtAdminLogs; the clusters are kept (testbed/vtbed env $PRIMARY, $RECOVERY)" >&2
  exit 1
}
CURRENT_STEP="setup"

step "Installing packages and the testbed"
./scripts/install-deps.sh
"$VTBED" install

step "Building savr"
cmake -S . -B build >/dev/null
cmake --build build --target savr -j2
# where the cluster user finds it; renamed into place, never rewritten
install -m 755 build/savr /usr/local/bin/savr.new
mv -f /usr/local/bin/savr.new /usr/local/bin/savr

step "Primary cluster (coordinator + 4 segments on 2 hosts) and recovery layout"
"$VTBED" destroy $PRIMARY >/dev/null
"$VTBED" destroy $RECOVERY >/dev/null
"$VTBED" create $PRIMARY "${PRIMARY_PORTS[@]}"
PRIMARY_ENV="$("$VTBED" env $PRIMARY)"
# a value the environment of a cluster exports
env_value() { sed -n "s/^export $2=//p" <<<"$1"; }
REPO_CONFIG="$(env_value "$PRIMARY_ENV" VTBED_REPO_CONFIG)"
if [ "$DEMO_REPO" = s3 ]; then
  step "S3 server (s3rver over TLS) for the repository"
  # an empty bucket for this run: a repository that outlived an earlier
  # demo would hold stanzas of a cluster that no longer exists
  "$VTBED" s3 destroy $S3_SERVER >/dev/null
  "$VTBED" s3 start $S3_SERVER --port $S3_PORT
  REPO_CONFIG="$(env_value "$("$VTBED" s3 env $S3_SERVER)" VTBED_S3_REPO_CONFIG)"
  # the demo runs the primary's commands with this file as VTBED_REPO_CONFIG
  PRIMARY_ENV+=$'\n'"export VTBED_REPO_CONFIG=$REPO_CONFIG"
fi
"$VTBED" layout $RECOVERY "${RECOVERY_PORTS[@]}" --repo-config "$REPO_CONFIG"
RECOVERY_ENV="$("$VTBED" env $RECOVERY)"
CLUSTER_USER="$(env_value "$PRIMARY_ENV" PGUSER)"
# runs a command text as the cluster user, in a cluster's environment (a
# pipeline fails when any of its commands does)
on_primary() { runuser -u "$CLUSTER_USER" -- bash -o pipefail -c "$PRIMARY_ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }
on_recovery() { runuser -u "$CLUSTER_USER" -- bash -o pipefail -c "$RECOVERY_ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }

# Runs a savr command (or another command text) on a cluster, showing it and
# its output; a failure ends the demo with the step's name and status.
run() { # primary|recovery command-text
  CURRENT_STEP="on the $1 cluster: $2"
  step "$CURRENT_STEP"
  local rc=0
  "on_$1" "$2" || rc=$?
  [ "$rc" = 0 ] || die "exit status $rc (its output is above)"
}

step "The cluster as savr sees it"
on_primary 'psql -X -c "SELECT pg_catalog.version()" -c "SELECT content, role, hostname, port, datadir FROM vt_segment_configuration ORDER BY content"'
on_primary 'postgres --vt-version && vtconfig -s wal_level'
echo "recovery cluster configuration:"
cat "$(env_value "$RECOVERY_ENV" VTBED_RECOVERY_CONFIG)"

step "savr --version; savr --help"
on_primary "savr --version && savr --help"

# The demo's rows: a table on every instance of the primary, written batch by
# batch in utility mode (each instance holds its own rows).
write_batch() { # batch rows
  CURRENT_STEP="writing batch $1 on the primary"
  on_primary "psql -X -q -At -F ' ' -d postgres -c \"SELECT content, hostname, port FROM vt_segment_configuration WHERE role = 'p'\" |
    while read -r content host port; do
      PGOPTIONS='-c vt_role=utility -c client_min_messages=warning' psql -X -q -h \"\$host\" -p \"\$port\" -d postgres -v ON_ERROR_STOP=1 \\
        -c 'CREATE TABLE IF NOT EXISTS demo_rows (batch text, n int, content int)' \\
        -c \"INSERT INTO demo_rows SELECT '$1', g, \$content FROM generate_series(1, $2) g\" </dev/null || exit 1
    done" || die "could not write the rows"
  echo "batch $1: $2 rows on every instance of the primary"
}
# The rows of every instance, one line each, through the coordinator: the
# coordinator's own, then each segment's.
ROWS_SQL="SELECT -1 AS content, (SELECT count(*) FROM demo_rows) AS rows, (SELECT string_agg(DISTINCT batch, ',') FROM demo_rows) AS batches, (SELECT md5(string_agg(r::text, ',' ORDER BY r::text)) FROM demo_rows r) AS checksum
UNION ALL SELECT vt_segment_id, (SELECT count(*) FROM demo_rows), (SELECT string_agg(DISTINCT batch, ',') FROM demo_rows), (SELECT md5(string_agg(r::text, ',' ORDER BY r::text)) FROM demo_rows r) FROM vt_dist_random('vt_id')"
rows_of() { # primary|recovery file
  CURRENT_STEP="reading the rows of the $1 cluster"
  "on_$1" "psql -X -q -At -F ' ' -d postgres -v ON_ERROR_STOP=1 -c \"$ROWS_SQL\" | sort -n" >"$2" ||
    die "the query through the coordinator failed"
}
# The primary's rows as of a restore point, and the recovery cluster's now:
# side by side, and the demo fails unless they are the same.
compare_with_primary() { # restore-point description
  rows_of recovery "$WORK/recovery"
  CURRENT_STEP="$2"
  step "$2: the rows of every instance (content rows batches checksum)"
  printf '%-62s | %s\n' "primary as of $1" "recovery cluster now"
  paste -d '|' <(sed 's/^/ /' "$WORK/at-$1" | awk '{ printf "%-62s\n", $0 }') <(sed 's/^/ /' "$WORK/recovery")
  cmp -s "$WORK/at-$1" "$WORK/recovery" || die "the recovery cluster's rows differ from the primary's as of $1"
  echo "same rows on every instance"
}
new_restore_point() { # suffix; sets RP and records the primary's rows as of it
  run primary "savr create-restore-point --suffix $1"
  RP="$(on_primary 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
  rows_of primary "$WORK/at-$RP"
}

run primary 'savr configure backup --config-file "$VTBED_REPO_CONFIG"'
run primary "savr configure validate"
write_batch one 100
run primary "savr backup --type full"
write_batch two 50
new_restore_point demo_two
RP_TWO="$RP"
write_batch three 25
new_restore_point demo_three
RP_THREE="$RP"
# rows after the last restore point: no restore brings them back
write_batch four 10
run primary "savr info backup"

run recovery 'savr configure restore --config-file "$VTBED_REPO_CONFIG" --recovery-cluster-config-file "$VTBED_RECOVERY_CONFIG"'
run recovery "savr restore --type full --restore-point $RP_TWO"
run recovery "savr info restore"
run recovery "savr read-replica enable"
run recovery "vtstart -a"
compare_with_primary "$RP_TWO" "the read replica, through its coordinator"
# the running replica moves on to the next restore point
run recovery "savr restore --type continuous --restore-point latest"
run recovery "savr info restore"
compare_with_primary "$RP_THREE" "the read replica after the continuous restore"
run recovery "savr promote"
run recovery "psql -X -q -At -d postgres -c 'SELECT pg_is_in_recovery()' | grep -qx f && echo 'the coordinator is out of recovery'"
compare_with_primary "$RP_THREE" "the promoted cluster"
run recovery "savr info restore"

CURRENT_STEP="done"
step "Done in $(( $(date +%s) - started ))s on the $DEMO_REPO repository. The promoted cluster runs; as vtadmin: eval \"\$(testbed/vtbed env $RECOVERY)\" (primary: $PRIMARY); remove with testbed/vtbed destroy $PRIMARY and $RECOVERY"
