#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orvane need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libboost1.81-dev libssl-dev openssl nlohmann-json3-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat stunnel4 curl apache2-utils nginx-light python3
  zlib1g-dev chromium
)
# The web console is built with Node and npm; a machine that already has a
# Node of its own (with npm) keeps it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
