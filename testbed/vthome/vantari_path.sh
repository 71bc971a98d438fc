# shellcheck shell=bash
# Environment of a Vantari Database installation (testbed).
VTHOME="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export VTHOME
case ":$PATH:" in
  *":$VTHOME/bin:"*) ;;
  *) export PATH="$VTHOME/bin:$PATH" ;;
esac
