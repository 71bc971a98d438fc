#!/usr/bin/env bash
# The status as metrics for a monitor: info backup and verify on the primary,
# info restore on the recovery cluster (left stopped in recovery by 82) write
# theirs with --output prometheus --metrics-file into one directory; the
# values are checked against the repository, the restore's record and the
# recovery instances' control files; Debian's prometheus-node-exporter, on a
# spare port with its textfile collector on that directory, serves the same
# values over HTTP, and promtool finds no problem in them. The exporter is
# stopped at the end.
source "$(dirname "$0")/lib.sh"

for tool in prometheus-node-exporter promtool curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (packages prometheus-node-exporter, prometheus, curl: scripts/install-deps.sh)"
    exit 0
  fi
done
need_restored_recovery

METRICS="$FILES/metrics"
as_user "mkdir -p $(q "$METRICS")"

# The value of one sample (name and labels as written) in a metrics text.
# A label value may hold blanks: the value is the line's last field.
value_of() { # text sample
  awk -v s="$2" 'match($0, / [^ ]+$/) && substr($0, 1, RSTART - 1) == s { print substr($0, RSTART + 1) }' <<<"$1"
}
expect_value() { # text sample expected description
  local v
  v="$(value_of "$1" "$2")"
  if [ "$v" = "$3" ]; then pass "$4"; else fail "$4 ($2 is '${v}', expected '$3')"; fi
}
# Seconds since the epoch of a restore point name's head (local time).
epoch_of_name() { # name
  date -d "${1:0:8} ${1:9:2}:${1:11:2}:${1:13:2}" +%s
}
# The savr samples of a metrics text, one "name{sorted labels} value" a line,
# sorted, the values as integers: node_exporter sorts labels and writes
# floats in its own form.
canonical() {
  awk '/^savr_/ && match($0, / [^ ]+$/) {
    key = substr($0, 1, RSTART - 1)
    value = substr($0, RSTART + 1)
    if (index(key, "{") > 0) {
      name = substr(key, 1, index(key, "{") - 1)
      n = split(substr(key, index(key, "{") + 1, length(key) - index(key, "{") - 1), labels, ",")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (labels[j] < labels[i]) { t = labels[i]; labels[i] = labels[j]; labels[j] = t }
      key = name "{"
      for (i = 1; i <= n; i++) key = key (i > 1 ? "," : "") labels[i]
      key = key "}"
    }
    printf "%s %.0f\n", key, value
  }' | sort
}

# --- info backup: against the repository's catalog and the engine's info
run_savr info backup --output prometheus --metrics-file "$METRICS/savr_backup.prom"
expect_rc 0 "info backup --output prometheus --metrics-file succeeds"
if [ -z "$OUT" ]; then pass "nothing is printed on standard output"; else fail "standard output: $OUT"; fi
expect_output "Metrics written to $METRICS/savr_backup.prom" "info backup names the file it wrote"
backup_metrics="$(cat "$METRICS/savr_backup.prom")"
written="$(stat -c %Y "$METRICS/savr_backup.prom")"
expect_file_mode "$COORD_HOST" "$METRICS/savr_backup.prom" 644 "the metrics file can be read by the exporter's user"

as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc"
mapfile -t labels < <(grep -v / <<<"$OUT")
newest_name="$(grep / <<<"$OUT" | cut -d/ -f2- | sort | tail -n 1)"
as_user "$(engine_command -1) info --output=json"
engine_info="$OUT"
completed=0
for label in "${labels[@]}"; do
  jq -e --arg l "$label" '.[0].backup[] | select(.label == $l)' <<<"$engine_info" >/dev/null && completed=$((completed + 1))
done
expect_value "$backup_metrics" savr_backups "$completed" "savr_backups counts the $completed backups with restore points"
rp_time="$(epoch_of_name "$newest_name")"
expect_value "$backup_metrics" savr_restore_point_newest_timestamp_seconds "$rp_time" \
  "the newest restore point's time is that of $newest_name"
rp_age="$(value_of "$backup_metrics" savr_restore_point_newest_age_seconds)"
if [ -n "$rp_age" ] && [ $((written - rp_time - rp_age)) -ge 0 ] && [ $((written - rp_time - rp_age)) -le 2 ]; then
  pass "the newest restore point's age ($rp_age s) runs to when the file was written"
else
  fail "newest restore point age '$rp_age' (time $rp_time, file written $written)"
fi
newest_label="${labels[${#labels[@]} - 1]}"
coordinator_stop="$(jq --arg l "$newest_label" '.[0].backup[] | select(.label == $l) | .timestamp.stop' <<<"$engine_info")"
stop="$(value_of "$backup_metrics" savr_backup_newest_stop_timestamp_seconds)"
backup_age="$(value_of "$backup_metrics" savr_backup_newest_age_seconds)"
# The stop over every stanza: the coordinator's or a segment's a little later.
if [ -n "$stop" ] && [ "$stop" -ge "$coordinator_stop" ] && [ "$stop" -le $((coordinator_stop + 120)) ] &&
  [ $((written - stop - backup_age)) -ge 0 ] && [ $((written - stop - backup_age)) -le 2 ]; then
  pass "the newest backup $newest_label stopped at $stop, $backup_age s before the file was written"
else
  fail "newest backup stop '$stop' age '$backup_age' (coordinator's stop $coordinator_stop, written $written)"
fi

# --- verify: the verdict and its time
before_verify="$(date +%s)"
run_savr verify --output prometheus --metrics-file "$METRICS/savr_verify.prom"
expect_rc 0 "verify --output prometheus passes"
verify_metrics="$(cat "$METRICS/savr_verify.prom")"
expect_value "$verify_metrics" savr_verify_passed 1 "savr_verify_passed is 1"
expect_value "$verify_metrics" "savr_verify_info{restore_point=\"$newest_name\",backup_label=\"$newest_label\"}" 1 \
  "verify names the newest restore point and its backup"
passed_contents="$(grep -c '^savr_verify_content_passed{content="[-0-9]*"} 1$' <<<"$verify_metrics")"
sql "SELECT count(*) FROM vt_segment_configuration WHERE role = 'p'"
if [ "$passed_contents" = "$OUT" ]; then pass "every content passed"; else fail "$passed_contents contents passed"; fi
verified_at="$(value_of "$verify_metrics" savr_verify_timestamp_seconds)"
if [ -n "$verified_at" ] && [ "$verified_at" -ge "$before_verify" ] && [ "$verified_at" -le "$(date +%s)" ]; then
  pass "the verify's time is when it ran"
else
  fail "verify time '$verified_at' (ran from $before_verify)"
fi

# --- info restore: against the restore's record and the control files
# The newest file of each stanza's archive in the repository, before and
# after the run (the primary may archive meanwhile).
newest_archived() { # content
  find "$REPO_DIR" -path "*/archive/vtdb-seg$1/*" -type f -printf '%f\n' | grep -E '^[0-9A-F]{24}-' | cut -c1-24 | sort | tail -n 1
}
declare -A archived_before archived_after
while read -r c _; do archived_before[$c]="$(newest_archived "$c")"; done < <(recovery_instances)
run_savr_recovery info restore --output prometheus --metrics-file "$METRICS/savr_restore.prom"
expect_rc 0 "info restore --output prometheus --metrics-file succeeds"
restore_metrics="$(cat "$METRICS/savr_restore.prom")"
while read -r c _; do archived_after[$c]="$(newest_archived "$c")"; done < <(recovery_instances)
as_recovery_user "cat $(q "$REC_STATE_DIR/savr_restore.last")"
# A value of the YAML record, its quotes undone (a restore point name may
# hold a blank or a quote).
record() {
  local v
  v="$(sed -n "s/^$1: *//p" <<<"$OUT")"
  case "$v" in
    \'*\') v="${v:1:${#v}-2}" v="${v//\'\'/\'}" ;;
    \"*\") v="${v:1:${#v}-2}" v="${v//\\\"/\"}" ;;
  esac
  printf '%s' "$v"
}
last_type="$(record type)" last_label="$(record label)" last_point="$(record restorepoint)"
[ "$last_type" = incr ] && last_type=incremental
expect_value "$restore_metrics" \
  "savr_restore_last_info{type=\"$last_type\",restore_point=\"$last_point\",backup_label=\"$last_label\"}" 1 \
  "the last restore is the recorded one ($last_type to $last_point)"
expect_value "$restore_metrics" savr_restore_last_stop_timestamp_seconds "$(date -d "$(record stoptimestamp)" +%s)" \
  "the last restore's stop time is the recorded one"
expect_value "$restore_metrics" savr_restore_last_restore_point_timestamp_seconds "$(epoch_of_name "$last_point")" \
  "the recovery cluster's data is of $last_point"
expect_value "$restore_metrics" savr_recovery_in_recovery 1 "the recovery cluster is in recovery"
expect_value "$restore_metrics" savr_recovery_read_replica 0 "Read Replica mode is off"
expect_value "$restore_metrics" savr_restore_last_failed 0 "the last restore did not fail"
expect_value "$restore_metrics" savr_restore_unfinished 0 "no restore is unfinished"
# The lag: from the file of the REDO point of the instance's latest
# checkpoint to the newest archived file.
wal_number() { echo $((16#${1:8:8} * 64 + 16#${1:16:8})); }
while read -r c h _ d; do
  on_recovery_host "$h" "source $(q "$VTHOME/vantari_path.sh") && pg_controldata $(q "$d")"
  replayed="$(sed -n "s/^Latest checkpoint's REDO WAL file: *//p" <<<"$OUT")"
  lag="$(value_of "$restore_metrics" "savr_recovery_lag_files{content=\"$c\"}")"
  low=$(($(wal_number "${archived_before[$c]}") - $(wal_number "$replayed")))
  high=$(($(wal_number "${archived_after[$c]}") - $(wal_number "$replayed")))
  if [ -n "$lag" ] && [ "$lag" -ge "$low" ] && [ "$lag" -le "$high" ]; then
    pass "content $c lags $lag files from $replayed to ${archived_after[$c]}"
  else
    fail "content $c lag '$lag', expected $low to $high (from $replayed)"
  fi
done < <(recovery_instances)
run_savr_recovery info restore --output json --quiet
all=1
for c in $(jq '.instances[].content' <<<"$OUT"); do
  at="$(jq --argjson c "$c" '.instances[] | select(.content == $c) | .at_restore_point' <<<"$OUT")"
  [ "$at" = true ] || all=0
  expect_value "$restore_metrics" "savr_recovery_at_restore_point{content=\"$c\"}" "$([ "$at" = true ] && echo 1 || echo 0)" \
    "content $c at its restore point as info restore proves it ($at)"
done
expect_value "$restore_metrics" savr_recovery_all_at_restore_point "$all" "every instance at the restore point: $all"

# --- a file that cannot be written fails the command and leaves the old one
run_savr info restore --metrics-file "$METRICS/savr_restore.prom"
expect_savr 1 "metrics-file flag can only be used with output prometheus" "--metrics-file needs --output prometheus"
as_user "chmod 555 $(q "$METRICS")"
run_savr_recovery info restore --output prometheus --metrics-file "$METRICS/savr_restore.prom"
expect_savr 1 "unable to write the metrics file $METRICS/savr_restore.prom" "an unwritable metrics directory fails the command"
as_user "chmod 755 $(q "$METRICS")"
if [ "$(cat "$METRICS/savr_restore.prom")" = "$restore_metrics" ]; then pass "the old metrics file is left whole"; else fail "the metrics file changed"; fi

as_user "ls -A $(q "$METRICS")"
if [ "$OUT" = $'savr_backup.prom\nsavr_restore.prom\nsavr_verify.prom' ]; then
  pass "the directory holds the three metrics files and no temporary file"
else
  fail "the metrics directory holds: $OUT"
fi

# --- promtool and node_exporter's textfile collector
for file in "$METRICS"/*.prom; do
  if problems="$(promtool check metrics <"$file" 2>&1)"; then pass "promtool finds no problem in ${file##*/}"; else fail "promtool on ${file##*/}: $problems"; fi
done
port=$((E2E_SPARE_PORT_BASE + 9))
prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$METRICS" >"$FILES/node-exporter.log" 2>&1 &
exporter=$!
trap 'kill "$exporter" 2>/dev/null; wait "$exporter" 2>/dev/null' EXIT
scraped=""
for _ in $(seq 50); do
  scraped="$(curl -sf "http://127.0.0.1:$port/metrics")" && break
  sleep 0.2
done
if [ -n "$scraped" ]; then pass "node_exporter serves the metrics over HTTP"; else fail "no answer from node_exporter"; cat "$FILES/node-exporter.log"; fi
expect_value "$scraped" node_textfile_scrape_error 0 "the textfile collector read every file"
if [ "$(canonical <<<"$scraped")" = "$(cat "$METRICS"/*.prom | canonical)" ]; then
  pass "the scraped savr samples are those of the files"
else
  fail "the scraped savr samples differ"
  diff <(canonical <<<"$scraped") <(cat "$METRICS"/*.prom | canonical) | head -n 20
fi
if problems="$(promtool check metrics <<<"$scraped" 2>&1)"; then pass "promtool finds no problem in the scrape"; else fail "promtool on the scrape: $problems"; fi
kill "$exporter" && wait "$exporter"
trap - EXIT
if curl -sf "http://127.0.0.1:$port/metrics" >/dev/null; then fail "the exporter still answers"; else pass "the exporter is stopped"; fi

finish
