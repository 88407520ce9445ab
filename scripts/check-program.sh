#!/usr/bin/env bash
# Counts what a normal run of the program the x86-64 tarball ships costs
# (built in its tree, build/linux-x86_64), from exec to exit, with no
# terminal: its own system calls, apart from the C library's start-up
# (strace), and instructions (callgrind, which counts the same every time).
# Rebuilds what it measures; fails when a count is over its limit.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
max_own_syscalls=22  # two of them tell whether standard output is prova.txt
max_instructions=42000  # about 10 % above a run's count: a change that costs more says so

ensure_packages "${build_tools[@]}" "${test_tools[@]}" strace valgrind || exit 1
# The probe is built with the tests, linked as the program is.
configure linux-x86_64 -DBUILD_TESTING=ON || exit 1
cmake --build --preset linux-x86_64 --target prova prova_startup_probe >&2 || exit 1
tree="$top/build/linux-x86_64"
program="$tree/prova"
probe="$tree/tests/prova_startup_probe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The calls of a run, from strace's summary: ... calls [errors] total
syscalls_of() {
  setsid strace -f -c -o "$work/strace.txt" "$1" </dev/null >"$work/out" 2>"$work/err"
  awk '$NF == "total" {print $4}' "$work/strace.txt"
}
# A program that returns at once makes the start-up's calls and the exit;
# the rest are the program's own, from its first call after start-up.
startup=$(syscalls_of "$probe")
total=$(syscalls_of "$program")
own=$((total - startup))

# The C library reads its tunables from every variable at start-up, so the
# instructions are counted with an empty environment, the same everywhere.
setsid env -i valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$program" </dev/null >/dev/null 2>"$work/valgrind.txt"
instructions=$(awk '/Collected :/ {print $NF}' "$work/valgrind.txt")

# For scripts/update-docs.sh, which writes these figures into doc/speed.md.
printf 'own %s\nown_limit %s\nstartup %s\ninstructions %s\ninstructions_limit %s\n' "$own" "$max_own_syscalls" \
  "$startup" "${instructions:-0}" "$max_instructions" >"$tree/cost-of-a-run.txt"

ok=0
printf 'system calls: %s of its own (at most %s), %s of the C library start-up and exit\n' "$own" "$max_own_syscalls" "$startup"
printf 'instructions: %s (at most %s)\n' "$instructions" "$max_instructions"
[ "$own" -gt 0 ] && [ "$own" -le "$max_own_syscalls" ] || { say "too many system calls:"; cat "$work/strace.txt" >&2; ok=1; }
[ -n "$instructions" ] && [ "$instructions" -le "$max_instructions" ] || { say "too many instructions"; ok=1; }
cmp -s "$work/out" <(program_output) || { say "unexpected output: not the lines of src/driver.h's k_lines"; ok=1; }
exit $ok
