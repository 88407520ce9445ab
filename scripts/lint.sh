#!/usr/bin/env bash
# Checks that clang-format would change nothing in the project's C++ files
# (.clang-format; scripts/format.sh applies it), and that clang-tidy
# (.clang-tidy) finds nothing in the program's sources: every file under src/
# that the native tree compiles, read from its compile_commands.json, so a
# new file is checked as soon as CMake builds it. Findings are errors.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages "${build_tools[@]}" clang-format clang-tidy || exit 1

status=0
if ! cpp_files | xargs -0 clang-format --dry-run --Werror; then
  say "clang-format would change the files above: scripts/format.sh does it."
  status=1
fi

tree="$top/build/native"
if [ ! -f "$tree/compile_commands.json" ]; then
  configure native || exit 1
fi
sources=$(sed -n 's|^ *"file": *"\('"$top"'/src/[^"]*\)".*|\1|p' "$tree/compile_commands.json" | sort -u)
if [ -z "$sources" ]; then
  say "No source of src/ in $tree/compile_commands.json."
  exit 1
fi
generated='^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$'  # clang-tidy's tally
# A source clang-tidy found nothing in has a stamp, which holds the sum of
# the compile commands; it is read again once it, any header of src/ or
# .clang-tidy is newer than its stamp, or the compile commands changed.
stamps="$tree/lint-stamps"
mkdir -p "$stamps"
commands_sum=$(cksum <"$tree/compile_commands.json")
stale=$(for source in $sources; do
  stamp="$stamps/$(basename "$source").ok"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$commands_sum" ] ||
    [ -n "$(find "$source" "$top"/src/*.h "$top/.clang-tidy" "$(command -v clang-tidy)" -newer "$stamp" 2>/dev/null |
      head -n 1)" ]; then
    echo "$source"
  fi
done)
tidy_one() {
  clang-tidy -p "$tree" --quiet --warnings-as-errors='*' --header-filter="^$top/src/" "$1" &&
    echo "$commands_sum" >"$stamps/$(basename "$1").ok"
}
export -f tidy_one
export tree top stamps commands_sum
# shellcheck disable=SC2086
if [ -n "$stale" ] && ! printf '%s\n' $stale | xargs -P "$(parallel_jobs)" -n 1 bash -c 'tidy_one "$1"' tidy_one \
    2> >(grep -v -E "$generated" >&2); then
  say "clang-tidy finds the above."
  status=1
fi
# The Windows platform files, for Windows as mingw-w64 declares it, where
# mingw-w64 is here: its C library and C++ library headers, clang's own
# intrinsics.
mingw=x86_64-w64-mingw32-g++-posix
windows_sources=$(ls "$top"/src/*win32*.cpp 2>/dev/null)
windows_checked=0
if [ -n "$windows_sources" ] && command -v "$mingw" >/dev/null 2>&1; then
  includes=$("$mingw" -E -x c++ -v /dev/null 2>&1 | sed -n '/#include <...> search starts here/,/End of search/p' |
    sed -n 's/^ //p' | grep -v -E '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$' | sed 's/^/-isystem/')
  for source in $windows_sources; do
    stamp="$stamps/windows-$(basename "$source").ok"
    if [ -f "$stamp" ] && [ -z "$(find "$source" "$top"/src/*.h "$top/.clang-tidy" "$(command -v "$mingw")" \
        -newer "$stamp" 2>/dev/null | head -n 1)" ]; then
      windows_checked=$((windows_checked + 1))
      continue
    fi
    # shellcheck disable=SC2086
    if ! clang-tidy --quiet --warnings-as-errors='*' --header-filter="^$top/src/" "$source" -- \
        -std=c++20 --target=x86_64-w64-mingw32 -nostdinc++ $includes -I"$top/src" -DNDEBUG \
        2> >(grep -v -E "$generated" >&2); then
      say "clang-tidy finds the above in $source."
      status=1
    else
      touch "$stamp"
    fi
    windows_checked=$((windows_checked + 1))
  done
elif [ -n "$windows_sources" ]; then
  say "The Windows platform files are not checked: no $mingw here."
fi
[ "$status" = 0 ] && say "clang-format and clang-tidy: nothing to change in $(cpp_files | tr -cd '\0' | wc -c) files, nothing found in $(($(echo "$sources" | wc -l) + windows_checked)) sources ($(echo "$stale" | grep -c .) of src/ read again)"
exit $status
