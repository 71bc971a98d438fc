#!/usr/bin/env bash
# The lint suite: the C++ sources as .clang-format writes them, and the shell
# scripts (scripts/, testbed/, tests/e2e/, bench/) free of shellcheck warnings.
# Exits non-zero, naming what to fix, when either finds something.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

status=0
mapfile -t sources < <(git ls-files '*.cc' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: the C++ sources above differ from .clang-format (fix: clang-format -i FILE)" >&2
  status=1
fi

# scripts are the tracked *.sh files and the files that start with a bash or sh line
mapfile -t scripts < <({
  git ls-files 'scripts/*' 'testbed/*' 'tests/e2e/*' 'bench/*' | grep '\.sh$'
  git ls-files -z 'scripts/*' 'testbed/*' 'tests/e2e/*' 'bench/*' |
    xargs -0 grep -l -m1 '^#!.*\b\(bash\|sh\)$' 2>/dev/null
} | sort -u)
# -x follows the scenarios' "source lib.sh", so what lib.sh sets counts as used
if ! shellcheck -x -P SCRIPTDIR -S warning "${scripts[@]}"; then
  echo "lint: shellcheck found the warnings above" >&2
  status=1
fi
exit "$status"
