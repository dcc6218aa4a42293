#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each.
#   fuzz/run.sh <build folder> [seconds per target] [target...]
# Each target starts from its committed seeds (fuzz/corpus/<name>, only read)
# and keeps what it finds new in <build>/corpus/<name>; crashing inputs land
# in <build>/findings. Exits non-zero when any target found a crash.
# FUZZ_RUNS, when set, also ends each target after that many runs.
set -uo pipefail
build=${1:?build folder}
seconds=${2:-60}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

mkdir -p "$build/findings"
failed=()
for name in "${targets[@]}"; do
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  echo "== fuzz_$name for ${seconds}s"
  if ! nice -n 19 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} -timeout=30 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
       "$work" "${seeds[@]}" >"$build/fuzz_$name.log" 2>&1; then
    failed+=("$name")
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' \
    "$build/fuzz_$name.log" | tr '\n' ' '
  echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (see $build/fuzz_<name>.log and $build/findings)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
