#!/usr/bin/env bash
# A short cycle on an Azure repository (the testbed's Azure blob server over
# TLS), on a cluster pair of its own beside the run's posix one, the store at
# BASE+98 (object_store_short_cycle in lib.sh). The account key shows in no
# log, state or other-readable file.
set -uo pipefail
E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
source "$E2E_DIR/lib.sh"
object_store_scenario "Azure cycle"
object_store_pair azure az $((BASE + 98))
object_store_short_cycle "Azure" azure_key
finish
