#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orvane need.
# Idempotent and non-interactive: packages already present are left alone.
#   setup.sh          the native build, the tests and the sanitizer builds
#   setup.sh armhf    also the cross build for the device and its emulator
#   setup.sh clang    also clang with its sanitizer runtimes and libFuzzer
#                     (the AddressSanitizer build and the fuzz targets)
set -euo pipefail

# chrony: the tests run its chronyd as NTP server and client in folders of
# their own, never touching the clock; on a machine run by systemd the
# package also enables its own time service (replacing systemd-timesyncd).
packages=(
  build-essential cmake ninja-build pkg-config clang-format
  lld  # links about three times as fast as GNU ld (used when present)
  libboost1.81-dev libssl-dev openssl nlohmann-json3-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat stunnel4 curl lftp apache2-utils nginx-light python3 python3-pyftpdlib chrony
  zlib1g-dev chromium tzdata
  liblmdb-dev  # only the logbook benchmark links it, as the store to compare with
)
# The web console is built with Node and npm; a machine that already has a
# Node of its own (with npm) keeps it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
foreign=""
for extra in "$@"; do
  case "$extra" in
    armhf)
      foreign=armhf
      packages+=(g++-arm-linux-gnueabihf qemu-user libboost1.81-dev:armhf libssl-dev:armhf
                 libre2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf zlib1g-dev:armhf)
      ;;
    clang) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "setup.sh: unknown part $extra (armhf, clang)" >&2; exit 2 ;;
  esac
done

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
if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  $sudo dpkg --add-architecture "$foreign"
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
