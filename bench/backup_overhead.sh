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
VTBED="$REPO_ROOT/testbed/vtbed"
SAVR_BIN="${SAVR_BIN:-$REPO_ROOT/build/savr}"
SCALE="${BENCH_SCALE:-5}"
CLUSTER=benchbackup
PORT=23800

die() { echo "bench: $*" >&2; exit 1; }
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
# "cd ~" on a line of its own: joined with && it would pull a trailing "&"
# job into a subshell that keeps the caller's output pipe open.
as_user() { runuser -u vtadmin -- bash -c "$ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }
load_pids=""
cleanup() {
  [ -n "$load_pids" ] && as_user "kill $load_pids 2>/dev/null"
  if [ "${BENCH_KEEP:-0}" != 1 ]; then "$VTBED" destroy "$CLUSTER" >/dev/null 2>&1; rm -rf "$WORK"; fi
}
trap cleanup EXIT

as_user "$WORK/savr configure backup --config-file $VTBED_REPO_CONFIG >/dev/null" || die "configure backup failed"
mapfile -t INSTANCES < <(as_user "psql -X -At -F ' ' -d postgres -c \"SELECT content, hostname, port, datadir FROM vt_segment_configuration WHERE role = 'p' ORDER BY content\"")
for row in "${INSTANCES[@]}"; do
  read -r content host port dir <<<"$row"
  as_user "PGOPTIONS='-c vt_role=utility' pgbench -i -q -s $SCALE -h $host -p $port postgres >/dev/null 2>&1" ||
    die "pgbench -i on content $content failed"
done
read -r _ seg_host seg_port _ <<<"${INSTANCES[1]}"
load_pids="$(as_user "nohup pgbench -n -c 2 -R 20 -T 86400 postgres >/dev/null 2>&1 & echo \$!")"
load_pids+=" $(as_user "PGOPTIONS='-c vt_role=utility' nohup pgbench -n -c 2 -R 20 -T 86400 -h $seg_host -p $seg_port postgres >/dev/null 2>&1 & echo \$!")"
as_user "$WORK/savr backup --type full >/dev/null" || die "the warm-up backup failed"

# savr's run with every output line stamped; sets SAVR_* and the
# coordinator's engine command.
run_savr() {
  as_user "start=\$EPOCHREALTIME; echo \"\$start start\"
$WORK/savr --debug backup --type full 2>&1 | while IFS= read -r line; do echo \"\$EPOCHREALTIME \$line\"; done
echo \"\$EPOCHREALTIME end \${PIPESTATUS[0]}\"" >"$WORK/savr.out"
  grep -q ' end 0$' "$WORK/savr.out" || { tail -n 20 "$WORK/savr.out"; die "savr backup failed"; }
  stamp() { grep -F -- "$1" "$WORK/savr.out" | sed -n "${2:-1}p" | cut -d' ' -f1; }
  SAVR_START="$(head -n 1 "$WORK/savr.out" | cut -d' ' -f1)"
  SAVR_ENGINES="$(stamp 'Performing backup on all segments')"
  SAVR_DATA_END="$(stamp 'Fetch Latest Backup directory from all segments' 2)"
  SAVR_END="$(tail -n 1 "$WORK/savr.out" | cut -d' ' -f1)"
  ENGINE_TEXT="$(grep -F -- ' backup --type full --backup-label ' "$WORK/savr.out" | head -n 1 | sed 's/.*\[DEBUG\]:-//')"
  [ -n "$SAVR_ENGINES" ] && [ -n "$SAVR_DATA_END" ] && [ -n "$ENGINE_TEXT" ] || die "savr's output lacks a mark"
}

# The same engine commands, every instance at once, under a new label.
run_raw() {
  local prefix label script="$WORK/raw.sh" row content host port dir text
  prefix="${ENGINE_TEXT%% backup --type full *}"
  prefix="${prefix/--log-level-console warn/--log-level-console info}"
  label="$(as_user "$prefix backup --type full --generate-backup-label-only --no-expire-auto" | sed -n 's/.*new backup label = //p')"
  echo 'pids=()' >"$script"
  for row in "${INSTANCES[@]}"; do
    read -r content host port dir <<<"$row"
    text="$(sed -e "s#--stanza vtdb-seg-1 #--stanza vtdb-seg$content #" -e "s#pgbackrest-seg-1\.conf#pgbackrest-seg$content.conf#" \
      -e "s#--pg1-path [^ ]*#--pg1-path $dir#" -e "s#--pg1-port [0-9]*#--pg1-port $port#" \
      -e "s#--backup-label [^ ]*#--backup-label $label#" <<<"$ENGINE_TEXT")"
    if [ "$content" = -1 ]; then
      printf 'bash -c %q & pids+=($!)\n' "$text" >>"$script"
    else
      printf 'ssh -o StrictHostKeyChecking=no vtadmin@%s %q & pids+=($!)\n' "$host" "$text" >>"$script"
    fi
  done
  echo 'rc=0; for p in "${pids[@]}"; do wait $p || rc=1; done; exit $rc' >>"$script"
  chown vtadmin "$script"
  local start end rc
  as_user "s=\$EPOCHREALTIME; bash $script >$WORK/raw.out 2>&1; rc=\$?; echo \$s \$EPOCHREALTIME \$rc" >"$WORK/raw.time"
  read -r start end rc <"$WORK/raw.time"
  [ "$rc" = 0 ] || { cat "$WORK/raw.out"; die "the raw run failed"; }
  RAW="$(calc "$end - $start")"
}

calc() { awk "BEGIN { print $1 }"; }
num() { printf '%.2f' "$(calc "$1")"; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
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
