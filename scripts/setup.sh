#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orvane need.
# Idempotent and non-interactive: packages already present are left alone.
# The machine changes by nothing but the packages: no system service that the
# install brings is started or enabled (the tests and benchmarks start their
# own nginx, stunnel and chronyd), and chronyd is unpacked into the checkout
# rather than installed.
#   setup.sh          the native build, the tests and the sanitizer builds
#   setup.sh armhf    also the cross build for the device and its emulator
#   setup.sh clang    also clang with its sanitizer runtimes and libFuzzer
#                     (the AddressSanitizer build and the fuzz targets)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  lld  # links about three times as fast as GNU ld (used when present)
  libboost1.81-dev libssl-dev openssl nlohmann-json3-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev tzdata
  # The peers that tests and benchmarks run (each its own instance, on 127.0.0.1).
  socat stunnel4 curl lftp apache2-utils nginx-light python3 python3-pyftpdlib chromium
  # The libraries of the unpacked chronyd (see below).
  libcap2 libgnutls30 libnettle8 libseccomp2
  liblmdb-dev  # only the logbook benchmark links it, as the store to compare with
)
# The web console is built with Node and npm: Debian's own (Node 18) unless
# the machine has a Node of its own (with npm), which it keeps. The configure
# step checks the version.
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

# The tests run chronyd as NTP server and client, never touching the clock.
# Its package would replace the machine's time service (systemd-timesyncd) by
# its own, so only the package's files are unpacked, into .unpacked/chrony,
# unless the machine has chronyd already.
chrony_dir=.unpacked/chrony
need_chronyd=false
[ -x /usr/sbin/chronyd ] || [ -x "$chrony_dir/usr/sbin/chronyd" ] || need_chronyd=true

installed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '/^ii/ {print $2}' | sort; }
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && ! $need_chronyd; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=($sudo env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get)
if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  $sudo dpkg --add-architecture "$foreign"
fi
echo "setup: updating the package lists"
"${apt[@]}" update -qq

if [ ${#missing[@]} -gt 0 ]; then
  # What apt is about to do, from its own summary (asked, then declined).
  plan=$("${apt[@]}" install --assume-no --no-install-recommends "${missing[@]}" 2>&1 || true)
  count=$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' <<<"$plan")
  download=$(sed -n 's/^Need to get \(.*\) of archives.*/\1/p' <<<"$plan")
  disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space.*/\1/p' <<<"$plan")
  echo "setup: installing ${count:-?} Debian packages (${download:-?} to download, ${disk:-?} on disk)"
  echo "       for: ${missing[*]}"
  echo "       this takes a few minutes and prints nothing until it is done"

  # While the packages install, no service may start: policy-rc.d is Debian's
  # switch for that (101: action forbidden). A machine's own one stays.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    trap '$sudo rm -f "$policy"' EXIT
    printf '#!/bin/sh\n# orvane setup.sh: no service starts while it installs packages\nexit 101\n' |
      $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  before=$(installed)
  log=$(mktemp /tmp/orvane-setup.XXXXXX.log)
  if ! "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "setup: apt-get install failed; its whole output is in $log" >&2
    exit 1
  fi
  rm -f "$log"
  if [ -e "$policy" ] && grep -q 'orvane setup.sh' "$policy"; then
    $sudo rm -f "$policy"
    trap - EXIT
  fi

  # Nor may one start at boot: whatever the new packages enabled (nginx,
  # stunnel4 and, where it was missing, dbus do) is disabled again, and
  # stays disabled through their upgrades. The init system's own units are
  # left as they are (systemd comes new only to a machine that boots without it).
  for p in $(comm -13 <(echo "$before") <(installed)); do
    [ "$p" != systemd ] || continue
    while read -r file; do
      name=${file##*/}
      case "$file" in
        /etc/init.d/*)
          if compgen -G "/etc/rc[2345].d/S[0-9][0-9]$name" >/dev/null; then
            $sudo update-rc.d "$name" disable >/dev/null
          fi
          ;;
        */lib/systemd/system/*@*) ;;
        */lib/systemd/system/*.service | */lib/systemd/system/*.socket | \
          */lib/systemd/system/*.timer | */lib/systemd/system/*.target)
          if command -v systemctl >/dev/null && [ "$(systemctl is-enabled "$name" 2>/dev/null)" = enabled ]; then
            $sudo systemctl disable --quiet "$name"
          fi
          ;;
      esac
    done < <(dpkg-query -L "$p")
  done
  echo "setup: installed; no service of theirs runs or starts at boot"
fi

if $need_chronyd; then
  echo "setup: unpacking Debian's chrony into $chrony_dir (chronyd for the NTP tests)"
  work=$(mktemp -d)
  # As root apt would fetch as its own user, who cannot write into $work.
  sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get download -qq "${sandbox[@]}" chrony)
  dpkg-deb -x "$work"/chrony_*.deb "$work/unpacked"
  mkdir -p "$(dirname "$chrony_dir")"
  rm -rf "$chrony_dir"
  mv "$work/unpacked" "$chrony_dir"
  rm -rf "$work"
fi
