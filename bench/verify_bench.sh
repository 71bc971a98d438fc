#!/usr/bin/env bash
# `savr verify` against the engine's own verify of every stanza, all started
# at once on the instances' hosts (what savr's verify runs beside its own
# checks). On the testbed: a primary (coordinator + 4 segments) with ROWS rows
# spread over its instances, a full backup and a restore point after more
# writes. Each round times the engine's verify of every stanza at once, then
# savr verify of the restore point (after one untimed run of each that warms
# both up). Prints per round and as medians the two wall times and their ratio.
# With SAVR_BASELINE_BIN, each round also times that build's savr verify
# (the two take turns to go first) and prints its time and ratio beside: a
# before and after in one turn. SAVR_BASELINE_WRAPPER does the same for the
# testbed's engine wrapper: the baseline is savr verify with that file in
# place of bin/pgbackrest (a copy of the cluster's VTHOME).
#
# Run as root, alone on the testbed:
#   flock /run/lock/savr-e2e-turn bench/verify_bench.sh
# Environment: SAVR_BIN (default build/savr), SAVR_BASELINE_BIN (none),
# SAVR_BASELINE_WRAPPER (none; not with SAVR_BASELINE_BIN), ROWS (default
# 2000000), ROUNDS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
VTBED=testbed/vtbed
SAVR_BIN="${SAVR_BIN:-build/savr}"
SAVR_BASELINE_BIN="${SAVR_BASELINE_BIN:-}"
SAVR_BASELINE_WRAPPER="${SAVR_BASELINE_WRAPPER:-}"
baseline="$SAVR_BASELINE_BIN$SAVR_BASELINE_WRAPPER"
ROWS="${ROWS:-2000000}"
ROUNDS="${ROUNDS:-5}"
PRIMARY=bench-verify

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -x "$SAVR_BIN" ] || { echo "no savr binary at $SAVR_BIN; build it first" >&2; exit 1; }
[ -z "$SAVR_BASELINE_BIN" ] || [ -x "$SAVR_BASELINE_BIN" ] || { echo "no savr binary at $SAVR_BASELINE_BIN" >&2; exit 1; }
[ -z "$SAVR_BASELINE_WRAPPER" ] || [ -f "$SAVR_BASELINE_WRAPPER" ] || { echo "no wrapper at $SAVR_BASELINE_WRAPPER" >&2; exit 1; }
[ -z "$SAVR_BASELINE_BIN" ] || [ -z "$SAVR_BASELINE_WRAPPER" ] || { echo "SAVR_BASELINE_BIN or SAVR_BASELINE_WRAPPER, not both" >&2; exit 1; }
note() { printf '# %s\n' "$*" >&2; }

"$VTBED" install >/dev/null
"$VTBED" destroy $PRIMARY >/dev/null 2>&1 || true
"$VTBED" create $PRIMARY --coordinator-port 15762 --port-base 16960 >/dev/null
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
trap '"$VTBED" destroy $PRIMARY >/dev/null 2>&1; rm -rf "$WORK"' EXIT
PRIMARY_ENV="$("$VTBED" env $PRIMARY)"
env_value() { sed -n "s/^export $2=//p" <<<"$1"; }
CLUSTER_USER="$(env_value "$PRIMARY_ENV" PGUSER)"
VTHOME_DIR="$(env_value "$PRIMARY_ENV" VTHOME)"
HOME_DIR="$(env_value "$PRIMARY_ENV" SAVR_HOME)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
[ -z "$SAVR_BASELINE_BIN" ] || install -m 755 "$SAVR_BASELINE_BIN" "$WORK/savr-baseline"
if [ -n "$SAVR_BASELINE_WRAPPER" ]; then
  cp -a "$VTHOME_DIR" "$WORK/vthome-baseline"
  install -m 755 "$SAVR_BASELINE_WRAPPER" "$WORK/vthome-baseline/bin/pgbackrest"
fi
chown -R "$CLUSTER_USER" "$WORK"
chmod 755 "$WORK"
on_primary() { runuser -u "$CLUSTER_USER" -- bash -c "$PRIMARY_ENV"$'\n'"cd ~ || exit 1"$'\n'"$1"; }
SAVR="$WORK/savr"

note "primary: $ROWS rows over its instances, configure backup, full backup, more rows, restore point"
on_primary "$SAVR --quiet configure backup --config-file \"\$VTBED_REPO_CONFIG\""
instances="$(on_primary "psql -X -q -At -F ' ' -d postgres -c \"SELECT content, hostname, port FROM vt_segment_configuration WHERE role = 'p' ORDER BY content\"")"
per_instance=$((ROWS / $(wc -l <<<"$instances")))
fill() { # rows per instance
  while read -r c h p; do
    on_primary "PGOPTIONS='-c vt_role=utility' psql -X -q -h $h -p $p -d postgres -c \"CREATE TABLE IF NOT EXISTS bench (n int, pad text); INSERT INTO bench SELECT g, md5(g::text) FROM generate_series(1, $1) g\""
  done <<<"$instances"
}
fill "$per_instance"
on_primary "$SAVR --quiet backup --type full"
fill 1000
on_primary "$SAVR --quiet create-restore-point --suffix bench"
RP="$(on_primary 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
note "restore point $RP"

# The engine's verify of every stanza, each on its instance's host, all at
# once; fails when any of them does.
engine_verify() {
  local pids=() c h p rc=0
  while read -r c h p; do
    # (ssh passes no environment: the paths go in expanded)
    local cmd
    cmd="source $(printf '%q' "$VTHOME_DIR/vantari_path.sh") && pgbackrest --log-level-console warn --stanza vtdb-seg$c --config $(printf '%q' "$HOME_DIR/configs/pgbackrest-seg$c.conf") verify --output=text"
    if [ "$h" = "$(hostname)" ]; then on_primary "$cmd" >/dev/null &
    else on_primary "ssh -o BatchMode=yes $h $(printf '%q' "$cmd")" >/dev/null </dev/null & fi
    pids+=($!)
  done <<<"$instances"
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
savr_verify() { on_primary "${1:-$SAVR} --quiet verify --restore-point $(printf '%q' "$RP")" >/dev/null; }
baseline_verify() {
  if [ -n "$SAVR_BASELINE_BIN" ]; then savr_verify "$WORK/savr-baseline"
  else (PRIMARY_ENV+=$'\n'"export VTHOME=$(printf '%q' "$WORK/vthome-baseline")"; savr_verify); fi
}
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" || { echo "$* failed" >&2; exit 1; }; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
ratio() { echo "$1 / $2" | bc -l; }

engine_verify; savr_verify
[ -z "$baseline" ] || baseline_verify
engine_times=() savr_times=() baseline_times=()
row() { # label engine savr [baseline]
  printf '%-6s %10.2f %10.2f %7.3f' "$1" "$2" "$3" "$(ratio "$3" "$2")"
  [ -z "${4:-}" ] || printf ' %10.2f %7.3f' "$4" "$(ratio "$4" "$2")"
  printf '\n'
}
printf '%-6s %10s %10s %7s' round engine_s savr_s ratio
[ -z "$baseline" ] || printf ' %10s %7s' baseline_s ratio
printf '\n'
for round in $(seq "$ROUNDS"); do
  e=$(seconds engine_verify)
  b=""
  # (the two builds take turns to go first)
  [ -z "$baseline" ] || [ $((round % 2)) = 0 ] || b=$(seconds baseline_verify)
  s=$(seconds savr_verify)
  [ -z "$baseline" ] || [ -n "$b" ] || b=$(seconds baseline_verify)
  [ -z "$b" ] || baseline_times+=("$b")
  engine_times+=("$e") savr_times+=("$s")
  row "$round" "$e" "$s" "$b"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb=""
[ -z "$baseline" ] || mb=$(median "${baseline_times[@]}")
row median "$(median "${engine_times[@]}")" "$(median "${savr_times[@]}")" "$mb"
