#!/usr/bin/env bash
# configure restore --use-existing-cluster on a running cluster of its own with
# mirrors and a standby coordinator: the stash on every host, the generated
# layout file, the delete-mirrors script (standby first) and the warnings; a
# second run replaces everything; the script deletes exactly the mirrors; a
# run without mirrors warns of none and deletes the earlier script.
source "$(dirname "$0")/lib.sh"

# Ports of their own, apart from the shared cluster's (20000 + slot * 100 ...):
# primaries and standby within 23000-23881, mirrors (+1000) within 24010-24881.
SLOT="${CLUSTER#e2e}"
EXISTING="${CLUSTER}mx"
EX_PORT=$((23000 + SLOT * 30))
EX_BASE=$((EX_PORT + 10))
"$VTBED" destroy "$EXISTING" >/dev/null 2>&1
if ! "$VTBED" create "$EXISTING" --hosts 2 --per-host 2 --mirrors --standby \
  --coordinator-port "$EX_PORT" --port-base "$EX_BASE" >/dev/null; then
  fail "could not create the cluster with mirrors and a standby"
  finish
fi
trap '"$VTBED" destroy "$EXISTING" >/dev/null 2>&1' EXIT

EX_ENV="$("$VTBED" env "$EXISTING")"
EX_HOME="$(sed -n 's/^export SAVR_HOME=//p' <<<"$EX_ENV")"
EX_DIR="$(dirname "$EX_HOME")"
EX_REPO_CONFIG="$(sed -n 's/^export VTBED_REPO_CONFIG=//p' <<<"$EX_ENV")"
STASH="$EX_HOME/stash"
STORED="$EX_HOME/current-restore-config.yml"
SCRIPT="$EX_HOME/logs/delete_mirrors_for_restore.sh"
# Primaries: content -> host and data directory (two per host, dataK/vtsegC).
HOST_OF=([0]=127.0.0.2 [1]=127.0.0.2 [2]=127.0.0.3 [3]=127.0.0.3)
dir_of() { # content
  if [ "$1" = -1 ]; then echo "$EX_DIR/coordinator/vtseg-1"; else echo "$EX_DIR/data$(($1 % 2 + 1))/vtseg$1"; fi
}

# The helpers of lib.sh, on this cluster.
on_existing() { local E2E_ENV="$EX_ENV"; "$@"; }

# --- a stale stash entry and the first run
on_existing as_user "echo stale > $(q "$STASH/stale.conf")"
on_existing run_savr configure restore --config-file "$EX_REPO_CONFIG" --use-existing-cluster
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore --use-existing-cluster succeeds"
expect_output "[WARNING]:-Mirrors detected in the user-provided cluster." "the mirrors are warned about"
expect_output "[WARNING]:-The mirrors will be orphaned after configuring for restore. To reclaim the space used by the mirrors, delete them using this generated script: \"$SCRIPT\". Note that you don't need to delete the mirrors unless you run the restore command." \
  "the warning names the delete-mirrors script"
first_out="$OUT"

check_stash() { # description
  local content
  on_existing expect_no_file "$COORD_HOST" "$STASH/stale.conf" "$1: the stash was emptied first"
  for content in -1 0 1 2 3; do
    on_existing on_host "$(instance_host "$content")" "cmp $(printf '%q' "$(dir_of "$content")/postgresql.conf") $(q "$STASH/postgresql$content.conf") &&
      cmp $(printf '%q' "$(dir_of "$content")/pg_hba.conf") $(q "$STASH/pg_hba$content.conf")"
    expect_rc 0 "$1: content $content's postgresql.conf and pg_hba.conf are stashed on $(instance_host "$content")"
  done
  on_existing as_user "cat $(q "$STASH/vt_segment_configuration.csv")"
  local expected="" dbid=1
  for content in -1 0 1 2 3; do
    expected+="$dbid"$'\t'"$content"$'\tp\tp\tn\tu\t'
    if [ "$content" = -1 ]; then expected+="$EX_PORT"$'\t'"$COORD_HOST"$'\t'"$COORD_HOST"; else
      expected+="$((EX_BASE + content % 2))"$'\t'"${HOST_OF[$content]}"$'\t'"${HOST_OF[$content]}"; fi
    expected+=$'\t'"$(dir_of "$content")"$'\n'
    dbid=$((dbid + 1))
  done
  if [ "$OUT"$'\n' = "$expected" ]; then pass "$1: the stashed segment configuration holds the primaries, tab-separated"; else
    fail "$1: stashed segment configuration differs"; diff <(echo "$OUT") <(printf '%s' "$expected") | sed 's/^/  /'; fi
}
check_stash "first run"

# The layout file: every key in order, the master_* keys empty.
expected_yaml="pguser: vtadmin
num_segments: 4
prefix: vtseg
segment_hosts:
  - 127.0.0.2
  - 127.0.0.3
segment_port_base: $EX_BASE
data_directories:
  - $EX_DIR/data1
  - $EX_DIR/data2
coordinator_host: $COORD_HOST
coordinator_port: $EX_PORT
coordinator_data_directory: $EX_DIR/coordinator
master_host: \"\"
master_port: 0
master_data_directory: \"\""
check_stored() { # description
  on_existing as_user "cat $(q "$STORED")"
  if [ "$OUT" = "$expected_yaml" ]; then pass "$1: the generated layout file has every key in order"; else
    fail "$1: the generated layout file differs"; diff <(echo "$OUT") <(echo "$expected_yaml") | sed 's/^/  /'; fi
  on_existing expect_file_mode "$COORD_HOST" "$STORED" 444 "$1: the stored layout file is read-only"
}
check_stored "first run"

# The script: the standby coordinator's line first, then contents 0..3.
expected_script="#! /bin/bash

ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.4 'rm -rf $EX_DIR/standby/vtseg-1'
ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.3 'rm -rf $EX_DIR/mirror1/vtseg0'
ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.3 'rm -rf $EX_DIR/mirror2/vtseg1'
ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.2 'rm -rf $EX_DIR/mirror1/vtseg2'
ssh -o StrictHostKeyChecking=no vtadmin@127.0.0.2 'rm -rf $EX_DIR/mirror2/vtseg3'"
on_existing as_user "cat $(q "$SCRIPT")"
if [ "$OUT" = "$expected_script" ]; then pass "the delete-mirrors script removes the standby first, then each mirror"; else
  fail "the delete-mirrors script differs"; diff <(echo "$OUT") <(echo "$expected_script") | sed 's/^/  /'; fi
on_existing expect_file_mode "$COORD_HOST" "$SCRIPT" 755 "the delete-mirrors script is executable"

for content in -1 0 1 2 3; do
  conf="$EX_HOME/configs/pgbackrest-seg$content.conf"
  on_existing expect_file_contains "$(instance_host "$content")" "$conf" "[vtdb-seg$content]" "content $content has its engine configuration on $(instance_host "$content")"
  on_existing expect_file_contains "$(instance_host "$content")" "$conf" "lock-path=$EX_HOME/locks" "content $content's engine locks are the recovery cluster's own"
  on_existing expect_file_mode "$(instance_host "$content")" "$conf" 600 "content $content's engine configuration is private"
done
on_existing expect_no_file "$COORD_HOST" "$EX_HOME/configs/pgbackrest-seg4.conf" "no engine configuration for a mirror's content beyond the primaries"
on_existing sql "SELECT count(*) FROM vt_segment_configuration"
if [ "$OUT" = 10 ]; then pass "the cluster still runs with its catalog unchanged"; else fail "the cluster's catalog answers $OUT"; fi

# --- a second run replaces the read-only copy and refills the stash
on_existing as_user "echo stale > $(q "$STASH/stale.conf")"
on_existing run_savr configure restore --config-file "$EX_REPO_CONFIG" --use-existing-cluster
expect_savr 0 "Successfully finished configuration steps for restore" "a second run succeeds over the read-only copy"
check_stash "second run"
check_stored "second run"

# --- the script deletes the mirrors' and the standby's data, nothing else
for content in -1 0 1 2 3; do
  case "$content" in -1) h=127.0.0.4 d="$EX_DIR/standby/vtseg-1" ;;
    *) h="${HOST_OF[$(((content + 2) % 4))]}" d="$EX_DIR/mirror$((content % 2 + 1))/vtseg$content" ;; esac
  on_existing on_host "$h" "pg_ctl -D $(q "$d") -m fast -w stop >/dev/null"
done
on_existing as_user "$(q "$SCRIPT")"
expect_rc 0 "the delete-mirrors script runs"
left=""
for d in standby/vtseg-1 mirror1/vtseg0 mirror2/vtseg1 mirror1/vtseg2 mirror2/vtseg3; do [ -e "$EX_DIR/$d" ] && left+=" $d"; done
if [ -z "$left" ]; then pass "the mirrors' and the standby's data directories are gone"; else fail "left behind:$left"; fi
on_existing sql "SELECT 1"
if [ "$OUT" = 1 ]; then pass "the coordinator still answers"; else fail "the coordinator does not answer"; show_last; fi

# A cluster with mirrors says so only once per run: no duplicate warning.
count="$(grep -cF "Mirrors detected in the user-provided cluster." <<<"$first_out")"
if [ "$count" = 1 ]; then pass "the mirrors warning appears once"; else fail "the mirrors warning appears $count times"; fi

# --- without mirrors in the catalog: no warning, and the earlier script goes
on_existing as_user "PGOPTIONS='-c vt_role=utility' psql -X -q -d postgres -v ON_ERROR_STOP=1 -c \"SET allow_system_table_mods = true; DELETE FROM vt_segment_configuration WHERE role = 'm'\""
expect_rc 0 "the mirrors and the standby leave the catalog"
on_existing run_savr configure restore --config-file "$EX_REPO_CONFIG" --use-existing-cluster
expect_savr 0 "Successfully finished configuration steps for restore" "configure restore succeeds without mirrors"
expect_no_output "Mirrors detected" "no mirrors warning without mirrors"
on_existing expect_no_file "$COORD_HOST" "$SCRIPT" "the earlier delete-mirrors script is deleted"
check_stash "without mirrors"
check_stored "without mirrors"

finish
