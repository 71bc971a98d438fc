#!/usr/bin/env bash
# info backup on the backed-up cluster in every view: backups, restore
# points, detail, time windows, refused options, and without --detail while
# the cluster is down.
source "$(dirname "$0")/lib.sh"
need_restore_points 2

# The report alone: --quiet keeps the INFO lines off standard output.
info() { run_savr info backup --quiet "$@"; }
long_time() { # restore point name or YYYYMMDD-HHMMSS -> "September 19 2022, 12:25:16"
  local t="${1%%R*}"
  LC_ALL=C date -d "${t:0:8} ${t:9:2}:${t:11:2}:${t:13:2}" +'%B %d %Y, %H:%M:%S'
}
expect_stdout_lacks() { # text description
  if grep -qF -- "$1" <<<"$OUT"; then fail "$2 (\"$1\" shown)"; show_last; else pass "$2"; fi
}

as_user "$(engine_command -1) repo-ls savr/restore-points --recurse --sort asc"
catalog="$OUT"
mapfile -t labels < <(grep -v / <<<"$catalog")
mapfile -t names < <(grep / <<<"$catalog" | cut -d/ -f2- | sort)
if [ "${#labels[@]}" -ge 1 ] && [ "${#names[@]}" -ge 2 ]; then
  pass "the catalog holds ${#labels[@]} backup(s) and ${#names[@]} restore points"
else
  fail "the catalog holds too little to show: $catalog"
  finish
fi
first_label="${labels[0]}"
last_name="${names[${#names[@]} - 1]}"

# --- backup view
info
expect_rc 0 "info backup succeeds"
if [[ "$OUT" == "full backup: $first_label"$'\n\t'"Restore Points:"* ]]; then
  pass "the report starts with the first full backup"
else
  fail "the report starts otherwise"; show_last
fi
for label in "${labels[@]}"; do
  case "$label" in
    *I) expect_output "$(printf '\tincremental backup: %s\n\tRestore Points:' "$label")" "incremental backup $label is listed under its full backup" ;;
    *) expect_output "$(printf 'full backup: %s\n\tRestore Points:' "$label")" "full backup $label is listed" ;;
  esac
done
missing=0
for name in "${names[@]}"; do
  grep -qF -- "$(printf '\t\t%s: %s' "$name" "$(long_time "$name")")" <<<"$OUT" || { missing=1; fail "restore point $name is not listed with its time"; }
done
[ "$missing" = 0 ] && pass "every restore point is listed with its time"

# --- restore point view
info --format restore-points
expect_rc 0 "info backup --format restore-points succeeds"
expect_output "$(long_time "$last_name") (restore point: $last_name)" "the restore point view shows the last restore point with its time"
expect_output "$(printf '\tfull backup: %s (backup_label: %s)' "$(long_time "$first_label")" "$first_label")" \
  "the restore point view names the full backup"
expect_equal "$(grep -c '(restore point: ' <<<"$OUT")" "${#names[@]}" "one entry per restore point"

# --- detail
info --detail
expect_rc 0 "info backup --detail succeeds"
expect_output "$(printf 'full backup: %s\n\tTimestamp start/stop: ' "$first_label")" "detail shows start and stop times"
expect_output $'\tDatabase Size: ' "detail shows the database size"
expect_output $'\tBackup Size: ' "detail shows the backup size"

# --- time windows (both bounds inclusive)
last_ts="${last_name%%R*}"
info --format restore-points --after-timestamp "$last_ts"
expect_output "(restore point: $last_name)" "--after-timestamp equal to a restore point's time keeps it"
expect_stdout_lacks "(restore point: ${names[0]})" "--after-timestamp drops earlier restore points"
info --format restore-points --before-timestamp "${names[0]%%R*}"
expect_output "(restore point: ${names[0]})" "--before-timestamp equal to a restore point's time keeps it"
expect_stdout_lacks "(restore point: $last_name)" "--before-timestamp drops later restore points"
first_ts="${first_label:0:15}"
info --before-timestamp "$first_ts"
expect_output "full backup: $first_label" "--before-timestamp equal to the backup's time keeps it"
earlier="$(LC_ALL=C date -d "${first_ts:0:8} ${first_ts:9:2}:${first_ts:11:2}:${first_ts:13:2} 1 second ago" +%Y%m%d-%H%M%S)"
info --before-timestamp "$earlier"
if [ "$RC" = 0 ] && [ -z "$OUT" ]; then pass "one second before the first backup nothing is shown"; else fail "output before the first backup"; show_last; fi
info --after-timestamp 29991231-235959
if [ "$RC" = 0 ] && [ -z "$OUT" ]; then pass "an empty window prints nothing and succeeds"; else fail "empty window"; show_last; fi

# --- refused options
info --format restore-points --detail
expect_savr 1 "detail flag cannot be used with format restore-points" "--detail with the restore point view is refused"
info --after-timestamp 20230101-000000 --before-timestamp 20220101-000000
expect_savr 1 "invalid range specified: --after-timestamp 20230101-000000 should be before --before-timestamp 20220101-000000" \
  "a reversed window is refused"
info --after-timestamp 2023-01-01
expect_savr 1 "invalid format for timestamp, should be: YYYYMMDD-HHMMSS" "a malformed timestamp is refused"
info --format bogus
expect_savr 2 "must be 'backups', 'restore-points'" "an unknown format is a command-line error"

# --- the repository alone serves the view without --detail
"$VTBED" stop "$CLUSTER" >/dev/null 2>&1
info
expect_savr 0 "full backup: $first_label" "without --detail info backup works while the cluster is down"
info --detail
expect_savr 1 "error occurred while getting backup information: error occurred while getting cluster info: error connecting to db" \
  "--detail needs the running coordinator"
"$VTBED" start "$CLUSTER" >/dev/null 2>&1 || fail "the cluster did not start again"

finish
