#!/usr/bin/env bash
# The gate's machinery (scripts/gate.sh), run with steps that only sleep and
# a Debian that is only a list of names: dpkg-query, apt-get, dpkg and flock
# played on PATH, so nothing is installed. It checks that the base comes
# first, that the rest installs in parts beside the steps, the steps that
# name the fewest packages first; that a step starts only once its packages
# are in, or once the step whose tree it shares has ended; that a script's
# own ask waits for the install rather than installing; that a package no
# part can install skips its step (fails it under CI); that the summary
# names the critical path; and that nothing stays in TMPDIR.
#
# The plan: the base (base1) first; then heavy's part (big, 3 s), as heavy is
# --first; then light's (small) and unavailable's (nowhere), one new package
# each, before wide's two; last the one no step names (extra).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# The project's two machinery files, with a test file of our own steps.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$top/scripts/lib.sh" "$top/scripts/gate.sh" "$work/tree/scripts/"
cat >"$work/tree/scripts/test" <<'STEPS'
#!/usr/bin/env bash
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
steps() {
  # A run of its own for the processor time: a busy step's end depends on
  # the machine's load, and would move the critical path below.
  if [ -n "${GATE_TEST_BUSY:-}" ]; then
    # In a child, busy until it has had 1.2 s of processor time (in the
    # hundredths /proc counts in), however loaded the machine.
    step "busy" bash -c 'while read -r -a t </proc/$$/stat && [ $((t[13] + t[14])) -lt 120 ]; do :; done'
    step "asleep" sleep 1
    return
  fi
  step "long base step" sleep 3
  step --needs "small" "light" sleep 1
  step --needs "wide1 wide2" "wide" sleep 1
  step --after "long base step" "shares its tree" sleep 1
  step --needs "nowhere" "unavailable" true
  step --first --needs "big" "heavy" sleep 2
  step "asks for its own" ensure_packages small
  step --after-all "last" true
}
quick_packages=(base1)
base_packages=()
all_packages=(extra)
architectures=(i386)
source "$top/scripts/gate.sh"
STEPS

# The played Debian: FAKE_DB lists what is installed; an install takes a
# second a package, "big" three, "extra" none; "nowhere" is in no archive,
# so the whole apt-get fails, as apt-get does.
cat >"$work/bin/dpkg-query" <<'TOOL'
#!/bin/sh
eval "p=\${$#}"
grep -qx "$p" "$FAKE_DB" && printf 'install ok installed'
exit 0
TOOL
cat >"$work/bin/apt-get" <<'TOOL'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" = install ] || exit 0
shift
for p; do case $p in -*) ;; nowhere) echo "E: Unable to locate package $p" >&2; exit 100 ;; esac; done
for p; do
  case $p in -*) continue ;; big) sleep 3 ;; extra) ;; *) sleep 1 ;; esac
  echo "$p" >>"$FAKE_DB"
done
TOOL
cat >"$work/bin/dpkg" <<'TOOL'
#!/bin/sh
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$FAKE_DB.arches" 2>/dev/null ;;
  --add-architecture) echo "dpkg $*" >>"$FAKE_LOG"; echo "$2" >>"$FAKE_DB.arches" ;;
esac
TOOL
printf '#!/bin/sh\nshift\nexec "$@"\n' >"$work/bin/flock"
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n' >"$work/bin/id"
chmod +x "$work/bin/"*

# A run of the gate in a copy of the tree of its own, $work/$1, with CI=$2,
# beside the other: its output in $work/$1/out, its status in .../status.
run_gate() {
  local run="$work/$1"
  mkdir -p "$run/tmp"
  cp -r "$work/tree" "$run/tree"
  : >"$run/installed"
  # Slots enough for every step at once, whatever this machine has: the
  # starts below are those of the install's parts.
  env PATH="$work/bin:$PATH" TMPDIR="$run/tmp" CI="$2" FAKE_DB="$run/installed" FAKE_LOG="$run/apt.log" PROVA_GATE_SLOTS=8 \
    bash "$run/tree/scripts/test" >"$run/out" 2>&1
  echo $? >"$run/status"
}
run_gate local "" &
run_gate ci true &
GATE_TEST_BUSY=yes run_gate busy "" &
wait

FAKE_LOG="$work/local/apt.log"
gate_status=$(cat "$work/local/status")
out=$(cat "$work/local/out")
[ "$gate_status" = 0 ] || fail "the gate failed ($gate_status):"$'\n'"$out"
installs=$(grep -o 'install -y -qq .*' "$FAKE_LOG" | sed 's/install -y -qq \(--no-install-recommends \)*//' | tr '\n' '|')
[ "$installs" = "base1|big|small|nowhere|wide1 wide2|extra|" ] ||
  fail "installed in the order $installs, not base1|big|small|nowhere|wide1 wide2|extra|"
# When each step started, from the summary: NAME ... started N s.
started() { sed -n "s/^$1 .* \([0-9]*\) s$/\1/p" <<<"$out"; }
part_end() {  # the part's start plus its time
  sed -n "s/^install, part $1 of 5 *[a-z]* *\([0-9]*\) s *\([0-9]*\) s$/\1 \2/p" <<<"$out" | awk '{print $1 + $2}'
}
part_start() { sed -n "s/^install, part $1 of 5 *[a-z]* *[0-9]* s *\([0-9]*\) s$/\1/p" <<<"$out"; }
[ "$(started 'long base step')" -le "$(part_start 1)" ] ||
  fail "the step with the base only started at $(started 'long base step') s, after the first part (at $(part_start 1) s)"
[ "$(started heavy)" -ge "$(part_end 1)" ] || fail "heavy started at $(started heavy) s, before its part ended at $(part_end 1) s"
[ "$(started light)" -ge "$(part_end 2)" ] && [ "$(started light)" -lt "$(part_end 4)" ] ||
  fail "light started at $(started light) s, not once its part ended ($(part_end 2) s) and before wide's did"
[ "$(started wide)" -ge "$(part_end 4)" ] || fail "wide started at $(started wide) s, before its part ended at $(part_end 4) s"
[ "$(started 'shares its tree')" -ge 3 ] || fail "the step that shares a tree started at $(started 'shares its tree') s, before its step ended"
# The processor time of each step: the busy one's, the sleeping one's none.
busy_out=$(cat "$work/busy/out")
cpu() { sed -n "s/^$1  *[a-z]* *[0-9]* s *\([0-9]*\) s .*/\1/p" <<<"$busy_out"; }
[ "$(cpu busy)" -ge 1 ] && [ "$(cpu asleep)" = 0 ] ||
  fail "the busy step took $(cpu busy) s of processor time, the sleeping one $(cpu asleep) s"$'\n'"$busy_out"
grep -q '^unavailable .*skipped' <<<"$out" || fail "the step whose package is in no archive was not skipped"
grep -q "waited [0-9]* s for the gate's install of: small" "$work/local/tree/build/logs/"*asks-for-its-own.log ||
  fail "the step's own ask did not wait for the install: $(cat "$work/local/tree/build/logs/"*asks-for-its-own.log)"
[ "$(grep -c 'install .*small' "$FAKE_LOG")" = 1 ] || fail "small was installed more than once: $(cat "$FAKE_LOG")"
# The architecture in the first part, before its install; the package
# lists fetched by the base and once more for the new architecture only.
line_of() { grep -n -m1 -e "$1" "$FAKE_LOG" | cut -d: -f1; }
[ "$(line_of 'install .*base1')" -lt "$(line_of 'add-architecture i386')" ] &&
  [ "$(line_of 'add-architecture i386')" -lt "$(line_of 'install .*big')" ] ||
  fail "the architecture was not added after the base and before the parts: $(cat "$FAKE_LOG")"
[ "$(grep -c '^apt-get update' "$FAKE_LOG")" = 2 ] || fail "the package lists were fetched $(grep -c '^apt-get update' "$FAKE_LOG") times, not twice"
# The chain that bounded the whole: the parts up to wide's, wide, last.
path=$(sed -n '/^critical path:/,/^scripts\/test:/p' <<<"$out" | sed -n 's/^  -> //p' | sed 's/ [0-9]* s (after.*//' | tr '\n' '|')
[ "$path" = "install, part 1 of 5|install, part 2 of 5|install, part 3 of 5|install, part 4 of 5|wide|last|" ] ||
  fail "the critical path is $path"$'\n'"$out"
grep -q '^  -> wide [0-9]* s (after its packages)' <<<"$out" || fail "the critical path does not say wide waited for its packages"
[ -z "$(ls -A "$work/local/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/local/tmp")"
grep -q '^scripts/test: 7 steps passed, 0 failed$' <<<"$out" || fail "the last line is not the count: $(tail -n 1 <<<"$out")"

# Under CI a step whose packages cannot be had fails.
gate_status=$(cat "$work/ci/status")
out=$(cat "$work/ci/out")
[ "$gate_status" != 0 ] || fail "under CI the gate passed with a step's packages missing"
grep -q '^unavailable .*failed' <<<"$out" || fail "under CI the step whose package is in no archive did not fail:"$'\n'"$out"

# A package is installed while another install has set off its triggers
# (man-db's, as each package with a manual goes in): no step waits for it.
mkdir -p "$work/triggered"
for state in installed triggers-pending triggers-awaited; do
  printf '#!/bin/sh\nprintf "install ok %s"\n' "$state" >"$work/triggered/dpkg-query"
  chmod +x "$work/triggered/dpkg-query"
  [ -z "$(PATH="$work/triggered:$PATH" missing_packages man-db)" ] || fail "a package 'install ok $state' counts as missing"
done
printf '#!/bin/sh\nprintf "install ok half-configured"\n' >"$work/triggered/dpkg-query"
[ "$(PATH="$work/triggered:$PATH" missing_packages man-db)" = man-db ] || fail "a half-configured package counts as installed"

[ "$status" = 0 ] && say "the gate's machinery: parts, waits, skips, the critical path and TMPDIR as they should be"
exit $status
