#!/usr/bin/env bash
# Builds the benchmarks in the x86-64 tarball's tree (build/linux-x86_64:
# the library, flags and program that ship) and runs them: read_line
# against getline(3), std::getline, the read(2)+memchr limit and the copy
# limit (the same loop copying each line into one string) on files of about
# 256 MiB (PROVA_BENCH_MIB), and a whole run of the shipped program against
# a static C program doing the same file I/O, side by side in one run,
# pinned to one core where taskset is at hand, then the peak memory of
# reading each file. Prints the CPU model and one table; exits non-zero when
# a target is not met.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages "${build_tools[@]}" libbenchmark-dev || exit 1
# The tree of the x86-64 tarball: its library, its flags, its program.
configure linux-x86_64 -DPROVA_BENCHMARKS=ON || exit 1
cmake --build --preset linux-x86_64 --target prova prova_bench >&2 || exit 1

out="$top/build/linux-x86_64/bench"
export PROVA_BENCH_DIR=${PROVA_BENCH_DIR:-$out/data}
bench="$out/prova_bench"
status=0
# One core: the readers' ratios do not then depend on where the scheduler
# puts each run.
pin=()
if command -v taskset >/dev/null 2>&1; then
  core=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//; s/[,-].*//')
  [ -n "$core" ] && pin=(taskset -c "$core")
fi
cpu=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
[ -n "$cpu" ] || cpu=$(sysctl -n machdep.cpu.brand_string hw.model 2>/dev/null | head -n 1)
echo "CPU: ${cpu:-unknown}${pin[*]:+ (pinned to core $core)}"
${pin[@]+"${pin[@]}"} "$bench" --benchmark_color=false "$@" >"$out/results.txt" 2>&1 || status=1
sed -n '/^shape /,$p' "$out/results.txt"
echo
for shape in "80-byte lines" "8-byte lines" "64 KiB lines" "lone CRs"; do
  "$bench" --memory "$shape" || status=1
done
say "(all runs: build/linux-x86_64/bench/results.txt; the data files stay in $PROVA_BENCH_DIR)"
exit $status
