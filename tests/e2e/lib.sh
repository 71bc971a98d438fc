# Helpers of the end-to-end scenarios; sourced by every tests/e2e/NN_*.sh.
# run.sh exports E2E_ENV (the cluster's environment as export lines),
# E2E_WORK (scratch directory owned by the cluster user, holding the savr
# binary and the scenarios' files in files/), VTBED and CLUSTER.
set -uo pipefail

: "${E2E_ENV:?run the scenarios through tests/e2e/run.sh}"
E2E_USER=vtadmin
E2E_SAVR="$E2E_WORK/savr"
E2E_FAILURES=0
# The outcome of the last run_savr / as_user.
OUT="" ERR="" RC=0

# The cluster's values (SAVR_HOME, PGPORT, COORDINATOR_DATA_DIRECTORY, ...) in
# this shell too, for the scenarios' own checks.
eval "$(grep -v '^source ' <<<"$E2E_ENV")"
COORD_HOST="$PGHOST"
CONFIG_DIR="$SAVR_HOME/configs"
STATE_DIR="$SAVR_HOME/state"
FILES="$E2E_WORK/files"
# The testbed's posix repository and its repository configuration file.
REPO_CONFIG="$VTBED_REPO_CONFIG"
REPO_DIR="$(sed -n 's/^path: *//p' "$REPO_CONFIG")"
# The segment hosts of the testbed cluster (two instances each).
SEGMENT_HOSTS=(127.0.0.2 127.0.0.3)

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  E2E_FAILURES=$((E2E_FAILURES + 1))
}
# Ends the scenario: status 1 when any check failed.
finish() {
  if [ "$E2E_FAILURES" -gt 0 ]; then
    echo "$E2E_FAILURES check(s) failed"
    exit 1
  fi
  exit 0
}

# Runs a bash text as the cluster user with the cluster's environment;
# sets OUT, ERR and RC.
as_user() {
  local out err
  out="$(mktemp)" err="$(mktemp)"
  runuser -u "$E2E_USER" -- bash -c "$E2E_ENV"$'\n'"cd ~ && $1" >"$out" 2>"$err" </dev/null
  RC=$?
  OUT="$(cat "$out")" ERR="$(cat "$err")"
  rm -f "$out" "$err"
}

# Runs savr with the arguments as the cluster user; sets OUT, ERR and RC.
run_savr() {
  local args="" a
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  as_user "$(printf '%q' "$E2E_SAVR")$args"
}

# Runs a bash text as the cluster user on a host (the coordinator's host
# locally, others over ssh); sets OUT, ERR and RC.
on_host() {
  if [ "$1" = "$COORD_HOST" ]; then
    as_user "$2"
  else
    as_user "ssh -o StrictHostKeyChecking=no -o BatchMode=yes $(printf '%q' "$1") $(printf '%q' "$2")"
  fi
}

# One SQL statement on the coordinator; sets OUT (unaligned, tuples only).
sql() { as_user "psql -X -q -At -d postgres -c $(printf '%q' "$1")"; }

# Shows what the last run printed, for a failed check.
show_last() {
  echo "  exit status: $RC"
  [ -n "$OUT" ] && sed 's/^/  stdout: /' <<<"$OUT" | tail -n 20
  [ -n "$ERR" ] && sed 's/^/  stderr: /' <<<"$ERR" | tail -n 20
  return 0
}

expect_rc() { # expected description
  if [ "$RC" = "$1" ]; then pass "$2"; else fail "$2 (expected exit status $1)"; show_last; fi
}
# The text must appear in the last run's standard output or standard error.
expect_output() { # text description
  if grep -qF -- "$1" <<<"$OUT"$'\n'"$ERR"; then pass "$2"; else fail "$2 (no \"$1\" in the output)"; show_last; fi
}
expect_no_output() { # text description
  if grep -qF -- "$1" <<<"$OUT"$'\n'"$ERR"; then fail "$2 (\"$1\" in the output)"; show_last; else pass "$2"; fi
}
# Exit status and a text of the output in one check.
expect_savr() { # expected-status text description
  if [ "$RC" = "$1" ] && grep -qF -- "$2" <<<"$OUT"$'\n'"$ERR"; then
    pass "$3"
  else
    fail "$3 (expected exit status $1 and \"$2\")"
    show_last
  fi
}

# File checks run as the cluster user on the given host.
expect_file_contains() { # host file text description
  on_host "$1" "grep -qF -- $(printf '%q' "$3") $(printf '%q' "$2")"
  if [ "$RC" = 0 ]; then pass "$4"; else fail "$4 (no \"$3\" in $2 on $1)"; fi
}
expect_file_mode() { # host file mode description
  on_host "$1" "stat -c %a $(printf '%q' "$2")"
  if [ "$OUT" = "$3" ]; then pass "$4"; else fail "$4 (mode of $2 on $1 is ${OUT:-missing}, expected $3)"; fi
}
expect_no_file() { # host path description
  on_host "$1" "test ! -e $(printf '%q' "$2")"
  if [ "$RC" = 0 ]; then pass "$3"; else fail "$3 ($2 exists on $1)"; fi
}
# A directory that holds nothing (names beginning with a dot included).
expect_empty_dir() { # host dir description
  on_host "$1" "test -z \"\$(ls -A $(printf '%q' "$2"))\""
  if [ "$RC" = 0 ]; then pass "$3"; else fail "$3 ($2 on $1 is not empty)"; fi
}

# Writes a file as the cluster user (content from the second argument).
write_user_file() { # path content
  printf '%s' "$2" | runuser -u "$E2E_USER" -- tee "$1" >/dev/null
}

# A repository configuration file for the testbed's repository.
posix_repo_config() { # path [extra yaml lines]
  write_user_file "$1" "type: posix
path: $REPO_DIR
process-max: 2
${2:-}"
}
