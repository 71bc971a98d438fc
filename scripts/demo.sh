#!/usr/bin/env bash
# The demo: on a fresh machine, as root, installs what savr needs, builds it,
# brings up a primary cluster and a recovery layout on the testbed and runs
# what savr can do so far against them.
set -euo pipefail
cd "$(dirname "$0")/.."
VTBED=testbed/vtbed

step() { printf '\n== %s\n' "$*"; }

step "Installing packages and the testbed"
./scripts/install-deps.sh
"$VTBED" install

step "Building savr"
savr=""
if [ -f CMakeLists.txt ] && cmake -S . -B build >/dev/null && cmake --build build -j2; then
  [ -x build/savr ] && savr=build/savr
fi
[ -n "$savr" ] || echo "savr is not built yet; showing the testbed alone"

step "Primary cluster (coordinator + 4 segments on 2 hosts) and recovery layout"
"$VTBED" destroy demo-primary >/dev/null
"$VTBED" destroy demo-recovery >/dev/null
"$VTBED" create demo-primary
"$VTBED" layout demo-recovery --repo-config /var/lib/vtbed/clusters/demo-primary/repo-config.yml
ENV="$("$VTBED" env demo-primary)"
as_admin() { runuser -u vtadmin -- bash -c "$ENV
$1"; }

step "The cluster as savr sees it"
as_admin 'psql -X -c "SELECT pg_catalog.version()" -c "SELECT content, role, hostname, port, datadir FROM vt_segment_configuration ORDER BY content"'
as_admin 'postgres --vt-version; vtconfig -s wal_level'
as_admin "psql -X -c \"SELECT vt_segment_id, right(pg_walfile_name(pg_current_wal_lsn()), 16) AS location FROM vt_dist_random('vt_id') UNION ALL SELECT -1, right(pg_walfile_name(pg_current_wal_lsn()), 16)\""
echo "recovery cluster configuration:"
cat /var/lib/vtbed/clusters/demo-recovery/recovery-cluster-config.yml

if [ -n "$savr" ]; then
  install -m 755 "$savr" /usr/local/bin/savr
  step "savr --help"
  as_admin "savr --help"
fi
step "Done. Use: eval \"\$(testbed/vtbed env demo-primary)\" as vtadmin; remove with testbed/vtbed destroy demo-primary"
