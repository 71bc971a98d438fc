#!/bin/bash
# The testbed's first run on a machine that never saw it: installs into a state
# directory and a cluster user of this check's own (no user, no state, no sshd
# yet), installs again, then again after what a restart leaves (no sshd, no run
# directory, dead ssh connection masters), and creates and destroys a cluster
# there.  Run as root.  The machine's own testbed is not touched: the hosts'
# sshd of this check listen on a port of their own.  Removes its user and
# state however it ends.  Exits non-zero when a step fails.
set -euo pipefail
TB="$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)"
source "$TB/../scripts/lib/errexit.sh"
VTBED="$TB/vtbed"
export VTBED_STATE=/var/tmp/vtbed-fresh-install VTBED_USER=vtfresh VTBED_SSH_PORT=2201
CLUSTER=fresh CPORT=15832 PBASE=16850
HOSTS=("$(hostname)" 127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7 127.0.0.8 127.0.0.9)

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
# one run at a time: the user, state and ports are fixed (the lock stays
# with flock, no server started here inherits it)
if [ "${TB_FRESH_LOCKED:-}" != 1 ]; then
  install -d /run/lock/vtbed
  exec env TB_FRESH_LOCKED=1 flock -o /run/lock/vtbed/fresh-install "$(readlink -f "$0")" "$@"
fi

started=$(date +%s) last=$started
LOG="$(mktemp)"
# Runs a step with errexit (its own functions included), its output kept for
# a failure.
step() { # description command...
  local name="$1" rc now
  shift
  set +e
  (set -e; "$@") >"$LOG" 2>&1
  rc=$?
  set -e
  if [ $rc != 0 ]; then
    echo "FAIL $name:"
    tail -n 20 "$LOG"
    exit 1
  fi
  now=$(date +%s)
  echo "ok   $name ($((now - last))s)"
  last=$now
}

# The ssh connection masters the cluster user keeps open to every host.
ssh_masters() {
  local h
  for h in "${HOSTS[@]}"; do
    runuser -u "$VTBED_USER" -- ssh -O check "$h" 2>&1 | sed -n 's/^Master running (pid=\([0-9]*\)).*/\1/p'
  done
}

# Everything a run (this one or one that was cut short) leaves behind.
remove_everything() {
  local h
  if id "$VTBED_USER" >/dev/null 2>&1; then
    for h in "${HOSTS[@]}"; do runuser -u "$VTBED_USER" -- ssh -O exit "$h" >/dev/null 2>&1 || true; done
  fi
  [ ! -d "$VTBED_STATE" ] || "$VTBED" destroy $CLUSTER >/dev/null
  "$VTBED" hosts-down
  if id "$VTBED_USER" >/dev/null 2>&1; then
    # a run cut short may leave a server (the template's) or ssh session of
    # the user this check made; they go with the user
    local sig pids
    for sig in TERM KILL; do
      pids="$(ps -o pid= -u "$VTBED_USER" || true)"
      [ -n "$pids" ] || break
      kill -s $sig $pids 2>/dev/null || true
      for _ in $(seq 25); do [ -n "$(ps -o pid= -u "$VTBED_USER")" ] || break; sleep 0.2; done
    done
    for _ in $(seq 50); do userdel -r "$VTBED_USER" 2>/dev/null && break; sleep 0.2; done
    ! id "$VTBED_USER" >/dev/null 2>&1 || { echo "could not remove user $VTBED_USER" >&2; return 1; }
  fi
  # destroy removes the cluster's files in the background
  for _ in $(seq 50); do rm -rf "$VTBED_STATE" 2>/dev/null && break; sleep 0.2; done
  [ ! -e "$VTBED_STATE" ] || { echo "could not remove $VTBED_STATE" >&2; return 1; }
}

trap 'remove_everything >/dev/null 2>&1 || true; rm -f "$LOG"' EXIT
step "nothing of an earlier run left" remove_everything
port_free() { ! timeout 1 bash -c "</dev/tcp/127.0.0.1/$VTBED_SSH_PORT" 2>/dev/null; }
step "port $VTBED_SSH_PORT is free for this check's sshd" port_free

step "install from nothing" "$VTBED" install
step "install again" "$VTBED" install

# what a restart leaves: no sshd, an empty /run, control sockets of dead masters
restart() {
  local pids
  pids="$(ssh_masters)"
  [ -n "$pids" ] || { echo "no ssh connection master runs"; return 1; }
  kill -KILL $pids
  "$VTBED" hosts-down
}
step "stop everything as a restart does" restart
step "install after a restart" "$VTBED" install

step "create a cluster" "$VTBED" create $CLUSTER --hosts 2 --per-host 1 --coordinator-port $CPORT --port-base $PBASE
segments_up() {
  local env rows
  env="$("$VTBED" env $CLUSTER)"
  # every segment answers, through the coordinator's host and over ssh
  rows="$(runuser -u "$VTBED_USER" -- bash -c "$env
cd ~ && for h in 127.0.0.2 127.0.0.3; do ssh \$h \"PGOPTIONS='-c vt_role=utility' psql -X -At -h \$h -p $PBASE -d postgres -c 'SELECT 1'\"; done")"
  [ "$rows" = $'1\n1' ] || { echo "segments answered: $rows"; return 1; }
}
step "its segments answer over ssh" segments_up
step "destroy the cluster" "$VTBED" destroy $CLUSTER
step "remove the user and the state" remove_everything
echo "fresh install checks passed in $(($(date +%s) - started))s"
