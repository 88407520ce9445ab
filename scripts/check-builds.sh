#!/usr/bin/env bash
# Builds prova from its source tarball as distributions build it, with
# their tests, and checks what they install: in parts that the gate runs
# as steps of their own, side by side.
#
#   scripts/check-builds.sh debian   as Debian does: packaging/debian/ as the
#       source's debian/, dh with CMake and Ninja, Debian's flags with every
#       hardening feature, dpkg-buildpackage -us -uc as an unprivileged user
#       (GNU make runs the tests, with signals 32 and 33 ignored); lintian,
#       the program, its notices, no bill and no licence file installed
#   scripts/check-builds.sh rolling  as a rolling distribution does, without
#       dpkg (Arch, Fedora): CMAKE_BUILD_TYPE=None, the caller's -O3
#       -flto=auto -D_FORTIFY_SOURCE=3 -fstack-clash-protection
#       -fcf-protection, ctest, a DESTDIR install with the bill asked for:
#       the bill describes the installed file, names no LTO object, is the
#       same on a second link; the notices name every library by the files
#       the link map shows
#   scripts/check-builds.sh flags    plain configures: the caller's
#       -fno-stack-protector -no-pie -z lazy -z norelro win; the debug
#       information names the source files (debugedit) but with
#       PROVA_FILE_PREFIX_MAP; PROVA_STATIC_RUNTIME without dpkg names GCC's
#       runtime and its exception; a plain install has no bill and puts the
#       licence in share/licenses
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

part=${1:-}
case $part in
  debian | rolling | flags) ;;
  *)
    say "usage: scripts/check-builds.sh debian | rolling | flags"
    exit 2
    ;;
esac

ensure_packages "${build_tools[@]}" "${test_tools[@]}" ncurses-bin ncurses-term man-db debhelper lintian binutils \
  debugedit python3 passwd util-linux || exit 1

status=0
problem() {
  say "$*"
  status=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
version=$(project_version)
expected=$(program_output | od -An -tx1)

# The unprivileged user the builds run as, as packagers build (makepkg
# refuses root), added once: not the second release's, which checks that
# its own user writes nothing outside its tree while these build beside it
# (their tests' shells write a history into the user's home).
builder=$distribution_builder
as_builder() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$top/build"
  (
    flock 9
    id -u "$builder" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$builder"
  ) 9>"$top/build/builder.lock" || problem "cannot add the user $builder"
  as_builder() { runuser -u "$builder" -- "$@"; }
else
  builder=$(id -un)
fi
builder_home=$(getent passwd "$builder" | cut -d: -f6)
clean_environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$builder_home" LC_ALL=C.UTF-8 CI="${CI:-}")

# The tree as it is now, as a source tarball, unpacked by the builder in
# a folder of its own: $sources.
"$top/scripts/release.sh" --allow-dirty --source-only --out "$work/source" >"$work/source.log" 2>&1 ||
  { cat "$work/source.log" >&2; say "the source tarball could not be made"; exit 1; }
place="$work/$part"
mkdir -p "$place" && chown "$builder" "$place" 2>/dev/null
as_builder tar xzf "$work/source/prova-$version.tar.gz" -C "$place" || { say "cannot unpack the source tarball"; exit 1; }
sources="$place/prova-$version"

# Runs a program once, detached (it does not wait), in an empty folder.
run_once() {
  local program=$1 name=$2 dir="$work/run-$2"
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && setsid -w "$program" </dev/null >"$dir/out" 2>"$dir/err")
  local rc=$?
  [ "$rc" = 0 ] || problem "$name: exit status $rc"
  [ "$(od -An -tx1 <"$dir/out")" = "$expected" ] || problem "$name: standard output is not the 28 bytes"
  [ "$(od -An -tx1 <"$dir/cwd/prova.txt")" = "$expected" ] || problem "$name: prova.txt is not the 28 bytes"
  [ ! -s "$dir/err" ] || problem "$name: wrote to standard error"
}

# Whether a text says $2, wherever its lines break.
says() { tr -s '\n ' '  ' <"$1" | quiet_grep -F -- "$2"; }

# A dpkg-query that knows no package, as on a system without dpkg.
no_dpkg="$work/no-dpkg"
mkdir -p "$no_dpkg"
printf '#!/bin/sh\necho "dpkg-query: no dpkg database here" >&2\nexit 1\n' >"$no_dpkg/dpkg-query"
chmod 0755 "$no_dpkg/dpkg-query"

# Checks notices made without dpkg ($1) against the link map ($2): every
# library linked in named, with its licence, GCC's runtime with its
# exception, none of them unknown.
check_notices_without_dpkg() {
  local notices=$1 map=$2 name=$3
  says "$notices" "code of these libraries, linked into it:" || problem "$name: the notices do not list the libraries linked in"
  grep -q 'licence unknown\|other libraries' "$notices" && problem "$name: the notices name a library of unknown licence: $(grep 'licence unknown\|other libraries' "$notices")"
  if grep -q 'libstdc++\.a(' "$map"; then
    says "$notices" "libstdc++.a" || problem "$name: libstdc++.a is linked in, the notices do not say so"
    says "$notices" "(GPL-3.0-or-later WITH GCC-exception-3.1)" || problem "$name: GCC's runtime without its exception"
    says "$notices" "Runtime Library Exception 3.1. The exception lets a program" ||
      problem "$name: the notices do not give the exception's terms"
  fi
  if grep -q '^LOAD .*/crtbeginS\?\.o$' "$map"; then
    says "$notices" "crtbegin" || problem "$name: GCC's crtbegin is linked in, the notices do not say so"
  fi
  says "$notices" "GNU C Library" || problem "$name: the notices do not name the C library"
  says "$notices" "libc.so.6" || problem "$name: the notices do not name libc.so.6, which the program loads"
}

# Checks an installed bill ($1) of the program installed at $2, whose path
# in the system is $3: the SPDX rules, the file as installed, no LTO
# object, no unknown package, the C library loaded apart from what is
# linked in.
check_installed_bill() {
  local bill=$1 program=$2 path=$3 name=$4
  "$top/scripts/check-spdx.sh" "$bill" || problem "$name: the bill breaks SPDX 2.3 (above)"
  python3 - "$bill" "$(sha256sum <"$program" | cut -d' ' -f1)" "$path" <<'PY' || problem "$name: the bill is wrong (above)"
import json, sys
path, checksum, program_path = sys.argv[1:]
document = json.load(open(path))
errors = []
files = document.get("files", [])
if len(files) != 1 or files[0]["fileName"] != "./" + program_path:
    errors.append("the program is listed as %r, not ./%s" % ([f["fileName"] for f in files], program_path))
elif [c["checksumValue"] for c in files[0]["checksums"] if c["algorithm"] == "SHA256"] != [checksum]:
    errors.append("the program's SHA256 is not the installed file's")
text = json.dumps(document)
if "ltrans" in text:
    errors.append("names an LTO object")
packages = {p["SPDXID"]: p for p in document["packages"]}
for r in document["relationships"]:
    if r["relationshipType"] not in ("STATIC_LINK", "DYNAMIC_LINK"):
        continue
    package = packages[r["relatedSpdxElement"]]
    if package["name"] in ("unknown", "other libraries") or package.get("licenseDeclared") == "NOASSERTION":
        errors.append("%s %s: %s, licence %s" % (r["relationshipType"], package["name"], r.get("comment"),
                                                 package.get("licenseDeclared")))
    if r["relationshipType"] == "STATIC_LINK" and "libc.so.6" in r.get("comment", ""):
        errors.append("libc.so.6 among what is linked in")
if not any(r["relationshipType"] == "DYNAMIC_LINK" and "libc.so.6" in r.get("comment", "")
           for r in document["relationships"]):
    errors.append("libc.so.6 is not named as loaded")
for e in errors:
    print(path + ": " + e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY
}

case $part in
  debian)
    # packaging/debian is the source's debian/; its changelog is the
    # project's own, which is in Debian's form; its copyright's licence is
    # LICENSE's.
    diff <(sed -n '/^Permission/,$p' "$top/LICENSE") \
      <(sed -n '/^ Permission/,$p' "$top/packaging/debian/copyright" | sed 's/^ //; s/^\.$//') >/dev/null ||
      problem "packaging/debian/copyright's licence is not LICENSE's"
    as_builder cp -r "$sources/packaging/debian" "$sources/debian" &&
      as_builder cp "$sources/doc/changelog" "$sources/debian/changelog" || problem "cannot make debian/"
    missing=$(cd "$sources" && dpkg-checkbuilddeps 2>&1)
    [ -z "$missing" ] || { problem "the build dependencies are missing: $missing"; exit 1; }
    arch=$(dpkg --print-architecture)
    # The version is the changelog's top entry's, released or not.
    package_version=$(cd "$sources" && dpkg-parsechangelog -S Version)
    if ! (cd "$sources" && as_builder env -i "${clean_environment[@]}" dpkg-buildpackage -us -uc -b) >"$work/dh.log" 2>&1; then
      grep -E -B2 -A30 'tests failed|FAILED|Error' "$work/dh.log" | head -n 120 >&2
      problem "dpkg-buildpackage failed (its log above)"
      exit 1
    fi
    tests=$(grep -E '^[0-9]+% tests passed' "$work/dh.log")
    [ -n "$tests" ] || problem "dh_auto_test ran no tests"
    say "dh_auto_test: $tests"
    deb="$place/prova_${package_version}_$arch.deb"
    [ -f "$deb" ] || { problem "no $(basename "$deb") made"; exit 1; }
    lintian --fail-on error --display-info "$deb" >&2 || problem "lintian rejects the Debian build's .deb"
    root="$work/installed"
    dpkg-deb -x "$deb" "$root"
    doc="$root/usr/share/doc/prova"
    # A distribution's build installs no bill (its tools change the file
    # after the install), and the licence only as debian/copyright.
    [ -e "$doc/prova.spdx.json" ] && problem "the Debian build installs a bill of materials"
    find "$root" -name LICENSE | quiet_grep . && problem "the Debian build installs LICENSE: $(find "$root" -name LICENSE)"
    [ -f "$doc/copyright" ] || problem "the Debian build has no copyright file"
    program="$root/usr/bin/prova"
    file "$program" | quiet_grep 'dynamically linked' || problem "the Debian build's program is not linked dynamically"
    readelf -dW "$program" | quiet_grep 'BIND_NOW' || problem "the Debian build's program is not bound at start"
    notices="$work/THIRD-PARTY-NOTICES"
    if [ -f "$doc/THIRD-PARTY-NOTICES.gz" ]; then
      gzip -dc "$doc/THIRD-PARTY-NOTICES.gz" >"$notices"
    else
      cp "$doc/THIRD-PARTY-NOTICES" "$notices" || problem "the Debian build installs no THIRD-PARTY-NOTICES"
    fi
    for want in "libc6:$arch" "libstdc++6:$arch" "libc.so.6" "Scrt1.o" "code from the Debian packages below"; do
      says "$notices" "$want" || problem "the Debian build's notices do not name $want"
    done
    run_once "$program" "the Debian build's program"
    say "the Debian build: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
    ;;

  rolling)
    flags="-O3 -flto=auto -D_FORTIFY_SOURCE=3 -fstack-clash-protection -fcf-protection"
    linking="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -flto=auto"
    build="$place/build"
    environment=("${clean_environment[@]}" PATH="$no_dpkg:/usr/local/bin:/usr/bin:/bin" CXXFLAGS="$flags" LDFLAGS="$linking")
    if ! as_builder env -i "${environment[@]}" cmake -S "$sources" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_INSTALL_PREFIX=/usr -DPROVA_SBOM=ON >"$work/configure.log" 2>&1 ||
      ! as_builder env -i "${environment[@]}" cmake --build "$build" >"$work/build.log" 2>&1; then
      cat "$work/configure.log" "$work/build.log" | tail -n 60 >&2
      problem "the LTO build failed"
      exit 1
    fi
    if ! as_builder env -i "${environment[@]}" ctest --test-dir "$build" -j "$(parallel_jobs)" --output-on-failure \
      --timeout 60 >"$work/test.log" 2>&1; then
      grep -v '^ *[0-9]*/[0-9]* Test .*Passed' "$work/test.log" | tail -n 80 >&2
      problem "the LTO build's tests failed"
    fi
    say "ctest: $(grep -E '^[0-9]+% tests passed' "$work/test.log")"
    # Only the caller's level of _FORTIFY_SOURCE, and their optimization.
    grep -q 'D_FORTIFY_SOURCE=2' "$build/build.ninja" && problem "the LTO build adds _FORTIFY_SOURCE=2 to the caller's 3"
    grep -q -- '-O2' "$build/build.ninja" && problem "the LTO build adds -O2 to the caller's -O3"
    stage="$place/stage"
    as_builder env -i "${environment[@]}" DESTDIR="$stage" cmake --install "$build" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log" >&2; problem "the DESTDIR install failed"; }
    bill="$stage/usr/share/doc/prova/prova.spdx.json"
    check_installed_bill "$bill" "$stage/usr/bin/prova" usr/bin/prova "the LTO build"
    check_notices_without_dpkg "$stage/usr/share/doc/prova/THIRD-PARTY-NOTICES" "$build/prova.map" "the LTO build"
    grep -q 'ltrans' "$build/prova.map" || problem "the LTO build's map shows no LTO object: was it linked with LTO?"
    # A second link, as a rebuild makes one: the same bill.
    cp "$bill" "$work/first.spdx.json"
    as_builder rm -f "$build/prova"
    as_builder env -i "${environment[@]}" cmake --build "$build" >>"$work/build.log" 2>&1 &&
      as_builder env -i "${environment[@]}" DESTDIR="$stage" cmake --install "$build" >>"$work/install.log" 2>&1 ||
      problem "the second link failed"
    cmp -s "$work/first.spdx.json" "$bill" || { problem "a second link gives another bill"; diff "$work/first.spdx.json" "$bill" | head -n 20 >&2; }
    run_once "$stage/usr/bin/prova" "the LTO build's program"
    # Each document its own namespace: not the release's, if one was made.
    namespace=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["documentNamespace"])' "$bill")
    for other in "$top"/build/release-linux-x86_64/installed/prova.spdx.json; do
      [ -f "$other" ] || continue
      [ "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["documentNamespace"])' "$other")" = "$namespace" ] &&
        problem "the LTO build's bill has the release tarball's namespace"
    done
    say "the LTO build: $(stat -c %s "$stage/usr/bin/prova") bytes, bill $namespace"
    ;;

  flags)
    build() {  # <tree name> <environment...> -- <cmake options...>
      local tree="$place/$1"
      shift
      local environment=("${clean_environment[@]}")
      while [ "$1" != -- ]; do
        environment+=("$1")
        shift
      done
      shift
      as_builder env -i "${environment[@]}" cmake -S "$sources" -B "$tree" -G Ninja -DBUILD_TESTING=OFF "$@" \
        >"$tree.log" 2>&1 && as_builder env -i "${environment[@]}" cmake --build "$tree" >>"$tree.log" 2>&1 ||
        { tail -n 40 "$tree.log" >&2; problem "the build in $(basename "$tree") failed"; return 1; }
    }
    # The caller's explicit no to each hardening: none is added again.
    if build negatives CXXFLAGS="-O2 -fno-stack-protector" LDFLAGS="-no-pie -Wl,-z,lazy -Wl,-z,norelro" --; then
      program="$place/negatives/prova"
      readelf -hW "$program" | quiet_grep 'Type: *EXEC' || problem "-no-pie: the program is still a PIE"
      readelf -dW "$program" | quiet_grep -E 'BIND_NOW|FLAGS_1.*NOW' && problem "-z lazy: the program is still bound at start"
      readelf -lW "$program" | quiet_grep GNU_RELRO && problem "-z norelro: the program still has a RELRO segment"
      readelf --dyn-syms -W "$program" | quiet_grep __stack_chk_fail && problem "-fno-stack-protector: the program still calls the stack protector"
      readelf -lW "$program" | grep GNU_STACK | quiet_grep 'RW ' || problem "the stack is executable, which no flag asked for"
    fi
    # A plain build keeps the source paths in its debug information, for a
    # debug-source package; PROVA_FILE_PREFIX_MAP maps them away.
    if build plain -- -DCMAKE_INSTALL_PREFIX=/usr; then
      listed=$(debugedit --list-file=/dev/stdout --base-dir="$sources" "$place/plain/prova" 2>/dev/null | tr '\0' '\n' | grep -c 'src/')
      [ "$listed" -gt 0 ] || problem "a plain build's debug information names no source file under $sources (debugedit -l)"
      readelf --debug-dump=info "$place/plain/prova" 2>/dev/null | quiet_grep -- 'file-prefix-map' &&
        problem "a plain build is compiled with -ffile-prefix-map"
      as_builder env -i "${clean_environment[@]}" DESTDIR="$place/plain-stage" cmake --install "$place/plain" >/dev/null 2>&1 ||
        problem "the plain install failed"
      [ -e "$place/plain-stage/usr/share/doc/prova/prova.spdx.json" ] && problem "a plain install installs a bill"
      [ -f "$place/plain-stage/usr/share/licenses/prova/LICENSE" ] || problem "a plain install puts no licence in share/licenses/prova"
      [ -e "$place/plain-stage/usr/share/doc/prova/LICENSE" ] && problem "a plain install puts LICENSE among the documents"
    fi
    if build mapped -- -DPROVA_FILE_PREFIX_MAP=ON; then
      listed=$(debugedit --list-file=/dev/stdout --base-dir="$sources" "$place/mapped/prova" 2>/dev/null | tr '\0' '\n' | grep -c 'src/')
      [ "$listed" = 0 ] || problem "PROVA_FILE_PREFIX_MAP=ON: the debug information still names $listed source files under $sources"
    fi
    # The C++ runtime linked in, on a system without dpkg: the notices and
    # the bill name GCC's runtime, with its exception, and the C library.
    if build runtime PATH="$no_dpkg:/usr/local/bin:/usr/bin:/bin" -- -DPROVA_STATIC_RUNTIME=ON -DPROVA_SBOM=ON \
      -DCMAKE_INSTALL_PREFIX=/usr; then
      check_notices_without_dpkg "$place/runtime/THIRD-PARTY-NOTICES" "$place/runtime/prova.map" "PROVA_STATIC_RUNTIME without dpkg"
      # Stripped as it is installed: the bill has the installed file's sums.
      as_builder env -i "${clean_environment[@]}" PATH="$no_dpkg:/usr/local/bin:/usr/bin:/bin" DESTDIR="$place/runtime-stage" \
        cmake --install "$place/runtime" --strip >/dev/null 2>&1 || problem "the install with the bill failed"
      cmp -s "$place/runtime/prova" "$place/runtime-stage/usr/bin/prova" &&
        problem "cmake --install --strip installed the program unstripped"
      check_installed_bill "$place/runtime-stage/usr/share/doc/prova/prova.spdx.json" "$place/runtime-stage/usr/bin/prova" \
        usr/bin/prova "PROVA_STATIC_RUNTIME without dpkg"
      run_once "$place/runtime-stage/usr/bin/prova" "the program with the C++ runtime linked in"
    fi
    ;;
esac
exit $status
