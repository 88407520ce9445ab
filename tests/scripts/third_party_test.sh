#!/usr/bin/env bash
# The owners cmake/ThirdParty.cmake names, against a dpkg-query played on
# PATH that answers as dpkg does: each path's lines in the order asked, a
# diversion's two lines before its package's, several packages on one
# line, a path it does not know on standard error and exit status 1. The
# plain paths are asked in one call; a path's first line counts, and only
# when it names one package (else the path's next form is tried); a path
# dpkg would take as a pattern is asked alone; each package's version is
# asked once.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
command -v cmake >/dev/null 2>&1 || { say "the owners of the bill: no cmake here, not checked"; exit 0; }

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'TOOL'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
if [ "$1" = -W ]; then
  printf '1.0\tamd64'
  exit 0
fi
shift
status=0
for p; do
  case $p in
    /usr/lib/x/one.a | /usr/lib/x/two.a) echo "liba:amd64: $p" ;;
    /usr/lib/x/div.a) printf 'diversion by libdiv from: %s\ndiversion by libdiv to: %s.real\nlibdiv: %s\n' "$p" "$p" "$p" ;;
    /lib/x/div.a) echo "libdivlib: $p" ;;
    /usr/lib/x/multi.a) echo "libm1, libm2: $p" ;;
    '/usr/lib/x/odd[1].a') echo "libodd: $p" ;;
    *) echo "dpkg-query: no path found matching pattern $p" >&2; status=1 ;;
  esac
done
exit $status
TOOL
chmod +x "$work/bin/dpkg-query"

printf '%s(m.o)\n' /usr/lib/x/one.a /usr/lib/x/two.a /usr/lib/x/div.a /usr/lib/x/multi.a '/usr/lib/x/odd[1].a' \
  /usr/lib/x/none.a >"$work/prova.map"
: >"$work/prova"
export FAKE_LOG="$work/log"
PATH="$work/bin:$PATH" cmake -DMODE=notices "-DOUTPUT=$work/notices" "-DMAP=$work/prova.map" "-DPROGRAM=$work/prova" \
  -DPROGRAM_NAME=prova -DVERSION=1.0 -DCOMMIT=0 -P "$top/cmake/ThirdParty.cmake" >"$work/out" 2>&1 ||
  { fail "ThirdParty.cmake failed: $(cat "$work/out")"; exit 1; }

notices=$(tr -s '\n ' '  ' <"$work/notices")
owner() { quiet_grep -F -- " $1 1.0: $2 " <<<"$notices" || fail "$2 is not named as $1's: $notices"; }
owner liba:amd64 "one.a, two.a"
owner libdivlib:amd64 div.a # the diversion's line came first for /usr/lib/x/div.a
owner libodd:amd64 "odd[1].a"
quiet_grep -F -- " other libraries: multi.a, none.a " <<<"$notices" ||
  fail "multi.a (two packages) and none.a (none) are not the other libraries': $notices"
quiet_grep -E 'libdiv( |:amd64 )|libm[12]' <<<"$notices" && fail "a package of a line that did not count is named: $notices"

asked=$(grep -c '^-S ' "$FAKE_LOG")
[ "$asked" = 2 ] || fail "dpkg-query -S ran $asked times, not twice (the plain paths at once, odd[1].a alone): $(cat "$FAKE_LOG")"
grep -qx -- '-S /usr/lib/x/odd\[1\].a' "$FAKE_LOG" || fail "odd[1].a was not asked alone: $(cat "$FAKE_LOG")"
versions=$(grep -c '^-W .* liba:amd64$' "$FAKE_LOG")
[ "$versions" = 1 ] || fail "liba's version was asked $versions times, not once"

[ "$status" = 0 ] && say "the owners of the bill: one dpkg-query for the plain paths, each path's first line, each version once"
exit $status
