#!/usr/bin/env bash
# What savr adds to a full backup. On a testbed cluster under a steady
# pgbench load it alternates, round after round, `savr backup --type full`
# with the very engine commands savr issues (its own texts, same options,
# same wrapper, ssh to the segment hosts as savr runs it, every instance at
# once), and prints per round and as medians:
#   set-up      savr's start until it starts the engines
#   data        savr's engines started until it has seen them all end
#   raw         wall time of the same engine commands run directly
#   data/raw    the data phase against the raw run
#   rp          the rest: the check of the new backup and the restore point,
#               and its share of savr's whole run
# Run as root, alone on the machine's testbed:
#   flock -o /tmp/savr-e2e.lock bench/backup_overhead.sh [ROUNDS]
# Environment: SAVR_BIN (default build/savr), BENCH_SCALE (pgbench scale of
# every instance, default 5), BENCH_KEEP=1 keeps the cluster.
set -uo pipefail

ROUNDS="${1:-3}"
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
REPO_ROOT="$(cd "$BENCH_DIR/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"
VTBED="$REPO_ROOT/testbed/vtbed"
SAVR_BIN="${SAVR_BIN:-$REPO_ROOT/build/savr}"
SCALE="${BENCH_SCALE:-5}"
CLUSTER=benchbackup
PORT=23800

[ "$(id -u)" = 0 ] || die "run as root"
[ -x "$SAVR_BIN" ] || die "no savr binary at $SAVR_BIN"

flock /run/lock/savr-e2e/install "$VTBED" install >/dev/null || die "testbed install failed"
"$VTBED" destroy "$CLUSTER" >/dev/null 2>&1
"$VTBED" create "$CLUSTER" --hosts 2 --per-host 2 --coordinator-port "$PORT" --port-base $((PORT + 10)) >/dev/null ||
  die "could not create the testbed cluster"
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
chown -R vtadmin "$WORK"
ENV="$("$VTBED" env "$CLUSTER")" || die "no environment"
eval "$(grep -v '^source ' <<<"$ENV")"
as_user() { in_cluster "$ENV" "$1"; }
load_pids=""
cleanup() {
  [ -n "$load_pids" ] && as_user "kill $load_pids 2>/dev/null"
  if [ "${BENCH_KEEP:-0}" != 1 ]; then "$VTBED" destroy "$CLUSTER" >/dev/null 2>&1; rm -rf "$WORK"; fi
}
trap cleanup EXIT

as_user "$WORK/savr configure backup --config-file $VTBED_REPO_CONFIG >/dev/null" || die "configure backup failed"
INSTANCES="$(cluster_instances "$ENV")"
while read -r content host port _; do
  as_user "PGOPTIONS='-c vt_role=utility' pgbench -i -q -s $SCALE -h $host -p $port postgres >/dev/null 2>&1" </dev/null ||
    die "pgbench -i on content $content failed"
done <<<"$INSTANCES"
read -r _ seg_host seg_port _ <<<"$(sed -n 2p <<<"$INSTANCES")"
load_pids="$(as_user "nohup pgbench -n -c 2 -R 20 -T 86400 postgres >/dev/null 2>&1 & echo \$!")"
load_pids+=" $(as_user "PGOPTIONS='-c vt_role=utility' nohup pgbench -n -c 2 -R 20 -T 86400 -h $seg_host -p $seg_port postgres >/dev/null 2>&1 & echo \$!")"
as_user "$WORK/savr backup --type full >/dev/null" || die "the warm-up backup failed"

# savr's run with every output line stamped; sets SAVR_* and the
# coordinator's engine command.
run_savr() {
  stamped_savr "$ENV" "$WORK/savr.out" "$WORK/savr --debug backup --type full" || { tail -n 20 "$WORK/savr.out"; die "savr backup failed"; }
  SAVR_START="$(stamp "$WORK/savr.out" start)"
  SAVR_ENGINES="$(stamp "$WORK/savr.out" 'Performing backup on all segments')"
  SAVR_DATA_END="$(stamp "$WORK/savr.out" 'Fetch Latest Backup directory from all segments' 2)"
  SAVR_END="$(tail -n 1 "$WORK/savr.out" | cut -d' ' -f1)"
  ENGINE_TEXT="$(logged_command "$WORK/savr.out" ' backup --type full --backup-label ' 'vtdb-seg-1 ')"
  [ -n "$SAVR_ENGINES" ] && [ -n "$SAVR_DATA_END" ] && [ -n "$ENGINE_TEXT" ] || die "savr's output lacks a mark"
}

# The same engine commands, every instance at once, under a new label.
run_raw() {
  local prefix label
  prefix="${ENGINE_TEXT%% backup --type full *}"
  prefix="${prefix/--log-level-console warn/--log-level-console info}"
  label="$(as_user "$prefix backup --type full --generate-backup-label-only --no-expire-auto" | sed -n 's/.*new backup label = //p')"
  RAW="$(engine_on_all "$ENV" "$INSTANCES" "$(sed "s#--backup-label [^ ]*#--backup-label $label#" <<<"$ENGINE_TEXT")" "$WORK/raw.out")" ||
    { cat "$WORK/raw.out"; die "the raw run failed"; }
}

printf '%-6s %8s %8s %8s %9s %8s %9s %8s\n' round set-up data raw data/raw rp rp-share total
: >"$WORK/figures"
for round in $(seq 1 "$ROUNDS"); do
  run_savr
  run_raw
  setup="$(num "$SAVR_ENGINES - $SAVR_START")"
  data="$(num "$SAVR_DATA_END - $SAVR_ENGINES")"
  rp="$(num "$SAVR_END - $SAVR_DATA_END")"
  total="$(num "$SAVR_END - $SAVR_START")"
  ratio="$(printf '%.3f' "$(calc "$data / $RAW")")"
  share="$(printf '%.1f%%' "$(calc "100 * $rp / $total")")"
  printf '%-6s %8s %8s %8s %9s %8s %9s %8s\n' "$round" "$setup" "$data" "$(num "$RAW")" "$ratio" "$rp" "$share" "$total"
  echo "$setup $data $RAW $ratio $rp $total" >>"$WORK/figures"
done
col() { cut -d' ' -f"$1" "$WORK/figures" | median; }
printf '%-6s %8s %8s %8s %9s %8s %9s %8s\n' median "$(num "$(col 1)")" "$(num "$(col 2)")" "$(num "$(col 3)")" \
  "$(printf '%.3f' "$(col 4)")" "$(num "$(col 5)")" "$(printf '%.1f%%' "$(calc "100 * $(col 5) / $(col 6)")")" \
  "$(num "$(col 6)")"
