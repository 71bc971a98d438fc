# shellcheck shell=bash disable=SC2034 # variables set here are read by the scripts that source this file
# Shared by the testbed's server utilities (sourced, not run).
PGBIN=/usr/lib/postgresql/15/bin
VT_PRODUCT_VERSION="$(cat "$VTHOME/share/vtbed/product_version" 2>/dev/null || echo 7.3.0)"
# HOSTS_DIR/HOST/tmp is the private /tmp of an emulated host
VT_HOSTS_DIR="$(cat "$VTHOME/share/vtbed/hosts_dir" 2>/dev/null)"

# The emulated host this process runs on: segment hosts run their processes
# in a mount namespace whose private /tmp names the host; everything else is
# the coordinator host.
vt_this_host() {
  if [ -r /tmp/.vtbed-host ]; then cat /tmp/.vtbed-host; else hostname; fi
}

vt_is_local_host() {
  local h="$1"
  [ -r /tmp/.vtbed-host ] && { [ "$h" = "$(cat /tmp/.vtbed-host)" ]; return; }
  [ "$h" = "$(hostname)" ] || [ "$h" = localhost ] || [ "$h" = 127.0.0.1 ]
}

# Runs a shell command text on HOST as the current user.
vt_on_host() {
  local h="$1" cmd="$2"
  if vt_is_local_host "$h"; then
    bash -c "$cmd"
  else
    ssh -o StrictHostKeyChecking=no -o BatchMode=yes "$h" "$cmd"
  fi
}

# Last value of NAME in a configuration file, quotes removed.
vt_conf_value() {
  local file="$1" name="$2"
  awk -v n="$name" '
    { sub(/#.*/, "") }
    $0 ~ "^[[:space:]]*" n "[[:space:]]*=" { v = $0; sub(/^[^=]*=[[:space:]]*/, "", v); sub(/[[:space:]]+$/, "", v); last = v }
    END { gsub(/^'\''|'\''$/, "", last); print last }' "$file" 2>/dev/null
}

vt_coordinator_dir() {
  local d="${COORDINATOR_DATA_DIRECTORY:-}"
  [ -n "$d" ] || { echo "COORDINATOR_DATA_DIRECTORY is not set" >&2; return 1; }
  echo "$d"
}

vt_coordinator_port() {
  if [ -n "${PGPORT:-}" ]; then echo "$PGPORT"; return; fi
  local p; p="$(vt_conf_value "$(vt_coordinator_dir)/postgresql.conf" port)"
  echo "${p:-5432}"
}

vt_coordinator_running() {
  "$PGBIN/pg_ctl" -D "$(vt_coordinator_dir)" status >/dev/null 2>&1
}

# Instances other than the coordinator, one per line: content role host port datadir.
# A recovery cluster in read replica mode carries the primary cluster's catalog,
# so the file named by vt_segment_configuration_file wins, as on the server.
vt_instances() {
  local cdd segfile
  cdd="$(vt_coordinator_dir)" || return 1
  segfile="$(vt_conf_value "$cdd/postgresql.conf" vt_segment_configuration_file)"
  if [ -n "$segfile" ] && [ -r "$segfile" ]; then
    awk '$2 >= 0 { print $2, $3, $8, $7, $10 }' "$segfile"
    return
  fi
  PGOPTIONS="-c vt_role=utility" "$PGBIN/psql" -X -q -At -F ' ' -h /tmp -p "$(vt_coordinator_port)" -d postgres -c \
    "SELECT content, role, hostname, port, datadir FROM vt_segment_configuration
     WHERE NOT (content = -1 AND role = 'p') ORDER BY content, role DESC"
}

# Runs "pg_ctl ARGS" for every instance listed on stdin, all at once; fails if any failed.
vt_pg_ctl_all() {
  local args="$1" content host port dir pids=() rc=0
  while read -r content role host port dir; do
    [ -n "$content" ] || continue
    vt_on_host "$host" "source '$VTHOME/vantari_path.sh' && pg_ctl -D '$dir' -l '$dir/log/startup.log' -o ' -p $port ' $args" \
      >/dev/null 2>&1 </dev/null || { echo "pg_ctl $args failed for content $content on $host:$port ($dir)" >&2; exit 1; } &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
