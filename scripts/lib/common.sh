# shellcheck shell=bash
# Sourced by the project's bash scripts (scripts/, testbed/, bench/,
# tests/e2e/run.sh) for what they all use.

# Ends the script with a message that names it: DIE_PREFIX, or the script's
# file name.
die() {
  echo "${DIE_PREFIX:-${0##*/}}: $*" >&2
  exit 1
}
