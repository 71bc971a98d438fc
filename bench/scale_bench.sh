#!/usr/bin/env bash
# How savr's wall time grows with the number of instances. Per size (5, 9,
# 17, 33 instances: coordinator + segments on 2, 4, 4, 8 emulated hosts; the
# recovery layout on hosts 5-8) it creates a primary and a recovery layout
# with tiny data and times, with savr --debug and 1 s polls:
#   configure backup   (engine: its stanza-create and check on every instance at once)
#   backup full        set-up, data phase, restore point (engine: the same backup commands at once)
#   create-restore-point, info backup (engine: its info on every stanza at once)
#   configure restore
#   restore full       engine alone (every instance's restore at once to the same
#                      restore point), savr's total, its replay wait and the rest
#   continuous restore to a later restore point, read-replica enable (then vtstart),
#   info restore, promote (in place), expire backup (of an incremental; engine: expire of one backup at once)
# and prints one table row per size. Every savr output, stamped, stays in
# OUT_DIR for a look at where the time goes.
#
# Run as root, alone on the testbed:
#   flock /run/lock/savr-e2e-turn bench/scale_bench.sh
# Environment: SIZES (default "5 9 17 33"), SAVR_BIN (default build/savr),
# OUT_DIR (default a new /var/tmp/savr-scale.XXXXXX), TRACE=1 also runs, at
# the last size, one more backup and restore under strace and /usr/bin/time
# and prints the programs and ssh sessions savr started and its peak memory.
# PRIMARY_ONLY=1 stops each size after create-restore-point (the primary
# side's commands; the other columns print "-").
set -uo pipefail
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"
VTBED="$BENCH_DIR/../testbed/vtbed"
SAVR_BIN="${SAVR_BIN:-$BENCH_DIR/../build/savr}"
SIZES="${SIZES:-5 9 17 33}"
PRIMARY=scalebench-p RECOVERY=scalebench-r
FAST="--check-state-frequency 1s --create-restore-point-lockfile-frequency 1s"
REPLAY_FAST="--check-state-frequency 1s --cluster-wal-replay-poll-frequency 1s"
POLL="--cluster-start-stop-poll-frequency 1s"

[ "$(id -u)" = 0 ] || die "run as root"
[ -x "$SAVR_BIN" ] || die "no savr binary at $SAVR_BIN; build it first"

# primary hosts, per host; recovery hosts, per host
shape() {
  case "$1" in
    5) echo 2 2 2 2 ;; 9) echo 4 2 4 2 ;; 17) echo 4 4 4 4 ;; 33) echo 8 4 4 8 ;;
    *) die "no shape for $1 instances (sizes: 5 9 17 33)" ;;
  esac
}
for size in $SIZES; do shape "$size" >/dev/null; done

destroy_clusters() {
  "$VTBED" destroy $PRIMARY >/dev/null 2>&1
  "$VTBED" destroy $RECOVERY >/dev/null 2>&1
}
WORK="$(mktemp -d /var/tmp/savr-bench.XXXXXX)"
trap 'destroy_clusters; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
OUT_DIR="${OUT_DIR:-$(mktemp -d /var/tmp/savr-scale.XXXXXX)}"
mkdir -p "$OUT_DIR"
chmod 755 "$OUT_DIR"
flock /run/lock/savr-e2e/install "$VTBED" install >/dev/null || die "testbed install failed"
install -m 755 "$SAVR_BIN" "$WORK/savr"
chmod 755 "$WORK"
SAVR="$WORK/savr --debug"

# One small write on every primary instance at once, so that every restore
# point has WAL before it.
write_all() {
  local c h p d script="pids=()"$'\n'
  while read -r c h p d; do
    script+="PGOPTIONS='-c vt_role=utility -c client_min_messages=warning' psql -X -q -h $h -p $p -d postgres -c 'CREATE TABLE IF NOT EXISTS scale (n int); INSERT INTO scale SELECT generate_series(1, 1000)' & pids+=(\$!)"$'\n'
  done <<<"$P_INSTANCES"
  script+='rc=0; for p in "${pids[@]}"; do wait $p || rc=1; done; exit $rc'
  in_cluster "$PENV" "$script" >/dev/null || die "writing to the primary failed"
}

# savr on the primary / the recovery cluster, stamped into OUT_DIR/size-N/STEP.out
savr_primary() { # step args
  stamped_savr "$PENV" "$SIZE_DIR/$1.out" "$SAVR $2" || { tail -n 20 "$SIZE_DIR/$1.out" >&2; die "savr $2 failed"; }
}
savr_recovery() { # step args
  stamped_savr "$RENV" "$SIZE_DIR/$1.out" "$SAVR $2" || { tail -n 20 "$SIZE_DIR/$1.out" >&2; die "savr $2 failed"; }
}
total() { num "$(stamped_total "$SIZE_DIR/$1.out")"; }
# the coordinator's engine command of a step's output holding the texts, run
# on every instance at once; its wall time, "-" when savr logged none
engine_of() { # step instances env text...
  local text
  text="$(logged_command "$SIZE_DIR/$1.out" pgbackrest 'vtdb-seg-1 ' "${@:4}")"
  if [ -z "$text" ]; then note "no engine command with ${*:4} in $1's output"; echo -; return; fi
  num "$(engine_on_all "$3" "$2" "$text" "$SIZE_DIR/$1.engine.out")" || die "the engine's run for $1 failed"
}

# Programs and ssh sessions savr started (with their peak at once) and its
# peak memory: a savr run under strace and /usr/bin/time.
traced() { # env step args
  local trace="$SIZE_DIR/$2.strace" mem="$SIZE_DIR/$2.time"
  BENCH_WRAP=(strace -f -ttt -e trace=execve -o "$trace")
  in_cluster "$1" "/usr/bin/time -v -o $(printf '%q' "$mem") $WORK/savr $3 >/dev/null 2>&1" || die "traced savr $3 failed"
  BENCH_WRAP=()
  awk -v what="$2" '
    # an execve that other processes interrupted ends on a "resumed" line
    $3 ~ /^execve\(/ { prog = $3; sub(/^execve\("/, "", prog); sub(/".*/, "", prog); pending[$1] = prog }
    ($3 ~ /^execve\(/ || $3 == "<..." && $4 == "execve") && / = 0$/ {
      n = split(pending[$1], parts, "/"); prog = parts[n]
      execs++; count[prog]++
      if (!($1 in alive)) { alive[$1] = 1; now++; if (now > peak) peak = now }
      if (prog == "ssh") { ssh++; sshalive[$1] = 1; sshnow++; if (sshnow > sshpeak) sshpeak = sshnow }
    }
    /\+\+\+ (exited|killed)/ {
      if ($1 in alive) { delete alive[$1]; now-- }
      if ($1 in sshalive) { delete sshalive[$1]; sshnow-- }
    }
    END {
      printf "%s: %d programs started (peak %d at once), %d ssh sessions (peak %d at once); by program:", what, execs, peak, ssh, sshpeak
      for (p in count) printf " %s=%d", p, count[p]
      printf "\n"
    }' "$trace"
  printf '%s: savr peak memory %s kB\n' "$2" "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$mem")"
}

run_size() {
  local size=$1 ph pp rh rp label incr rp1 rp2 f
  read -r ph pp rh rp <<<"$(shape "$size")"
  SIZE_DIR="$OUT_DIR/size-$size"
  mkdir -p "$SIZE_DIR"
  chown vtadmin "$SIZE_DIR"
  destroy_clusters
  "$VTBED" create $PRIMARY --hosts "$ph" --per-host "$pp" --coordinator-port 31432 --port-base 31500 >/dev/null ||
    die "could not create the primary of $size instances"
  PENV="$("$VTBED" env $PRIMARY)"
  "$VTBED" layout $RECOVERY --hosts "$rh" --per-host "$rp" --first-host 5 --coordinator-port 32432 --port-base 32500 \
    --repo-config "$(env_value "$PENV" VTBED_REPO_CONFIG)" >/dev/null || die "could not lay out the recovery cluster"
  RENV="$("$VTBED" env $RECOVERY)"
  P_INSTANCES="$(cluster_instances "$PENV")"
  R_INSTANCES="$(layout_instances "$(env_value "$RENV" VTBED_RECOVERY_CONFIG)")"
  note "$size instances: primary on $ph hosts, recovery on $rh hosts; output in $SIZE_DIR"
  declare -A T=()

  savr_primary configure_backup "configure backup --config-file $(env_value "$PENV" VTBED_REPO_CONFIG)"
  T[cfg]=$(total configure_backup)
  T[cfg_e]=$(num "$(engine_of configure_backup "$P_INSTANCES" "$PENV" ' stanza-create') + $(engine_of configure_backup "$P_INSTANCES" "$PENV" ' check')")
  write_all

  savr_primary backup "backup --type full $FAST"
  f="$SIZE_DIR/backup.out"
  label="$(sed -n 's/.*Backup label: //p' "$f" | tail -n 1)"
  T[bk]=$(total backup)
  T[bk_setup]=$(num "$(stamp "$f" 'Performing backup on all segments') - $(stamp "$f" start)")
  T[bk_data]=$(num "$(stamp "$f" 'Fetch Latest Backup directory from all segments' 2) - $(stamp "$f" 'Performing backup on all segments')")
  T[bk_rp]=$(num "$(stamp "$f" end) - $(stamp "$f" 'Fetch Latest Backup directory from all segments' 2)")
  # the engine alone: the same backup commands under a label of their own,
  # then the engine's expire of that backup (so that savr's restore points
  # stay with savr's backup)
  local text prefix raw
  text="$(logged_command "$f" ' backup --type full --backup-label ' 'vtdb-seg-1 ')"
  prefix="${text%% backup --type full *}"
  raw="$(in_cluster "$PENV" "${prefix/--log-level-console warn/--log-level-console info} backup --type full --generate-backup-label-only --no-expire-auto" | sed -n 's/.*new backup label = //p')"
  [ -n "$raw" ] || die "no backup label from the engine"
  T[bk_e]=$(num "$(engine_on_all "$PENV" "$P_INSTANCES" "$(sed "s#--backup-label [^ ]*#--backup-label $raw#" <<<"$text")" "$SIZE_DIR/backup.engine.out")") ||
    die "the engine's backup failed"
  T[exp_e]=$(num "$(engine_on_all "$PENV" "$P_INSTANCES" "$prefix expire --set $raw" "$SIZE_DIR/expire.engine.out")") ||
    die "the engine's expire failed"

  write_all
  savr_primary restore_point "create-restore-point --suffix one"
  T[rp]=$(total restore_point)
  if [ "${PRIMARY_ONLY:-0}" = 1 ]; then
    print_row
    return
  fi
  rp1="$(in_cluster "$PENV" 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
  write_all
  savr_primary restore_point_2 "create-restore-point --suffix two"
  rp2="$(in_cluster "$PENV" 'cat "$SAVR_HOME/state/savr_create_restore_point.last"')"
  savr_primary info_backup "info backup"
  T[info]=$(total info_backup)
  T[info_e]=$(engine_of info_backup "$P_INSTANCES" "$PENV" ' info')

  savr_recovery configure_restore "configure restore --config-file $(env_value "$RENV" VTBED_REPO_CONFIG) --recovery-cluster-config-file $(env_value "$RENV" VTBED_RECOVERY_CONFIG)"
  T[cfgr]=$(total configure_restore)
  # the engine alone restores the empty layout, then savr does
  local rhome vthome
  rhome="$(env_value "$RENV" SAVR_HOME)" vthome="$(env_value "$RENV" VTHOME)"
  empty_instances "$RENV" "$R_INSTANCES" || die "could not empty the recovery layout"
  T[rs_e]=$(num "$(engine_on_all "$RENV" "$R_INSTANCES" "source $vthome/vantari_path.sh && pgbackrest --log-level-console warn --stanza vtdb-seg-1 --config $rhome/configs/pgbackrest-seg-1.conf --pg1-path /dev/null restore --set $label --type name --target $(printf '%q' "$rp1") --target-action shutdown --recovery-option recovery_target_timeline=1" "$SIZE_DIR/restore.engine.out")") ||
    die "the engine's restore failed"
  empty_instances "$RENV" "$R_INSTANCES" || die "could not empty the recovery layout"
  savr_recovery restore "restore --type full --restore-point $rp1 $REPLAY_FAST"
  f="$SIZE_DIR/restore.out"
  T[rs]=$(total restore)
  T[rs_replay]=$(num "$(stamp "$f" 'All segments are shut down') - $(stamp "$f" 'Waiting for all segments to replay WAL')")
  T[rs_other]=$(num "${T[rs]} - ${T[rs_e]} - ${T[rs_replay]}")
  if [ "${TRACE:-0}" = 1 ] && [ "$size" = "${SIZES##* }" ]; then
    empty_instances "$RENV" "$R_INSTANCES" || die "could not empty the recovery layout"
    traced "$RENV" restore_traced "restore --type full --restore-point $rp1 $REPLAY_FAST"
  fi
  savr_recovery continuous "restore --type continuous --restore-point $rp2 $REPLAY_FAST"
  T[cont]=$(total continuous)
  savr_recovery read_replica "read-replica enable"
  T[rr]=$(total read_replica)
  # the replica runs before it is looked at and promoted in place
  in_cluster "$RENV" "vtstart -a" >"$SIZE_DIR/vtstart.out" 2>&1 || die "vtstart of the read replica failed"
  savr_recovery info_restore "info restore"
  T[infor]=$(total info_restore)
  savr_recovery promote "promote $POLL"
  T[prom]=$(total promote)

  savr_primary backup_incremental "backup --type incremental $FAST"
  incr="$(sed -n 's/.*Backup label: //p' "$SIZE_DIR/backup_incremental.out" | tail -n 1)"
  savr_primary expire "expire backup --backup-label $incr --force <<<y"
  T[exp]=$(total expire)
  if [ "${TRACE:-0}" = 1 ] && [ "$size" = "${SIZES##* }" ]; then
    traced "$PENV" backup_traced "backup --type full $FAST"
  fi

  print_row
}

# The row of run_size's size and times T, "-" for what was not run.
print_row() {
  local ratio=-
  [ -n "${T[rs]:-}" ] && ratio="$(printf '%.2f' "$(calc "${T[rs]} / (${T[rs_e]} + ${T[rs_replay]})")")"
  printf '%5s %6s %6s | %6s %6s %6s %6s %6s | %6s %6s %6s | %6s | %6s %6s %6s %6s %6s | %6s %6s %6s %6s | %6s %6s\n' \
    "$size" "${T[cfg]}" "${T[cfg_e]}" "${T[bk]}" "${T[bk_setup]}" "${T[bk_data]}" "${T[bk_rp]}" "${T[bk_e]}" \
    "${T[rp]}" "${T[info]:--}" "${T[info_e]:--}" "${T[cfgr]:--}" "${T[rs]:--}" "${T[rs_e]:--}" "${T[rs_replay]:--}" \
    "${T[rs_other]:--}" "$ratio" "${T[cont]:--}" "${T[rr]:--}" "${T[infor]:--}" "${T[prom]:--}" "${T[exp]:--}" \
    "${T[exp_e]:--}" >>"$OUT_DIR/table"
  tail -n 1 "$OUT_DIR/table"
  destroy_clusters
}

{
  echo "seconds; e = the engine's own run of the same work, every instance at once; ratio = restore / (engine + replay)"
  printf '%5s %6s %6s | %6s %6s %6s %6s %6s | %6s %6s %6s | %6s | %6s %6s %6s %6s %6s | %6s %6s %6s %6s | %6s %6s\n' \
    inst cfg-bk e backup set-up data rp e crt-rp info-b e cfg-rs restor e replay other ratio contin rr-on info-r promot expire e
} | tee "$OUT_DIR/table"
for size in $SIZES; do run_size "$size"; done
note "savr's stamped output per size: $OUT_DIR"
