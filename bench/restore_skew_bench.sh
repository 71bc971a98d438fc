#!/usr/bin/env bash
# `savr restore --type full` with its default options on a skewed cluster,
# against the physical limit and against another build of savr. On the
# testbed: a primary (coordinator + 4 segments) where segment 0 holds 10
# times the rows of every other instance, backed up, then more rows (skewed
# alike) so that each instance has WAL to replay, then a restore point; and a
# recovery layout beside it.
# Each round times, on the same backup and restore point:
# - every instance alone: the engine's restore of it (nothing else running),
#   then its replay alone (pg_ctl start in utility mode on its host until the
#   server has replayed to the point and stopped, looked at every 50 ms);
#   the physical limit is the largest restore + replay of one instance;
# - savr (SAVR_BIN) and the build before (SAVR_BEFORE_BIN), each from an empty
#   layout, with default options; each one's replay wait (from "Waiting for
#   all segments to replay WAL" to "Every segment ended recovery") and its
#   slack (from the last server's stop, the time of its control file, to that
#   same line).
# Prints per round and as medians: the slowest instance's restore and replay,
# the limit, each savr's wall time, replay wait, slack and ratio to the limit;
# then savr's estimate of the end (from its plain progress lines, the last one
# before a quarter, half and three quarters of its wall time) as its error
# against the real end, in % of the wall time (positive: estimated late).
#
# Run as root, alone on the testbed:
#   flock /run/lock/savr-e2e-turn bench/restore_skew_bench.sh
# Environment: SAVR_BIN (default build/savr), SAVR_BEFORE_BIN (required),
# ROWS (rows of each small instance at the backup, default 200000; segment 0
# gets 10 times as many), AFTER (rows of each small instance written after the
# backup, default 100000, segment 0 again 10 times), ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
VTBED=testbed/vtbed
SAVR_BIN="${SAVR_BIN:-build/savr}"
SAVR_BEFORE_BIN="${SAVR_BEFORE_BIN:-}"
ROWS="${ROWS:-200000}"
AFTER="${AFTER:-100000}"
ROUNDS="${ROUNDS:-3}"
SKEW=10
PRIMARY=bench-primary RECOVERY=bench-recovery

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -x "$SAVR_BIN" ] || { echo "no savr binary at $SAVR_BIN; build it first" >&2; exit 1; }
[ -x "$SAVR_BEFORE_BIN" ] || { echo "SAVR_BEFORE_BIN must name the build to compare with" >&2; exit 1; }

"$VTBED" install >/dev/null
"$VTBED" destroy $PRIMARY >/dev/null 2>&1 || true
"$VTBED" destroy $RECOVERY >/dev/null 2>&1 || true
"$VTBED" create $PRIMARY --coordinator-port 15732 --port-base 16900 >/dev/null
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
cleanup() { "$VTBED" destroy $PRIMARY >/dev/null 2>&1; "$VTBED" destroy $RECOVERY >/dev/null 2>&1; rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
PRIMARY_ENV="$("$VTBED" env $PRIMARY)"
CLUSTER_USER="$(env_value "$PRIMARY_ENV" PGUSER)"
install -m 755 "$SAVR_BIN" "$WORK/savr"
install -m 755 "$SAVR_BEFORE_BIN" "$WORK/savr-before"
chown -R "$CLUSTER_USER" "$WORK"
chmod 755 "$WORK"
"$VTBED" layout $RECOVERY --coordinator-port 25732 --port-base 26900 \
  --repo-config "$(env_value "$PRIMARY_ENV" VTBED_REPO_CONFIG)" >/dev/null
RECOVERY_ENV="$("$VTBED" env $RECOVERY)"
on_primary() { in_cluster "$PRIMARY_ENV" "$1"; }
on_recovery() { in_cluster "$RECOVERY_ENV" "$1"; }

note "primary: $ROWS rows per instance, $((SKEW * ROWS)) on segment 0; backup; $AFTER more per instance ($((SKEW * AFTER)) on segment 0); restore point"
on_primary "$WORK/savr --quiet configure backup --config-file \"\$VTBED_REPO_CONFIG\""
instances="$(cluster_instances "$PRIMARY_ENV")"
fill() { # rows per small instance
  local rows
  while read -r c h p _; do
    rows=$1; [ "$c" = 0 ] && rows=$((SKEW * $1))
    on_primary "PGOPTIONS='-c vt_role=utility' psql -X -q -h $h -p $p -d postgres -c \"CREATE TABLE IF NOT EXISTS bench (n int, pad text); INSERT INTO bench SELECT g, md5(g::text) FROM generate_series(1, $rows) g\""
  done <<<"$instances"
}
fill "$ROWS"
LABEL="$(on_primary "$WORK/savr backup --type full" | sed -n 's/.*Backup label: //p' | tail -n 1)"
fill "$AFTER"
on_primary "$WORK/savr --quiet create-restore-point --suffix bench"
RP="$(on_primary 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
note "backup $LABEL, restore point $RP"

on_recovery "$WORK/savr --quiet configure restore --config-file \"\$VTBED_REPO_CONFIG\" --recovery-cluster-config-file \"\$VTBED_RECOVERY_CONFIG\""
REC_HOME="$(on_recovery 'echo "$SAVR_HOME"')"
VTHOME_DIR="$(on_recovery 'echo "$VTHOME"')"
PATH_SCRIPT="$(printf '%q' "$VTHOME_DIR/vantari_path.sh")"
layout="$(layout_instances "$(env_value "$RECOVERY_ENV" VTBED_RECOVERY_CONFIG)")"
ENGINE_RESTORE="source $PATH_SCRIPT && pgbackrest --log-level-console warn --stanza vtdb-seg-1 --config $(printf '%q' "$REC_HOME/configs/pgbackrest-seg-1.conf") --pg1-path /dev/null restore --set $(printf '%q' "$LABEL") --type name --target $(printf '%q' "$RP") --target-action shutdown --recovery-option recovery_target_timeline=1"

# One instance's replay alone, timed on its host: the server started as savr
# starts it, looked at until it has stopped at its target.
replay_alone() { # content host port datadir
  local d
  d="$(printf '%q' "$4")"
  on_host "$RECOVERY_ENV" "$2" "source $PATH_SCRIPT && start=\$EPOCHREALTIME && pg_ctl -W --pgdata $d --log $d/log/startup.log -o ' -p $3 -c vt_role=utility ' start >/dev/null && while pg_ctl -D $d status >/dev/null 2>&1; do sleep 0.05; done && echo \"\$start \$EPOCHREALTIME\"" |
    awk '{ printf "%.2f\n", $2 - $1 }'
}

# When the last server of the layout stopped: its control file is written
# last at its shutdown (the testbed's hosts share this machine's clock).
last_stop() {
  local c h p d
  while read -r c h p d; do
    on_host "$RECOVERY_ENV" "$h" "stat -c %.9Y $(printf '%q' "$d/global/pg_control")"
  done <<<"$layout" | sort -g | tail -n 1
}

# The estimate errors of a stamped savr run at 1/4, 1/2 and 3/4 of its wall
# time up to END (a stamp); "nan" where no estimate had been printed yet.
estimate_errors() { # file end
  awk -v end="$2" '
    function seconds(text, total, unit) {
      total = 0
      while (match(text, /^[0-9.]+[hms]/)) {
        unit = substr(text, RLENGTH, 1)
        total += substr(text, 1, RLENGTH - 1) * (unit == "h" ? 3600 : unit == "m" ? 60 : 1)
        text = substr(text, RLENGTH + 1)
      }
      return total
    }
    NR == 1 { start = $1 }
    / Restore progress: [0-9]+% done, about [0-9hms.]+ left/ {
      match($0, /about [0-9hms.]+ left/)
      at[++n] = $1; estimate[n] = $1 + seconds(substr($0, RSTART + 6, RLENGTH - 11))
    }
    END {
      wall = end - start
      for (q = 1; q <= 3; q++) {
        best = ""
        for (i = 1; i <= n; i++) if (at[i] <= start + q * wall / 4) best = estimate[i]
        printf "%s%s", (q > 1 ? " " : ""), (best == "" ? "nan" : sprintf("%.1f", 100 * (best - end) / wall))
      }
      printf "\n"
    }' "$1"
}

# A savr build's full restore from an empty layout, default options; prints
# "total replay-wait slack", the slack from the last server's stop to savr's
# report that every instance ended at the restore point.
savr_restore() { # binary
  local out="$WORK/savr-run.txt" ended
  empty_instances "$RECOVERY_ENV" "$layout"
  stamped_savr "$RECOVERY_ENV" "$out" "$1 restore --type full --restore-point $(printf '%q' "$RP")" || { cat "$out" >&2; return 1; }
  ended="$(stamp "$out" "Every segment ended recovery")"
  if grep -qF "Restore progress: " "$out"; then estimate_errors "$out" "$ended" >>"$WORK/estimates"; fi
  echo "$(stamped_total "$out") $(calc "$ended - $(stamp "$out" "Waiting for all segments to replay WAL")") $(calc "$ended - $(last_stop)")"
}

note "warm-up: one untimed restore by each build"
savr_restore "$WORK/savr" >/dev/null
savr_restore "$WORK/savr-before" >/dev/null
: >"$WORK/estimates"

printf '%5s %9s %9s %8s %8s %9s %8s %6s %9s %9s %8s %6s\n' round restore replay limit savr "s.replay" "s.slack" ratio \
  before "b.replay" "b.slack" ratio
: >"$WORK/rounds"
for round in $(seq "$ROUNDS"); do
  empty_instances "$RECOVERY_ENV" "$layout"
  worst_restore=0 worst_replay=0 limit=0
  while read -r c h p d; do
    restore="$(engine_on_all "$RECOVERY_ENV" "$c $h $p $d" "$ENGINE_RESTORE" "$WORK/engine.out")"
    replay="$(replay_alone "$c" "$h" "$p" "$d")"
    note "round $round content $c: restore $(num "$restore") s, replay $replay s"
    if [ "$(calc "($restore + $replay > $limit) ? 1 : 0")" = 1 ]; then
      worst_restore=$restore worst_replay=$replay limit="$(calc "$restore + $replay")"
    fi
  done <<<"$layout"
  read -r savr savr_replay savr_slack <<<"$(savr_restore "$WORK/savr")"
  read -r before before_replay before_slack <<<"$(savr_restore "$WORK/savr-before")"
  row="$worst_restore $worst_replay $limit $savr $savr_replay $savr_slack $(calc "$savr / $limit")"
  row+=" $before $before_replay $before_slack $(calc "$before / $limit")"
  echo "$row" >>"$WORK/rounds"
  # shellcheck disable=SC2086
  printf '%5s %9.2f %9.2f %8.2f %8.2f %9.2f %8.2f %6.2f %9.2f %9.2f %8.2f %6.2f\n' "$round" $row
done
printf '%5s' median
for col in $(seq 11); do
  width=9; case $col in 3 | 4 | 6 | 10) width=8 ;; 7 | 11) width=6 ;; esac
  printf " %${width}.2f" "$(awk -v c="$col" '{ print $c }' "$WORK/rounds" | median)"
done
printf '\n'
note "instances: $(wc -l <<<"$layout"); restore and replay: the instance with the largest sum, each alone; limit: their sum; ratio: savr / limit"
if [ -s "$WORK/estimates" ]; then
  printf '\n%5s %9s %9s %9s\n' round "est.1/4" "est.1/2" "est.3/4"
  awk '{ printf "%5d %9s %9s %9s\n", NR, $1, $2, $3 }' "$WORK/estimates"
  printf '%5s' median
  for col in 1 2 3; do
    values="$(awk -v c="$col" '$c != "nan" { print $c }' "$WORK/estimates")"
    printf ' %9s' "$(if [ -n "$values" ]; then median <<<"$values"; else echo nan; fi)"
  done
  printf '\n'
  note "est.: savr's estimate of its end against the real end, in % of its wall time (positive: estimated late)"
fi
