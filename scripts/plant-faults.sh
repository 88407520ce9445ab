#!/usr/bin/env bash
# Plants one-line faults one at a time in a copy of the tree, builds a
# preset's tests and runs them, and says which tests caught each fault.
#
#   scripts/plant-faults.sh [--preset P] [--only N[,N...]] FAULTS
#
# FAULTS holds one fault a line, `file: text => replacement`, where `text`
# occurs exactly once in the file (`#` starts a comment line). The copy is
# the worktree as it is, uncommitted changes included, in
# build/plant-faults/<preset>; the preset defaults to windows. Prints each
# fault with its verdict (killed, killed at the build, survived, or not
# planted when its text is not found once) and the count; non-zero while a
# planted fault survives. A test that fails is run once more, so that a
# flaky one does not count as a catch.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

preset=windows
only=
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
while [ $# -gt 1 ]; do
  case $1 in
    --preset) preset=$2; shift 2 ;;
    --only) only=,$2,; shift 2 ;;
    *) break ;;
  esac
done
if [ $# != 1 ] || [ ! -f "$1" ]; then
  say "usage: scripts/plant-faults.sh [--preset P] [--only N,...] FAULTS"
  exit 2
fi
faults=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

copy=$top/build/plant-faults/$preset
mkdir -p "$copy"
# Only what differs is copied, and gets a new time: a copy older than what
# the last run built from it would not be built again.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  cmp -s "$file" "$copy/$file" && continue
  mkdir -p "$copy/$(dirname "$file")" && cp "$file" "$copy/$file" || exit 1
done || exit 1
cd "$copy" || exit 1
if [ ! -f "build/$preset/CMakeCache.txt" ]; then
  cmake --preset "$preset" </dev/null >"$copy/configure.log" 2>&1 || { say "configure failed: $copy/configure.log"; exit 1; }
fi
cmake --build --preset "$preset" </dev/null >"$copy/build.log" 2>&1 || { say "the tree does not build: $copy/build.log"; exit 1; }
ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 </dev/null >"$copy/tests.log" 2>&1 || { say "a test fails before any fault: $copy/tests.log"; exit 1; }

# A test a fault hangs is ended by CTest, but under Wine the programs it
# started live on in its prefix: they are ended after each fault.
wineserver=$(sed -n 's/^PROVA_WINESERVER:FILEPATH=//p' "build/$preset/CMakeCache.txt")
end_leftovers() {
  if [ -n "$wineserver" ] && [ -d "build/$preset/wineprefix" ]; then
    WINEPREFIX=$copy/build/$preset/wineprefix "$wineserver" -k >/dev/null 2>&1
  fi
}

n=0 killed=0 at_build=0 survived=0 skipped=0
while IFS= read -r line; do
  case $line in '' | '#'*) continue ;; esac
  n=$((n + 1))
  [ -n "$only" ] && [[ $only != *",$n,"* ]] && continue
  file=${line%%: *}
  change=${line#*: }
  old=${change%% => *}
  new=${change#* => }
  found=$(OLD=$old perl -0777 -ne 'my $count = () = /\Q$ENV{OLD}\E/g; print $count' "$file" 2>/dev/null)
  if [ "$found" != 1 ]; then
    printf '%-20s %3d  %s\n' "not planted" "$n" "$line"
    skipped=$((skipped + 1))
    continue
  fi
  OLD=$old NEW=$new perl -0777 -pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/' "$file"
  if ! cmake --build --preset "$preset" </dev/null >"$copy/fault-$n.log" 2>&1; then
    verdict="killed at the build"
    at_build=$((at_build + 1))
    killed=$((killed + 1))
    caught=
  elif ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 </dev/null >"$copy/fault-$n.log" 2>&1; then
    verdict=survived
    survived=$((survived + 1))
    caught=
  else
    verdict=killed
    killed=$((killed + 1))
    caught=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (\(Failed\|Timeout\|Not Run\|Exception\)).*/\1/p' "$copy/fault-$n.log" | paste -sd ' ')
  fi
  end_leftovers
  printf '%-20s %3d  %s\n' "$verdict" "$n" "$line"
  [ -n "$caught" ] && printf '%27s%s\n' '' "$caught"
  cp "$top/$file" "$file"
done <"$faults"
cmake --build --preset "$preset" </dev/null >/dev/null 2>&1
planted=$((killed + survived))
printf '%d of %d planted faults killed (%d at the build), %d survived, %d not planted\n' \
  "$killed" "$planted" "$at_build" "$survived" "$skipped"
[ "$survived" = 0 ]
