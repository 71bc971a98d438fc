#!/bin/bash
# A throwaway PostgreSQL 15 server for the connection tests.
#   pg_fixture.sh start DIR   initdb in DIR, start on a free port, print the port
#   pg_fixture.sh stop DIR    stop the server and remove DIR
# As root the server runs as the unprivileged user savrtest (created when
# missing); otherwise as the current user. The superuser role is "savrtest".
# With the vt_pitr library installed it is preloaded, so the session setting
# vt_role exists (and vt_session_role does not), as on major version 7.
set -euo pipefail
BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
ROLE=savrtest
action=$1 dir=$2

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u "$ROLE" -- "$@"; else "$@"; fi
}

case $action in
start)
  if [[ $(id -u) -eq 0 ]] && ! id "$ROLE" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /bin/bash "$ROLE" 2>/dev/null || id "$ROLE" >/dev/null
  fi
  mkdir -p "$dir"
  [[ $(id -u) -eq 0 ]] && chown "$ROLE" "$dir"
  as_owner "$BIN/initdb" -D "$dir/data" -U "$ROLE" --auth=trust >"$dir/initdb.log" 2>&1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  preload=""
  [[ -f "$("$BIN/pg_config" --pkglibdir 2>/dev/null || echo /usr/lib/postgresql/15/lib)/vt_pitr.so" ]] && preload=vt_pitr
  cat >>"$dir/data/postgresql.conf" <<CONF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
shared_preload_libraries = '$preload'
fsync = off
CONF
  # vt_pitr marks a ready server in its own way, so wait for connections instead.
  as_owner "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -W start >/dev/null
  for _ in $(seq 600); do
    "$BIN/pg_isready" -q -h 127.0.0.1 -p "$port" && { echo "$port"; exit 0; }
    sleep 0.1
  done
  echo "server did not start; see $dir/server.log" >&2
  exit 1
  ;;
stop)
  as_owner "$BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
esac
