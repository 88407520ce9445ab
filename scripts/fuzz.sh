#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each from its committed seed corpus for
# a bounded time, side by side: FUZZ_SECONDS, by default 60 under CI and 15
# elsewhere.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages "${build_tools[@]}" clang libclang-rt-dev || exit 1
seconds=${FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 15)}

configure fuzz || exit 1
cmake --build --preset fuzz || exit 1

# The targets run side by side, a processor each.
fuzz_one() {
  local target=$1
  local seeds="$top/fuzz/corpus/${target%_fuzz}"
  local found="$top/build/fuzz/found/$target"
  local artifacts="$top/build/fuzz/artifacts/$target/"
  mkdir -p "$found" "$artifacts"
  say "fuzzing $target for ${seconds}s"
  if ! "$top/build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$found" "$seeds" 2>"$top/build/fuzz/$target.log"; then
    tail -n 40 "$top/build/fuzz/$target.log" >&2
    say "$target found a failing input in $artifacts"
    return 1
  fi
  say "$target: $(grep -E 'stat::number_of_executed_runs|cov:' "$top/build/fuzz/$target.log" | tail -n 2 | tr '\n' ' ')"
}

pids=()
for target in line_reader_fuzz terminal_keys_fuzz; do
  fuzz_one "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
