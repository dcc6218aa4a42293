#!/usr/bin/env bash
# Writes cmake/startup-functions.txt: the device build's functions that run
# while the service starts and idles (then those that one, ten and fifty
# channels add), in the order they first run. The device build links them side
# by side (cmake/startup-layout.cmake). Run it again when start-up changes:
#
#   scripts/startup-layout.sh build/bench/startup/bench_startup build-armhf/src/cmd/orvane/orvane
#
# The start-up benchmark runs the service under qemu-arm, which here also logs
# each block of code it translates, named after the function that holds it.
set -euo pipefail
bench=$(realpath "${1:?usage: startup-layout.sh <bench_startup> <device build of orvane>}")
binary=$(realpath "${2:?usage: startup-layout.sh <bench_startup> <device build of orvane>}")
list="$(dirname "$0")/../cmake/startup-functions.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/qemu-arm" <<EOF
#!/bin/sh
exec qemu-arm -d in_asm,nochain -D "$work/trace.\$\$" "\$@"
EOF
chmod +x "$work/qemu-arm"

"$bench" "$binary" "$work/qemu-arm" >/dev/null
# The runs' logs in the order they ran: idle first.
ls -tr "$work"/trace.* | while read -r trace; do sed -n 's/^IN: \(..*\)$/\1/p' "$trace"; done |
  awk '!seen[$0]++' >"$list"
echo "$(wc -l <"$list") functions in $list"
