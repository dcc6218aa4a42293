#!/usr/bin/env bash
# Runs every benchmark of a build folder (default: build). Benchmarks measure
# speed and memory; the tests never time anything.
set -euo pipefail
build=${1:-build}
for bench in "$build"/bench/*/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
