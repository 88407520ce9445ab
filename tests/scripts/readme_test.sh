#!/usr/bin/env bash
# What README.md's "Build and run" promises of the build commands: the
# build without the scripts configures without GoogleTest, leaving the
# tests out with a notice that names it, and fails when the tests are asked
# for; the install puts the files the README lists under the prefix, and
# `xargs rm < <tree>/install_manifest.txt` removes them again; and
# `scripts/run --tests` installs GoogleTest as root and names it otherwise.
# Needs the native tree built (build/native). scripts/run runs without a
# terminal (setsid), so that a run that went on would not wait for a key.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# The configure without GoogleTest: tests left out, with the notice.
tree="$work/no-googletest"
if ! cmake --preset native -B "$tree" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1; then
  fail "the configure without GoogleTest failed: $(tail -n 20 "$work/configure.log")"
fi
grep -q 'GoogleTest is not installed (Debian: libgtest-dev' "$work/configure.log" ||
  fail "the configure without GoogleTest does not say so: $(grep -v '^--' "$work/configure.log" | head -n 20)"
grep -q -- '-DBUILD_TESTING=OFF' "$work/configure.log" || fail "the notice does not name -DBUILD_TESTING=OFF"
grep -qx 'BUILD_TESTING:BOOL=OFF' "$tree/CMakeCache.txt" || fail "the configure without GoogleTest left the tests on"
# Asked for, the tests need it.
if cmake --preset native -B "$work/asked" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBUILD_TESTING=ON >"$work/asked.log" 2>&1; then
  fail "-DBUILD_TESTING=ON configured without GoogleTest"
fi
grep -q 'GTest' "$work/asked.log" || fail "the failed configure does not name GoogleTest: $(tail -n 10 "$work/asked.log")"

# The install, as the README lists it: the backquoted paths of its sentence
# "The install puts ... under the prefix", a folder's files in the
# parentheses after it.
sentence=$(tr '\n' ' ' <"$top/README.md" | grep -o 'The install puts .* under the prefix' | head -n 1)
[ -n "$sentence" ] || fail "README.md has no sentence \"The install puts ... under the prefix\""
listed=$(sed -E 's/`([^`]*\/)` \(([^)]*)\)/\2 @\1/' <<<"$sentence" | awk '
  { for (i = 1; i <= NF; ++i) if ($i ~ /^@/) folder = substr($i, 2) }
  { n = split($0, parts, "`"); for (i = 2; i <= n; i += 2) print parts[i] }
  END { print "@" folder }' | awk '
  /^@/ { folder = substr($0, 2); next } { names[++n] = $0 }
  END { for (i = 1; i <= n; ++i) print (names[i] ~ /\// ? "" : folder) names[i] }' | sort)
prefix="$work/prefix"
# A component of its own writes install_manifest_Unspecified.txt, so that a
# user's own install_manifest.txt stays as it was.
cmake --install "$top/build/native" --prefix "$prefix" --component Unspecified >"$work/install.log" 2>&1 ||
  fail "the install failed: $(tail -n 10 "$work/install.log")"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$listed" ] ||
  fail "the install puts: $(echo $installed); README.md lists: $(echo $listed)"
manifest="$top/build/native/install_manifest_Unspecified.txt"
# The README's removal, word for word.
xargs rm <"$manifest" || fail "xargs rm < the manifest failed"
rm -f "$manifest"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "the manifest's removal left: $left"

# scripts/run --tests without GoogleTest: dpkg-query says it is missing.
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'TOOL'
#!/bin/sh
eval "p=\${$#}"
case $p in libgtest-dev | googletest) ;; *) printf 'install ok installed' ;; esac
exit 0
TOOL
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 100\n' "$work/apt.log" >"$work/bin/apt-get"
printf '#!/bin/sh\nshift\nexec "$@"\n' >"$work/bin/flock"
printf '#!/bin/sh\n[ "$1" = -u ] && { echo "$FAKE_UID"; exit 0; }\nexec /usr/bin/id "$@"\n' >"$work/bin/id"
chmod +x "$work/bin/"*
env PATH="$work/bin:$PATH" FAKE_UID=1000 setsid -w bash "$top/scripts/run" --tests >"$work/run.log" 2>&1 </dev/null &&
  fail "scripts/run --tests went on without GoogleTest"
grep -q 'Missing Debian packages: libgtest-dev googletest (install them with: apt-get install libgtest-dev googletest)' \
  "$work/run.log" || fail "scripts/run --tests not as root does not name GoogleTest: $(cat "$work/run.log")"
[ -e "$work/apt.log" ] && fail "scripts/run --tests not as root ran apt-get"
env PATH="$work/bin:$PATH" FAKE_UID=0 setsid -w bash "$top/scripts/run" --tests >"$work/run.log" 2>&1 </dev/null
grep -q 'install .*libgtest-dev googletest' "$work/apt.log" 2>/dev/null ||
  fail "scripts/run --tests as root did not install GoogleTest: $(cat "$work/apt.log" 2>/dev/null)"

[ "$status" = 0 ] && say "the README's build commands: the configure without GoogleTest, the install and its removal, scripts/run --tests as it says"
exit $status
