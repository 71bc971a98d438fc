# shellcheck shell=bash
# Sourced by the project's bash scripts that run under set -e: the command that
# ends such a script is named on standard error, with its line and status,
# instead of the script stopping without a word.
#
# -E hands the trap on to functions and subshells.  Command substitutions run
# without errexit, so a failure inside one ends nothing and is not reported;
# the assignment or command it feeds fails and is.
set -E
errexit_report() { # status line command
  [[ $- == *e* ]] || return 0
  local where=""
  if [ "${FUNCNAME[1]:-main}" != main ]; then where=" (in ${FUNCNAME[1]})"; fi
  echo "${0##*/}: line $2$where: $3: exit status $1" >&2
}
trap 'errexit_report $? $LINENO "$BASH_COMMAND"' ERR
