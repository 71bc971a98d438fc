#!/bin/bash
# Checks the testbed against the calls savr makes of the server, its utilities
# and the engine: creates a primary cluster, a recovery layout and a small
# cluster with mirrors and a standby coordinator, runs the checks, destroys
# them; last, installs a testbed of its own from nothing (fresh_install.sh).
# Run as root.  Exits non-zero if any check failed.
#
# Environment: TB_KEEP=1 leaves the clusters for inspection.
set -uo pipefail
TB="$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)"
VTBED="$TB/vtbed"
STATE=/var/lib/vtbed
# Cluster names and ports of this suite's own: other engineers' clusters (the
# end-to-end tests, the demo) run on the same hosts with the default ports.
P=tbp R=tbr M=tbm
P_CPORT=15532 P_BASE=16500 R_CPORT=25532 R_BASE=26500 M_CPORT=15542 M_BASE=16600
R_HOST=127.0.0.5
failures=0

started=$(date +%s) last=$started
# seconds since the previous report
took() { local now; now=$(date +%s); took="$((now - last))s"; last=$now; }
pass() { took; echo "PASS $1 ($took)"; }
fail() { took; echo "FAIL $1 ($took)${2:+: $2}"; failures=$((failures + 1)); }
# check NAME COMMAND...: passes when the command succeeds
check() { local n="$1"; shift; local out; if out="$("$@" 2>&1)"; then pass "$n"; else fail "$n" "$(tail -n 5 <<<"$out")"; fi; }
# poll SECONDS COMMAND...: true as soon as the command succeeds
poll() { local end=$(( $(date +%s) + $1 )); shift; until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.2; done; }

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
# the clusters and ports are fixed: a second run waits for the first (the lock
# stays with flock, no server started here inherits it)
if [ "${TB_SELF_TEST_LOCKED:-}" != 1 ]; then
  install -d /run/lock/vtbed
  exec env TB_SELF_TEST_LOCKED=1 flock -o /run/lock/vtbed/self-test "$(readlink -f "$0")" "$@"
fi
"$VTBED" install >/dev/null || { echo "FAIL install"; exit 1; }
took; echo "testbed installed ($took)"
destroy_all() { local n; for n in $P $R $M tb-clash; do "$VTBED" destroy $n >/dev/null; done; }
destroy_all
TMPD="$(mktemp -d)"
finish() { destroy_all; rm -rf "$TMPD"; echo "clusters destroyed; $(( $(date +%s) - started ))s in all"; }
[ "${TB_KEEP:-0}" = 1 ] || trap finish EXIT
# the cluster with mirrors and a standby coordinator comes up beside the checks
"$VTBED" create $M --hosts 2 --per-host 1 --first-host 3 --coordinator-port $M_CPORT --port-base $M_BASE \
  --mirrors --standby >"$TMPD/create-$M.log" 2>&1 &
mirrors_pid=$!
"$VTBED" create $P --hosts 2 --per-host 2 --coordinator-port $P_CPORT --port-base $P_BASE >/dev/null ||
  { echo "FAIL create"; exit 1; }
took; echo "cluster created ($took)"
"$VTBED" layout $R --coordinator-port $R_CPORT --port-base $R_BASE \
  --repo-config $STATE/clusters/$P/repo-config.yml >/dev/null || fail "recovery layout"

PENV="$("$VTBED" env $P)"
# as the cluster user, in the primary cluster's environment
u() { runuser -u vtadmin -- bash -c "$PENV
$1"; }
sql() { u "psql -X -q -At -F '|' -v ON_ERROR_STOP=1 <<'SQL'
$1
SQL"; }
# shellcheck source=/dev/null  # the cluster's environment, less its own source line
source <(echo "$PENV" | grep -v '^source')
CONF="$SAVR_HOME/configs"
segs="0 1 2 3"
host_of() { [ "$1" -lt 2 ] && echo 127.0.0.2 || echo 127.0.0.3; }
port_of() { echo $((P_BASE + $1 % 2)); }
dir_of() { [ "$1" = -1 ] && echo "$COORDINATOR_DATA_DIRECTORY" || echo "$STATE/clusters/$P/data$(($1 % 2 + 1))/vtseg$1"; }
# utility-mode psql on a segment
useg() { u "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h $1 -p $2 -d postgres -c $(printf %q "$3")"; }
# the engine command prefix savr renders for an instance
engine() { # content [--with-instance]
  local c="$1" t
  t="source $VTHOME/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pgbackrest --log-level-console warn --stanza vtdb-seg$c --config $CONF/pgbackrest-seg$c.conf"
  [ "${2:-}" = --with-instance ] && t+=" --pg1-path $(dir_of "$c") --pg1-port $([ "$c" = -1 ] && echo "$PGPORT" || port_of "$c")"
  echo "$t"
}
# runs a command text on a host as savr does: locally on the coordinator's, else over ssh
on_host() { if [ "$1" = "$PGHOST" ]; then u "$2"; else u "ssh vtadmin@$1 $(printf %q "$2")"; fi; }
on() { if [ "$1" = -1 ]; then on_host "$PGHOST" "$2"; else on_host "$(host_of "$1")" "$2"; fi; }
# all_contents TEXT [RUNNER]: TEXT (in which $c is the content) on every
# instance's host, all at once; RUNNER (default on: the primary's instances)
# takes the content and the text
all_contents() {
  local c rc=0 pids=() k=0 runner="${2:-on}"
  for c in -1 $segs; do
    "$runner" "$c" "$(eval "echo \"$1\"")" >"$TMPD/content$c.out" 2>&1 &
    pids+=($!)
  done
  for c in -1 $segs; do
    wait "${pids[k]}" || { echo "content $c failed: $(tail -n 3 "$TMPD/content$c.out")"; rc=1; }
    k=$((k + 1))
  done
  return $rc
}

# ---- hosts
check "ssh to a segment host lands on that host" test "$(u "ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.3 cat /tmp/.vtbed-host")" = 127.0.0.3
check "rsync over ssh to a segment host" u "echo hi > /tmp/tb-rsync && rsync -e ssh /tmp/tb-rsync 127.0.0.2:$SAVR_HOME/state/ && ssh 127.0.0.2 cat $SAVR_HOME/state/tb-rsync | grep -qx hi && rm $SAVR_HOME/state/tb-rsync /tmp/tb-rsync"
clash() {
  local out
  out="$("$VTBED" create tb-clash --coordinator-port $P_CPORT --port-base 16900 2>&1)" && return 1
  grep -q "port $P_CPORT on .* is in use" <<<"$out" && [ ! -e $STATE/clusters/tb-clash ]
}
check "create refuses a port another cluster's server holds" clash

# ---- connections and version
banner="$(sql "SELECT pg_catalog.version() AS versionstring")"
check "version banner carries the product version before its first ')'" \
  bash -c "[[ '$banner' == *'(Vantari Database 7.3.0 build '* ]] && [[ '${banner%%)*}' == *'Vantari Database 7.3.0'* ]]"
vtv() { [[ "$(u "postgres --vt-version")" == 'postgres (Vantari Database) 7.3.0 build '* ]]; }
check "postgres --vt-version" vtv
v6role() { { u "PGOPTIONS='-c vt_session_role=utility' psql -X -h 127.0.0.2 -p $P_BASE -c 'select 1'" 2>&1 || true; } | grep -q 'unrecognized configuration parameter "vt_session_role"'; }
check "utility mode: vt_session_role is unknown" v6role
check "utility mode: a segment accepts vt_role=utility" test "$(useg 127.0.0.2 $((P_BASE + 1)) 'SHOW vt_role')" = utility
refused() { ! u "psql -X -h 127.0.0.3 -p $P_BASE -c 'select 1'" >/dev/null 2>&1; }
check "a segment refuses a session not in utility mode" refused
check "read replica session setting" sql "SET vt_hot_standby_snapshot_mode TO 'inconsistent';"
ext="$(sql "SELECT nsp.nspname, e.extversion FROM pg_namespace nsp, pg_extension e WHERE nsp.oid = e.extnamespace AND extname = 'vt_pitr';")"
check "extension vt_pitr 1.1 in pg_catalog" test "$ext" = "pg_catalog|1.1"

# ---- segment configuration
rows="$(sql "
SELECT
	dbid,
	content as contentid,
	role,
	preferred_role as preferredrole,
	mode,
	status,
	port,
	hostname,
	address,
	datadir
FROM vt_segment_configuration
WHERE role = 'p'
ORDER BY content, role DESC;")"
check "segment configuration: one primary row per content" test "$(cut -d'|' -f2 <<<"$rows" | tr '\n' ' ')" = "-1 0 1 2 3 "
check "segment configuration: hosts and ports" test "$(cut -d'|' -f8,7 <<<"$rows" | sed -n 2,5p | tr '\n' ' ')" = "$P_BASE|127.0.0.2 $((P_BASE + 1))|127.0.0.2 $P_BASE|127.0.0.3 $((P_BASE + 1))|127.0.0.3 "

# ---- statements evaluated on every segment
LOC_SQL="
SELECT vt_segment_id, right(pg_walfile_name(pg_current_wal_lsn()), 16) AS location
FROM vt_dist_random('vt_id')
UNION ALL
SELECT -1 AS vt_segment_id, right(pg_walfile_name(pg_current_wal_lsn()), 16) AS location;"
loc="$(sql "$LOC_SQL")"
check "current WAL locations: one row per instance" test "$(cut -d'|' -f1 <<<"$loc" | sort -n | tr '\n' ' ')" = "-1 0 1 2 3 "
check "current WAL locations: 16 hex digits" bash -c "! grep -vqE '^-?[0-9]+\|[0-9A-F]{16}$' <<<'$loc'"
# each segment's own value, not the coordinator's: write WAL on segment 2 only
useg 127.0.0.3 $P_BASE 'SELECT pg_switch_wal(); CREATE TABLE tb_t AS SELECT 1 AS a; SELECT pg_switch_wal();' >/dev/null
loc2="$(sql "$LOC_SQL")"
check "statements over vt_dist_random see each segment's own values" \
  bash -c "[ '$(grep '^2|' <<<"$loc2")' != '$(grep '^2|' <<<"$loc")' ] && [ '$(grep '^1|' <<<"$loc2")' = '$(grep '^1|' <<<"$loc")' ]"
# on a primary these fail, on the segments: proof that they were dispatched
dispatched() { { sql "$1" 2>&1 || true; } | grep -q 'failed on segment 0.*recovery is not in progress'; }
check "replay state of every instance (restore wait) is read on the segments" dispatched "SELECT vt_segment_id, pg_is_wal_replay_paused() as replay_paused,
pg_last_wal_replay_lsn() as replay_lsn from vt_dist_random('vt_id')
UNION ALL
SELECT -1, pg_is_wal_replay_paused() as replay_paused,
pg_last_wal_replay_lsn() as replay_lsn;"
ckpt="$(sql "SELECT -1 as content_id, (pg_control_checkpoint()).timeline_id, pg_last_wal_replay_lsn() AS replay_lsn
UNION ALL
SELECT vt_segment_id as content_id, (pg_control_checkpoint()).timeline_id, pg_last_wal_replay_lsn() AS replay_lsn FROM vt_dist_random('vt_id');")"
check "timeline and replay position of every instance (info restore)" test "$(cut -d'|' -f1,2 <<<"$ckpt" | tr '\n' ' ')" = "-1|1 0|1 1|1 2|1 3|1 "
check "resuming replay reaches the segments" dispatched "SELECT pg_wal_replay_resume()
FROM vt_dist_random('vt_id')
UNION ALL
SELECT pg_wal_replay_resume();"

# ---- settings over all instances
vshow() { u "vtconfig -s wal_level" | grep -q "Segment     value: replica"; }
check "vtconfig -s shows the cluster's value" vshow
vbad() { ! u "vtconfig -c no_such_setting -v 1" >/dev/null 2>&1; }
check "vtconfig refuses an unknown setting" vbad

# ---- engine configuration, stanzas and archiving as savr sets them up
for c in -1 $segs; do
  printf '[vtdb-seg%s]\npg1-socket-path=/tmp\npg1-user=vtadmin\nlog-path=%s\nsavr-state-path=%s\ndb-timeout=360000\nrepo1-type=posix\nrepo1-path=%s/clusters/%s/repo/vtseg%s\n' \
    "$c" "$SAVR_HOME/logs" "$SAVR_HOME/state" "$STATE" "$P" "$c" > "$CONF/pgbackrest-seg$c.conf"
done
chown vtadmin "$CONF"/*; chmod 600 "$CONF"/*
check "stanza-create on every instance" all_contents '$(engine $c --with-instance) stanza-create'
check "vtconfig sets archive_command with %c per instance" u "vtconfig -c archive_command -v \"'pgbackrest --stanza=vtdb-seg%c --config=$CONF/pgbackrest-seg%c.conf archive-push %p --pg1-path \\\$\\(pwd\\)'\" --skipvalidation"
check "vtconfig sets archive_mode" u "vtconfig -c archive_mode -v on"
# (with a file open, as a caller's lock would be: the servers must not keep it)
check "vtstop -ar restarts the cluster" u "vtstop -ar" 9>"$TMPD/held.lock"
check "the servers keep no file of the command that started them" \
  bash -c "! ls -l /proc/$(head -n1 "$COORDINATOR_DATA_DIRECTORY/postmaster.pid")/fd | grep -q held.lock"
ac_per_instance() {
  local c
  for c in $segs; do
    useg "$(host_of $c)" "$(port_of $c)" 'SHOW archive_command' |
      grep -q "vtdb-seg$c --config=.*pgbackrest-seg$c.conf archive-push %p --pg1-path \$(pwd)" || return 1
  done
}
check "archive_command names each instance's stanza" ac_per_instance
check "vtstop -u reloads" u "vtstop -u"
check "engine check on every instance" all_contents '$(engine $c --with-instance) check'
no_warning() { u "$(engine -1) info --output=json 2>&1" | jq -e . >/dev/null; }
check "no configuration warning reaches engine output" no_warning

# ---- labels and a backup of all instances under one label
excl="--exclude pg_stat_tmp/ --exclude pg_replslot/ --exclude pg_dynshmem/ --exclude pg_notify/ --exclude pg_serial/ --exclude pg_snapshots/ --exclude pg_subtrans/ --exclude backups --exclude postgresql.auto.conf.tmp --exclude postmaster.pid --exclude postmaster.opts --exclude log/ --exclude current_logfiles.tmp --exclude pg_internal.init"
label_of() { u "$(engine -1 --with-instance | sed 's/console warn/console info/') backup --type $1 --generate-backup-label-only --no-expire-auto $excl 2>&1" | sed -n 's/.*new backup label = \(.*\)/\1/p' | head -n1; }
backup_all() { # type label
  all_contents "\$(engine \$c --with-instance) backup --type $1 --backup-label $2 --no-expire-auto --start-fast --no-resume --no-checksum-page --archive-timeout 14400 $excl"
}
FULL="$(label_of full)"
check "full label form" bash -c "[[ '$FULL' =~ ^[0-9]{8}-[0-9]{6}F$ ]]"
check "full backup of every instance under one label" backup_all full "$FULL"
latest_dirs() { all_contents '$(engine $c) repo-ls backup/vtdb-seg$c --sort desc --filter F' && head -qn1 "$TMPD"/content*.out | sort -u; }
check "repo-ls of backup/ lists the label on every stanza" test "$(latest_dirs)" = "$FULL"
info_json_all() {
  local c
  for c in -1 $segs; do
    u "$(engine "$c") info --output=json" | jq -e --arg l "$FULL" '.[0].backup[-1].label == $l and .[0].backup[-1].type == "full"' >/dev/null ||
      { echo "content $c"; return 1; }
  done
}
check "info --output=json shows the label on every stanza" info_json_all
info_text() { local out; out="$(u "$(engine 0) info")"; sed -n 2p <<<"$out" | grep -q '^ *status: ' && grep -q "$FULL" <<<"$out"; }
check "info text shows the label and status" info_text
INCR="$(label_of incr)"
check "incremental label form" bash -c "[[ '$INCR' =~ ^${FULL}_[0-9]{8}-[0-9]{6}I$ ]]"
check "incremental backup of every instance" backup_all incr "$INCR"
incr_ref() { u "$(engine 2) info --output=json" | jq -e --arg i "$INCR" --arg f "$FULL" '.[0].backup[-1] | .label == $i and .reference[0] == $f and .type == "incr"' >/dev/null; }
check "incremental backup references its full backup" incr_ref
# a repository the cluster user cannot read: the engine's info exits 0 then
unreadable_repo() { # engine-arguments...
  local d=$STATE/clusters/$P/unreadable out rc
  install -d -m 700 "$d/repo"
  chmod 755 "$d"
  sed "s#^repo1-path=.*#repo1-path=$d/repo#" "$CONF/pgbackrest-seg0.conf" > "$d/seg0.conf"
  chown vtadmin "$d/seg0.conf"
  out="$(u "pgbackrest --stanza=vtdb-seg0 --config=$d/seg0.conf $* 2>&1")"
  rc=$?
  rm -rf "$d"
  [ $rc != 0 ] && grep -q "could not list the backups of stanza vtdb-seg0.*Permission denied" <<<"$out" &&
    ! grep -q "new backup label" <<<"$out"
}
check "no backup label when the stanza's backups cannot be listed" unreadable_repo backup --type incr --generate-backup-label-only
check "info fails when labels cannot be translated" unreadable_repo info
# what the engine says on stderr passes the wrapper as the stock engine says
# it, less the warning about the savr-state-path key; stdout and status too
as_stock_engine() {
  local a t
  for a in "archive-get 000000010000000000000001 /dev/null" "repo-get no/such/file"; do
    a="--stanza=vtdb-seg0 --config=$CONF/pgbackrest-seg0.conf --log-level-console=warn $a"
    for t in stock wrapped; do
      u "$([ $t = stock ] && echo /usr/bin/)pgbackrest $a" >"$TMPD/$t.out" 2>"$TMPD/$t.err"
      echo $? >"$TMPD/$t.rc"
    done
    grep -q "invalid option 'savr-state-path'" "$TMPD/stock.err" && ! cmp -s "$TMPD/stock.rc" - <<<0 &&
      grep -v "invalid option 'savr-state-path'" "$TMPD/stock.err" | cmp - "$TMPD/wrapped.err" &&
      cmp "$TMPD/stock.out" "$TMPD/wrapped.out" && cmp "$TMPD/stock.rc" "$TMPD/wrapped.rc" || return 1
  done
}
check "engine errors reach stderr as the stock engine's, less the savr-state-path warning" as_stock_engine

# ---- restore points; the name carries a quote and a backslash, which the
# server's configuration syntax must escape
RP="tb'rp\\1"
RP_SQL="${RP//\'/\'\'}"
check "checkpoint" sql "CHECKPOINT;"
rp="$(sql "SELECT * FROM pg_catalog.vt_create_restore_point('$RP_SQL') ORDER BY vt_segment_id;")"
check "vt_create_restore_point: one row per instance" test "$(cut -d'|' -f1 <<<"$rp" | tr '\n' ' ')" = "-1 0 1 2 3 "
sw="$(sql "SELECT * FROM pg_catalog.vt_switch_wal() ORDER BY vt_segment_id;")"
check "vt_switch_wal: LSN and closed file per instance" bash -c "! grep -vqE '^-?[0-9]\|[0-9A-F]+/[0-9A-F]+\|[0-9A-F]{24}$' <<<'$sw' && [ \$(wc -l <<<'$sw') = 5 ]"
archived() {
  local a; a="$(sql "SELECT vt_segment_id, last_archived_wal FROM pg_catalog.vt_stat_archiver ORDER BY vt_segment_id;")"
  paste -d'|' <(cut -d'|' -f3 <<<"$sw") <(cut -d'|' -f2 <<<"$a") | awk -F'|' '$2 < $1 { bad = 1 } END { exit bad }'
}
check "vt_stat_archiver shows every closing file archived" poll 120 archived
closing0="$(sed -n 2p <<<"$sw" | cut -d'|' -f3)"
archive_listed() { on 0 "$(engine 0) repo-ls archive/vtdb-seg0/12-1 --recurse --sort desc" | grep -qE "^[0-9A-F]{16}/$closing0-[0-9a-f]{40}"; }
check "archive listed under archive id 12-1" archive_listed
check "repo-put and repo-get of a metadata file" u "$(engine -1) repo-put savr/restore-points/$FULL/tb_rp <<<'{}' && $(engine -1) repo-get savr/restore-points/$FULL/tb_rp | grep -qx '{}' && $(engine -1) repo-ls savr/restore-points --recurse --sort asc | grep -qx '$FULL/tb_rp'"

# ---- restore of the recovery layout to the named restore point, with the
# command texts savr uses on the recovery side
RCDIR=$STATE/clusters/$R
RCONF="$RCDIR/savr/configs"
RSEGFILE="$RCDIR/savr/savr_vt_segment_configuration"
rhost_of() { if [ "$1" = -1 ]; then echo "$PGHOST"; elif [ "$1" -lt 2 ]; then echo $R_HOST; else echo 127.0.0.6; fi; }
rport_of() { if [ "$1" = -1 ]; then echo $R_CPORT; else echo $((R_BASE + $1 % 2)); fi; }
rdir_of() { if [ "$1" = -1 ]; then echo "$RCDIR/coordinator/vtseg-1"; else echo "$RCDIR/data$(($1 % 2 + 1))/vtseg$1"; fi; }
ron() { on_host "$(rhost_of "$1")" "$2"; }
# pg_ctl on a recovery instance in utility mode: content wait-flag action
rctl() { echo "source $VTHOME/vantari_path.sh && pg_ctl $2 --pgdata $(rdir_of "$1") --log $(rdir_of "$1")/log/startup.log -o \" -p $(rport_of "$1") -c vt_role=utility \" $3"; }
rstate() { ron "$1" "source $VTHOME/vantari_path.sh && pg_controldata $(rdir_of "$1") | grep \"Database cluster state\""; }
rdown_in_state() { # state: every instance stopped, in that control file state
  local c
  for c in -1 $segs; do
    ! ron "$c" "source $VTHOME/vantari_path.sh && pg_ctl -D $(rdir_of "$c") status" >/dev/null 2>&1 || return 1
    rstate "$c" 2>/dev/null | grep -q "Database cluster state: *$1\$" || return 1
  done
}
# savr's replay query on the recovery coordinator: content|paused|lsn rows
RSQL="SELECT vt_segment_id, pg_is_wal_replay_paused() as replay_paused,
pg_last_wal_replay_lsn() as replay_lsn from vt_dist_random('vt_id')
UNION ALL
SELECT -1, pg_is_wal_replay_paused() as replay_paused,
pg_last_wal_replay_lsn() as replay_lsn;"
rsql() { u "psql -X -q -At -F '|' -h /tmp -p $R_CPORT -d postgres -v ON_ERROR_STOP=1 -c $(printf %q "$1")"; }
lsn_num() { local h="${1%/*}" l="${1#*/}"; echo $(( (16#$h << 32) + 16#$l )); }
# every instance paused with its replay position at or past its restore point
# (RPLSN: "content|lsn" lines of vt_create_restore_point)
paused_at() { # RPLSN
  local out c paused lsn want
  out="$(rsql "$RSQL")" || return 1
  [ "$(wc -l <<<"$out")" = 5 ] || return 1
  while IFS='|' read -r c paused lsn; do
    want="$(grep "^$c|" <<<"$1" | cut -d'|' -f2)"
    [ "$paused" = t ] && [ -n "$want" ] && [ -n "$lsn" ] && [ "$(lsn_num "$lsn")" -ge "$(lsn_num "$want")" ] || return 1
  done <<<"$out"
}
# utility-mode psql on a recovery instance, on its host through its socket
rseg() { ron "$1" "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h /tmp -p $(rport_of "$1") -d postgres -c $(printf %q "$2")"; }
# The access rules savr writes after a restore: the hosts' own addresses,
# loopback ones left out, so the emulated hosts' 127.0.0.x are not named.
ADDRS="$({ ip -4 address show | grep 'inet '; ip -6 address show | grep 'inet6 '; } | grep -v '127.0.0' | awk '{print $2}' | cut -d/ -f1)"
hba_rules() { # content
  local a
  form() { case "$1" in *:*) echo "$1/128" ;; *) echo "$1/32" ;; esac; }
  if [ "$1" = -1 ]; then
    printf 'local\tall\tvtadmin\tident\nlocal\treplication\tvtadmin\tident\nhost\tall\tvtadmin\tlocalhost\ttrust\n'
    for a in $ADDRS; do printf 'host\tall\tvtadmin\t%s\ttrust\n' "$(form "$a")"; done
    printf 'host\treplication\tvtadmin\tsamehost\ttrust\nhost\treplication\tvtadmin\tlocalhost\ttrust\n'
    for a in $ADDRS; do printf 'host\treplication\tvtadmin\t%s\ttrust\n' "$(form "$a")"; done
  else
    printf 'local\tall\tall\ttrust\nlocal\treplication\tall\ttrust\nhost\tall\tall\t::1/128\ttrust\n'
    printf 'host\treplication\tall\tsamehost\ttrust\nhost\treplication\tall\t::1/128\ttrust\n'
    for a in $ADDRS; do printf 'host\tall\tall\t%s\ttrust\n' "$(form "$a")"; done
    for a in $ADDRS; do printf 'host\tall\tvtadmin\t%s\ttrust\n' "$(form "$a")"; done
  fi
}

for c in -1 $segs; do
  sed "s#savr-state-path=.*#savr-state-path=$RCDIR/savr/state#; s#log-path=.*#log-path=$RCDIR/savr/logs#" "$CONF/pgbackrest-seg$c.conf" > "$RCONF/pgbackrest-seg$c.conf"
done
chown vtadmin "$RCONF"/*; chmod 600 "$RCONF"/*
restore_text() { echo "source $VTHOME/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pgbackrest --log-level-console warn --stanza vtdb-seg$1 --config $RCONF/pgbackrest-seg$1.conf --pg1-path $(rdir_of "$1") restore --set $INCR --type name --target $(printf %q "$RP") --target-action shutdown --recovery-option recovery_target_timeline=1"; }
held() {
  local hold="$RCDIR/savr/state/vtbed-hold-restore" rc
  u "touch $hold"
  ron 0 "timeout 3 bash -c $(printf %q "$(restore_text 0)")"; rc=$?
  rm -f "$hold"
  [ $rc = 124 ] && [ -z "$(ls -A "$(rdir_of 0)" 2>/dev/null)" ]
}
check "a restore waits while the savr home's hold file exists" held
check "engine restore of every instance by label to the restore point" all_contents '$(restore_text $c)' ron
quoted_target() { local c; for c in -1 $segs; do grep -Fqx "recovery_target_name = 'tb''rp\\\\1'" "$(rdir_of "$c")/postgresql.auto.conf" || return 1; done; }
check "recovery_target_name written with quote and backslash doubled" quoted_target
edit_text() { echo "perl -p -i -e 's/^port[ ]*=[ ]*\\d+/port=$(rport_of "$1")/' $(rdir_of "$1")/postgresql.conf && echo \"archive_mode = off # Disabled by savr\" >> $(rdir_of "$1")/postgresql.conf"; }
check "ports and archiving edited as savr does" all_contents '$(edit_text $c)' ron
for c in -1 $segs; do hba_rules "$c" >"$(rdir_of "$c")/pg_hba.conf"; chown vtadmin "$(rdir_of "$c")/pg_hba.conf"; done
check "pg_ctl start -W of every instance with utility-mode server options" all_contents '$(rctl $c -W start)' ron
check "every restored instance replays to the restore point and shuts down in recovery" poll 180 rdown_in_state "shut down in recovery"
stopped_at_rp() { local c; for c in -1 $segs; do grep -rqF "recovery stopping at restore point \"$RP\"" "$(rdir_of "$c")/log" || return 1; done; }
check "each stopped at the named restore point" stopped_at_rp

# ---- read replica: hot standby paused at a restore point, on the recovery
# segment configuration file, beside the running primary.  The archive holds
# more than the restore point: a second one after more data.
useg 127.0.0.3 $P_BASE 'INSERT INTO tb_t VALUES (2)' >/dev/null
rp2="$(sql "CHECKPOINT; SELECT * FROM pg_catalog.vt_create_restore_point('tb_rp2') ORDER BY vt_segment_id;")"
sw="$(sql "SELECT * FROM pg_catalog.vt_switch_wal() ORDER BY vt_segment_id;")"
check "the second restore point's WAL is archived" poll 120 archived
: >"$RSEGFILE"
for c in -1 $segs; do
  echo "$(awk -F= '{print $2}' "$(rdir_of "$c")/internal.auto.conf") $c p p n u $(rport_of "$c") $(rhost_of "$c") $(rhost_of "$c") $(rdir_of "$c")" >>"$RSEGFILE"
done
chown vtadmin "$RSEGFILE"
ENABLED="# Enabled by savr; read replica mode requested"
# (the server reads 'tb''rp\\1' as the name tb'rp\1)
rr_text() {
  local d; d="$(rdir_of "$1")"
  printf '%s\n' "printf '%s\\n' $(printf %q "hot_standby = 'on' $ENABLED") $(printf %q "vt_segment_configuration_file = '$RSEGFILE' $ENABLED") $(printf %q "vt_pause_on_restore_point_replay = 'tb''rp\\\\1' $ENABLED") >> $d/postgresql.conf && printf '%s\\n' \"recovery_target_name = ''\" \"recovery_target_timeline = latest\" \"recovery_target_action = shutdown\" >> $d/postgresql.auto.conf"
}
check "hot standby settings (pause point with a quote and a backslash)" all_contents '$(rr_text $c)' ron
RENV="$("$VTBED" env $R)"
ur() { runuser -u vtadmin -- bash -c "$RENV
$1"; }
check "vtstart starts the recovery cluster from the recovery segment configuration file" ur "vtstart -a"
isready_text() { echo "source $VTHOME/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pg_isready -q -h $(rhost_of "$1") -p $(rport_of "$1") -d postgres"; }
check "every instance is ready (pg_isready in utility mode)" all_contents '$(isready_text $c)' ron
dispatched_here="$(rsql "SELECT vt_segment_id, btrim(pg_read_file('/tmp/.vtbed-host'), E'\\n'), current_setting('port') FROM vt_dist_random('vt_id') ORDER BY 1")"
check "the recovery coordinator dispatches to the recovery instances (their hosts and ports) under savr's access rules, not to the restored catalog's" test "$(echo $dispatched_here)" = \
  "0|$R_HOST|$R_BASE 1|$R_HOST|$((R_BASE + 1)) 2|127.0.0.6|$R_BASE 3|127.0.0.6|$((R_BASE + 1))"
check "replay pauses on every instance at the restore point" poll 120 paused_at "$rp"
check "the paused segment shows the data of the restore point" test "$(rseg 2 'SELECT count(*) FROM tb_t')" = 1
move_text() { echo "echo \"vt_pause_on_restore_point_replay = 'tb_rp2' $ENABLED\" >> $(rdir_of "$1")/postgresql.conf && $(rctl "$1" -w reload)"; }
check "the pause point moves (pg_ctl reload -w)" all_contents '$(move_text $c)' ron
check "replay resumes on every instance" rsql "SET vt_hot_standby_snapshot_mode TO 'inconsistent';
SELECT pg_wal_replay_resume()
FROM vt_dist_random('vt_id')
UNION ALL
SELECT pg_wal_replay_resume();"
check "replay pauses on every instance at the next restore point" poll 120 paused_at "$rp2"
check "the paused segment shows the data of the next restore point" test "$(rseg 2 'SELECT count(*) FROM tb_t')" = 2
check "pg_ctl stop -W -m fast of every instance" all_contents '$(rctl $c -W stop\ -m\ fast)' ron
check "every hot standby is down in recovery" poll 60 rdown_in_state "shut down in recovery"

# ---- promotion of the restored coordinator in utility mode
coordinator_paused() { [ "$(rseg -1 'SELECT pg_is_wal_replay_paused()')" = t ]; }
check "the restored coordinator starts alone in utility mode" ron -1 "$(rctl -1 -W start)"
check "it pauses at its restore point" poll 120 coordinator_paused
utility_after_reload() { ron -1 "$(rctl -1 -w reload)" >/dev/null && sleep 1 && [ "$(rsql 'SHOW vt_role')" = utility ]; }
check "server options (-o) outlast a reload" utility_after_reload
check "pg_ctl promote -W" ron -1 "$(rctl -1 -W promote)"
rpromoted() { [ "$(sed -n 8p "$(rdir_of -1)/postmaster.pid" 2>/dev/null | tr -d ' ')" = dtmready ]; }
check "the promoted coordinator shows dtmready" poll 120 rpromoted
resume_refused() { ! rsql "SELECT pg_wal_replay_resume()" >/dev/null 2>&1; }
check "resuming replay after the promotion is refused, as PostgreSQL 15 does" resume_refused
check "and stops" ron -1 "$(rctl -1 -w "stop -m fast")"

# ---- engine: expire, drop marker
check "expire --set by label on every stanza" all_contents '$(engine $c) expire --set $INCR'
check "expired label gone from every stanza" test "$(latest_dirs)" = "$FULL"
drop_marker() {
  local d=$STATE/clusters/$P/dropcheck state="$SAVR_HOME/state" w rc
  install -d -o vtadmin "$d/pg_wal/archive_status" "$d/spool"
  sed "s#^repo1-path=.*#&\narchive-async=y\nspool-path=$d/spool\narchive-push-queue-max=1MiB#" "$CONF/pgbackrest-seg0.conf" > "$d/seg0.conf"
  # two ready segments (sparse) exceed the 1 MiB queue
  for w in 000000010000000000000041 000000010000000000000042; do
    truncate -s 64M "$d/pg_wal/$w"
    touch "$d/pg_wal/archive_status/$w.ready"
  done
  chown -R vtadmin "$d"
  rm -f "$state/vtdb-seg0-archive-push-dropped-file"
  u "cd $d && pgbackrest --stanza=vtdb-seg0 --config=$d/seg0.conf archive-push pg_wal/000000010000000000000042 --pg1-path \$(pwd)"
  rc=$?
  rm -rf "$d"
  [ $rc = 0 ] && [ -e "$state/vtdb-seg0-archive-push-dropped-file" ]
}
check "archive-push that drops WAL leaves the drop marker" drop_marker

# ---- catalog and coordinator status
guarded() { ! sql "DELETE FROM vt_segment_configuration WHERE role = 'm';" >/dev/null 2>&1; }
check "catalog writes need allow_system_table_mods" guarded
check "catalog update as promote does it" sql "SET application_name TO 'savr';
SET allow_system_table_mods=true;
DELETE FROM vt_segment_configuration WHERE role = 'm';
UPDATE vt_segment_configuration SET port=$P_BASE, datadir='$(dir_of 0)', hostname='127.0.0.2', address='127.0.0.2', mode='n', role='p', preferred_role='p' WHERE content=0;"
check "failover count query" test "$(sql "SELECT count(*) FROM vt_configuration_history WHERE \"description\" ~ 'to m, d' AND dbid IN (1,2,3,4,5)")" = 0
check "ready coordinator shows dtmready" test "$(sed -n 8p "$COORDINATOR_DATA_DIRECTORY/postmaster.pid" | tr -d ' ')" = dtmready
vtstop_no_mode() { local out; ! out="$(u "vtstop -a -M" 2>&1)" && grep -q -- "-M needs a stop mode" <<<"$out" && u "vtstop -u" >/dev/null; }
check "vtstop -M without a mode is refused and stops nothing" vtstop_no_mode
check "vtstop -a stops every instance" u "vtstop -a"
check "vtstart starts every instance" u "vtstart -a && PGOPTIONS='-c vt_role=utility' pg_isready -q -h 127.0.0.3 -p $((P_BASE + 1)) -d postgres"

# ---- mirrors and a standby coordinator
if wait $mirrors_pid; then
  pass "create --mirrors --standby"
  MENV="$("$VTBED" env $M)"
  um() { runuser -u vtadmin -- bash -c "$MENV
$1"; }
  mseg() { um "PGOPTIONS='-c vt_role=utility' psql -X -q -At -h $1 -p $2 -d postgres -c $(printf %q "$3")"; }
  mrows="$(um "psql -X -At -F' ' -c \"SELECT content, role, hostname, port FROM vt_segment_configuration ORDER BY content, role DESC\"")"
  check "catalog lists primaries, mirrors and the standby" test "$(echo $mrows)" = \
    "-1 p $(hostname) $M_CPORT -1 m 127.0.0.6 $((M_CPORT + 1)) 0 p 127.0.0.4 $M_BASE 0 m 127.0.0.5 $((M_BASE + 1000)) 1 p 127.0.0.5 $M_BASE 1 m 127.0.0.4 $((M_BASE + 1000))"
  streaming() {
    [ "$(um "psql -X -At -c \"SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'\"")" = 1 ] &&
      [ "$(mseg 127.0.0.4 $M_BASE "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")" = 1 ] &&
      [ "$(mseg 127.0.0.5 $M_BASE "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")" = 1 ]
  }
  check "every primary streams to its mirror or standby" poll 60 streaming
  check "a mirror is a hot standby" test "$(mseg 127.0.0.5 $((M_BASE + 1000)) 'SELECT pg_is_in_recovery()')" = t
  lsn0="$(mseg 127.0.0.4 $M_BASE "CREATE TABLE tb_m AS SELECT 1 AS a; SELECT pg_current_wal_lsn()")"
  replayed() { [ "$(mseg 127.0.0.5 $((M_BASE + 1000)) "SELECT pg_last_wal_replay_lsn() >= '$lsn0'")" = t ]; }
  check "a mirror replays its primary's WAL" poll 60 replayed
  SDIR=$STATE/clusters/$M/standby/vtseg-1
  check "standby coordinator runs in recovery" test "$(um "psql -X -At -h 127.0.0.6 -p $((M_CPORT + 1)) -c 'SELECT pg_is_in_recovery()'")" = t
  promoted_ready() { [ "$(sed -n 8p "$SDIR/postmaster.pid" | tr -d ' ')" = dtmready ]; }
  check "pg_ctl promote of the standby coordinator" um "ssh 127.0.0.6 $(printf %q "source $VTHOME/vantari_path.sh && pg_ctl promote -D $SDIR")"
  check "promoted standby coordinator shows dtmready" poll 60 promoted_ready
  check "vtstop -a stops primaries, mirrors and standby" um "vtstop -a"
  check "no server of the cluster is left" bash -c "! ls $STATE/clusters/$M/*/*/postmaster.pid 2>/dev/null"
else
  fail "create --mirrors --standby" "$(tail -n 5 "$TMPD/create-$M.log")"
fi

# ---- a machine that never saw the testbed (a user, state and sshd of its own)
check "install from nothing, again and after a restart; a cluster there" "$TB/tests/fresh_install.sh"

echo "testbed checks done in $(( $(date +%s) - started ))s: $failures failed"
[ "$failures" = 0 ]
