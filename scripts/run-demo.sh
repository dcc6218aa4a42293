#!/usr/bin/env bash
# Starts the built service on the demo configuration. State lands under run/:
# the secondary configuration, profiles, key store, logbook and log files.
set -euo pipefail
binary=${1:?usage: run-demo.sh <path to the orvane binary>}
cd "$(dirname "$0")/.."
mkdir -p run/conf run/data/profiles run/data/keyStore run/data/db run/trace
exec "$binary" --config demo/conf --secondary-config run/conf
