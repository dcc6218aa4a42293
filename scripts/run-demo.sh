#!/usr/bin/env bash
# Starts the built service on the demo configuration. State lands under run/:
# the secondary configuration, profiles, key store, logbook and log files.
# Once it listens, says where its console and API viewer are; Ctrl-C stops it.
set -euo pipefail
binary=${1:?usage: run-demo.sh <path to the orvane binary>}
cd "$(dirname "$0")/.."
mkdir -p run/conf run/data/profiles run/data/keyStore run/data/db run/trace
log=$(sed -n 's/^logging\.filename=//p' demo/conf/orvane.properties)

size() { stat -c %s "$log" 2>/dev/null || echo 0; }

# The address is the one in this start's "Serving orvane at" line of the log
# file, which the service writes beside the terminal (the terminal keeps its
# own console format). `from` is where this start's lines begin. It looks
# until the line is there or the service has ended.
announce() {
  local from=$1 chunk
  while true; do
    # A rotation during start-up begins a new, shorter file.
    [ "$(size)" -ge "$((from - 1))" ] || from=1
    chunk=$(tail -c "+$from" "$log" 2>/dev/null) || true
    if [[ $chunk =~ Serving\ orvane\ at\ (http://[^\"[:space:]]+) ]]; then
      printf '\nConsole:    %s/ui/\nAPI viewer: %s/swagger/\n\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[1]}"
      return
    fi
    sleep 0.1
  done
}

# At a terminal the service runs as a job of its own in the foreground: Ctrl-C
# reaches it alone and it stops as it should (exit 0), while make, which ran
# this script, is not interrupted and reports no error.
[ -t 0 ] && set -m
from=$(($(size) + 1))  # here: the words of a job in the background are read only once it runs
announce "$from" &
announcer=$!
status=0
"$binary" --config demo/conf --secondary-config run/conf || status=$?
kill "$announcer" 2>/dev/null || true
exit "$status"
