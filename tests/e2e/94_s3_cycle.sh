#!/usr/bin/env bash
# A short cycle on an S3 repository (the testbed's S3 server over TLS), on a
# cluster pair of its own beside the run's posix one, the store at BASE+97
# (object_store_short_cycle in lib.sh). The secret shows in no log, state or
# other-readable file. The whole cycle with the store's failures is
# 95_s3_repository.sh (with E2E_OBJECT_STORE=1).
set -uo pipefail
E2E_DIR="$(cd "$(dirname "$0")" && pwd)"
source "$E2E_DIR/lib.sh"
object_store_scenario "short S3 cycle"
object_store_pair s3 s3c $((BASE + 97))
object_store_short_cycle "S3" s3_key_secret
finish
