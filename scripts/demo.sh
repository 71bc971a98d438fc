#!/usr/bin/env bash
# The demo: on a fresh machine, as root, installs what savr needs, builds it,
# brings up a primary cluster and a recovery layout on the testbed and runs
# savr's disaster-recovery cycle against them, as far as savr has it so far.
# Exits non-zero when a step that savr has fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/errexit.sh
VTBED=testbed/vtbed
PRIMARY=demo-primary RECOVERY=demo-recovery
# ports of the demo's own, so that it runs beside other testbed clusters
PRIMARY_PORTS=(--coordinator-port 15632 --port-base 16800)
RECOVERY_PORTS=(--coordinator-port 25632 --port-base 26800)

step() { printf '\n== %s\n' "$*"; }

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
"$VTBED" layout $RECOVERY "${RECOVERY_PORTS[@]}" --repo-config "$(env_value "$PRIMARY_ENV" VTBED_REPO_CONFIG)"
RECOVERY_ENV="$("$VTBED" env $RECOVERY)"
CLUSTER_USER="$(env_value "$PRIMARY_ENV" PGUSER)"
# runs a command text as the cluster user, in a cluster's environment
on_primary() { runuser -u "$CLUSTER_USER" -- bash -c "$PRIMARY_ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }
on_recovery() { runuser -u "$CLUSTER_USER" -- bash -c "$RECOVERY_ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }

step "The cluster as savr sees it"
on_primary 'psql -X -c "SELECT pg_catalog.version()" -c "SELECT content, role, hostname, port, datadir FROM vt_segment_configuration ORDER BY content"'
on_primary 'postgres --vt-version && vtconfig -s wal_level'
on_primary "psql -X -c \"SELECT vt_segment_id, right(pg_walfile_name(pg_current_wal_lsn()), 16) AS location FROM vt_dist_random('vt_id') UNION ALL SELECT -1, right(pg_walfile_name(pg_current_wal_lsn()), 16)\""
echo "recovery cluster configuration:"
cat "$(env_value "$RECOVERY_ENV" VTBED_RECOVERY_CONFIG)"

step "savr --version; savr --help"
on_primary "savr --version && savr --help"

# The cycle, in order; each step needs the ones before it.  A command savr
# does not have yet ends the cycle ("... is not available yet").
cycle=(
  "primary|savr configure backup --config-file \$VTBED_REPO_CONFIG"
  "primary|savr configure validate"
  "primary|savr backup --type full"
  "primary|savr create-restore-point --suffix demo"
  "primary|savr info backup"
  "recovery|savr configure restore --config-file \$VTBED_REPO_CONFIG --recovery-cluster-config-file \$VTBED_RECOVERY_CONFIG"
  "recovery|savr restore --type full --restore-point latest"
  "recovery|savr info restore"
)
for entry in "${cycle[@]}"; do
  cluster="${entry%%|*}" cmd="${entry#*|}"
  step "on the $cluster cluster: $cmd"
  set +e
  out="$("on_$cluster" "$cmd" 2>&1)"
  rc=$?
  set -e
  printf '%s\n' "$out"
  if [ $rc -ne 0 ]; then
    if grep -q "is not available yet" <<<"$out"; then
      echo "(not available yet: the demo's cycle ends here)"
      break
    fi
    echo "FAILED with status $rc" >&2
    exit 1
  fi
done

step "Done. As vtadmin: eval \"\$(testbed/vtbed env $PRIMARY)\"; remove with testbed/vtbed destroy $PRIMARY (and $RECOVERY)"
