#!/usr/bin/env bash
# Installs every Debian package savr, its tests and the testbed need. Idempotent:
# packages already present are skipped and apt-get update runs at most once.
set -euo pipefail
source "$(dirname "$0")/lib/errexit.sh"

packages=(
  # build
  build-essential cmake pkg-config git
  # product libraries
  libpq-dev libyaml-cpp-dev nlohmann-json3-dev
  # unit tests
  libgtest-dev libgmock-dev googletest
  # testbed: database server, backup engine, remote hosts
  postgresql-15 postgresql-client-15 postgresql-server-dev-15 pgbackrest
  libkrb5-dev jq openssh-server openssh-client rsync
  # end-to-end scenarios (a system call held back) and benchmarks (arithmetic)
  strace bc
  # end-to-end: the metrics served by node_exporter's textfile collector and
  # checked by promtool (package prometheus)
  prometheus-node-exporter prometheus
  # the lint suite: C++ formatting and shell script checks
  clang-format shellcheck
  # shell tools savr runs on every host
  bash perl gawk grep findutils coreutils procps iproute2 sudo util-linux
  # testbed: the S3 and Azure servers (npm packages), their certificates, and
  # the signed request that makes an Azure container
  nodejs openssl curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The testbed's S3 and Azure servers, pinned, where testbed/vtbed looks for them.
NODE_PREFIX=/opt/savr-node
# Debian's npm; a Node.js build that brings its own npm conflicts with it
if ! command -v npm >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "install-deps: npm is missing; run as root" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
for pinned in s3rver@3.7.1 azurite@3.35.0; do
  name="${pinned%@*}" version="${pinned#*@}"
  if [ "$(node -p "require('$NODE_PREFIX/node_modules/$name/package.json').version" 2>/dev/null)" != "$version" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "install-deps: $name $version is missing from $NODE_PREFIX; run as root" >&2
      exit 1
    fi
    npm install --prefix "$NODE_PREFIX" --no-audit --no-fund --omit=dev --save-exact --loglevel=error "$pinned" >/dev/null
  fi
done
