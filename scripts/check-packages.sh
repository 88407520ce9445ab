#!/usr/bin/env bash
# Builds the release with scripts/release.sh and checks each package as a user
# gets it, in parts that the gate runs as steps of their own, side by side:
#
#   scripts/check-packages.sh release   the release: it refuses a tree with
#       uncommitted changes; SHA256SUMS checks and its signature by a
#       throwaway key verifies; the source tarball is the commit's; each
#       C library source file is Debian's glibc-source of its version
#   scripts/check-packages.sh tarballs  (after release) every Linux tarball
#       holds a static program that runs as it should once unpacked: x86-64
#       and i686 in a Debian 11 root and in an empty root that holds only
#       the program, the others under qemu-user with no system root; its
#       hardening (readelf), changelog, notices and bill of materials
#       (scripts/check-spdx.sh), which name the C library's source file of the
#       release with its checksum
#   scripts/check-packages.sh debs      (after release) lintian accepts every
#       .deb, its Installed-Size is dpkg's own count, it is Multi-Arch:
#       foreign, its program runs and loads what its bill says; the .deb
#       made alone by cpack --preset is the release's; SOURCE_DATE_EPOCH
#       dates a package
#   scripts/check-packages.sh windows   (after release) each zip holds
#       prova.exe, the README, the licence, the changelog, the notices and
#       the bill of materials, needs no DLL, and carries its version
#       resource, manifest and image flags (objdump); GCC's runtime in its
#       bill and notices with its exception
#   scripts/check-packages.sh again     a second release, built from the
#       source tarball as a packager builds it (an unprivileged user,
#       another file system, a path with a space and a non-ASCII letter
#       inside another git repository that ignores it, another umask, time
#       zone and locale, no git), must give the same packages byte for byte
#       as the first (diffoscope shows where they differ), write nothing
#       outside its tree and tag nothing; it waits for the first to compare
#   scripts/check-packages.sh old-root  makes the Debian 11 root the tarballs
#       run in (mmdebstrap, minbase), once: it is kept in build/roots
#
# Without an argument, all of them one after the other.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

part=${1:-all}
case $part in
  all | release | tarballs | debs | windows | again | old-root) ;;
  *)
    say "usage: scripts/check-packages.sh [release | tarballs | debs | windows | again | old-root]"
    exit 2
    ;;
esac
if [ "$part" = all ]; then
  status=0
  for each in old-root release tarballs debs windows again; do
    "$0" "$each" || status=1
  done
  exit $status
fi

if [ "$part" = old-root ]; then
  # arch-test: mmdebstrap's test of what a foreign root's programs can run.
  ensure_packages mmdebstrap arch-test util-linux || exit 1
else
  ensure_packages "${build_tools[@]}" dpkg-dev lintian file unzip zip man-db icoutils qemu-user diffoscope-minimal gnupg \
    binutils python3 passwd util-linux git mmdebstrap arch-test node-spdx-license-ids node-spdx-exceptions || exit 1
fi

status=0
problem() {
  say "$*"
  status=1
}
work=$(mktemp -d)
mounted=
cleanup() {
  [ -n "${GNUPGHOME:-}" ] && gpgconf --kill gpg-agent 2>/dev/null
  [ -n "$mounted" ] && umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
expected=$(program_output | od -An -tx1)
version=$(project_version)
release="$top/build/release"
# The commit a finished first release was built from, written once all of
# it is checked: the parts after it read the same release.
finished="$top/build/release.commit"
# The Debian 11 roots the tarballs run in, of each x86 system, kept
# between runs.
old_root_of() { echo "$top/build/roots/debian-11-$1"; }

# Checks one run of a program, made in the folder $2 (its standard output
# in $2/out, its standard error in $2/err, its working folder $3): the 28
# bytes out and in prova.txt, nothing on standard error, status 0 ($4).
check_run() {
  local name=$1 dir=$2 cwd=$3 rc=$4
  [ "$rc" = 0 ] || problem "$name: exit status $rc"
  [ "$(od -An -tx1 <"$dir/out")" = "$expected" ] || problem "$name: standard output is not the 28 bytes"
  [ -f "$cwd/prova.txt" ] && [ "$(od -An -tx1 <"$cwd/prova.txt")" = "$expected" ] || problem "$name: prova.txt is not the 28 bytes"
  [ ! -s "$dir/err" ] || problem "$name: wrote to standard error: $(head -c 300 "$dir/err")"
}

# Runs an unpacked program once as a user would: detached from any terminal
# (so it does not wait), in an empty directory.
run_unpacked() {
  local program=$1 name=$2
  shift 2  # the rest: the emulator to run it under
  local dir="$work/run-$name"
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && setsid -w "$@" "$program" </dev/null >"$dir/out" 2>"$dir/err")
  check_run "$name" "$dir" "$dir/cwd" $?
  [ "$(ls -A "$dir/cwd")" = prova.txt ] || problem "$name: left more than prova.txt"
}

# Runs a program in a root of its own (chroot): copied into the root's
# folder $3, which becomes its working folder.
run_in_root() {
  local program=$1 name=$2 root=$3 inside=$4
  local dir="$work/run-$name"
  mkdir -p "$dir" "$root$inside"
  cp "$program" "$root$inside/prova" && chmod 0755 "$root$inside/prova"
  setsid -w chroot "$root" /prova-run "$inside" </dev/null >"$dir/out" 2>"$dir/err"
  check_run "$name" "$dir" "$root$inside" $?
}

# Whether a text says $2, wherever its lines break.
says() { tr -s '\n ' '  ' <"$1" | quiet_grep -F -- "$2"; }

# Lists an archive's files without its top folder, sorted.
contents() { sed -E 's|^[^/]+/||' | grep -v '/$' | grep . | sort | tr '\n' ' '; }

# The processor of a program as uname -m names it, and how to run it here:
# a static program of another processor under qemu-user, with an empty
# folder as its system root, so that nothing of a system can serve it.
machine_of() {
  case $(file -b "$1") in
    *x86-64*) echo x86_64 ;;
    *aarch64*) echo aarch64 ;;
    *"ARM,"*) echo armv7l ;;
    *"Intel 80386"* | *"Intel i386"*) echo i686 ;;
    *S/390*) echo s390x ;;
    *) echo unknown ;;
  esac
}
no_root="$work/no-root"
mkdir -p "$no_root"
runner_for() {
  case $1 in
    x86_64 | i686) ;;
    aarch64) echo "qemu-aarch64 -L $no_root" ;;
    armv7l) echo "qemu-arm -L $no_root" ;;
    s390x) echo "qemu-s390x -L $no_root" ;;
  esac
}
# A dynamic program of another processor finds its libraries under the
# cross compiler's root.
library_runner_for() {
  case $1 in
    x86_64) ;;
    aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    armv7l) echo "qemu-arm -L /usr/arm-linux-gnueabihf" ;;
    i686) echo "qemu-i386 -L /usr/i686-linux-gnu" ;;
    s390x) echo "qemu-s390x -L /usr/s390x-linux-gnu" ;;
  esac
}

# Reads the hardening back from a Linux program: a position-independent
# executable (static when it needs no loader), its relocations read-only
# and bound at start, no executable stack; the stack protector and the
# checked calls from the objects it was linked from ($3), and for a dynamic
# program from its own symbols too.
check_elf_hardening() {
  local program=$1 name=$2 objects=$3 linking=$4
  local segments dynamic
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  echo "$segments" | quiet_grep GNU_RELRO || problem "$name: no RELRO segment"
  echo "$segments" | grep GNU_STACK | quiet_grep 'RW ' || problem "$name: the stack is executable or unmarked"
  if [ "$linking" = static ] && ! grep -qx 'PROVA_STATIC_PIE_LINKS:INTERNAL=1' "$objects/CMakeCache.txt"; then
    # The toolchain links no static PIE (its C library has no rcrt1.o):
    # a plain static program, with nothing to bind at start.
    readelf -hW "$program" | quiet_grep 'Type: *EXEC' || problem "$name: not the static program the toolchain links"
    say "$name: a static program, not a PIE: this toolchain links no static PIE"
  else
    readelf -hW "$program" | quiet_grep 'Type: *DYN' || problem "$name: not a position-independent executable"
    echo "$dynamic" | quiet_grep -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || problem "$name: not bound at start (BIND_NOW)"
    echo "$dynamic" | quiet_grep -E '\(FLAGS_1\).*PIE' || problem "$name: not flagged PIE"
  fi
  if [ "$linking" = static ]; then
    echo "$segments" | quiet_grep INTERP && problem "$name: asks for a dynamic loader"
    echo "$dynamic" | quiet_grep '(NEEDED)' && problem "$name: loads libraries: $(echo "$dynamic" | grep '(NEEDED)')"
    # Nothing of libstdc++ that the program does not use.
    grep -E '^build prova[: ]' -A12 "$objects/build.ninja" | grep -m1 'LINK_FLAGS' | quiet_grep -- '--gc-sections' ||
      problem "$name: not linked with --gc-sections"
  else
    local symbols
    symbols=$(readelf --dyn-syms -W "$program")
    echo "$symbols" | quiet_grep '__stack_chk_fail' || problem "$name: calls no stack protector"
    echo "$symbols" | quiet_grep -E ' __[a-z_]+_chk(@|$)' || problem "$name: calls no checked C library function"
  fi
  local undefined
  undefined=$(for o in "$objects"/CMakeFiles/prova_core.dir/src/*.o "$objects"/CMakeFiles/prova.dir/src/*.o; do
    readelf -sW "$o" | awk '$7 == "UND" {print $8}'
  done | sort -u)
  echo "$undefined" | quiet_grep -x '__stack_chk_fail\(_local\)\?' || problem "$name: its code has no stack protector"
  echo "$undefined" | grep -E '^__[a-z_]+_chk$' | quiet_grep -v '^__stack_chk' || problem "$name: its code calls no checked C library function (_FORTIFY_SOURCE)"
}

# Reads the readable changelog and the release date back: the top entry
# names this version and the day the archive's files are dated.
check_changelog() {
  local changelog=$1 name=$2 day=$3
  local top
  top=$(head -n 1 "$changelog")
  [ "$top" = "prova $version, $day" ] || problem "$name: CHANGELOG starts '$top', not 'prova $version, $day'"
}

# Reads the bill of materials back: the SPDX 2.3 rules (scripts/check-spdx.sh);
# this version and commit, the program's own checksum and path in the
# package, a purl; a library of each kind named ($4: "static", "dynamic" or
# both), each with its Debian version; the libraries it loads exactly those
# the program's dynamic section names, each from the target's own run-time
# package (architecture $5); a compiler; GCC's runtime with its exception;
# the files linked in of each package all in the link map ($7). For a static
# C library, the source file of the release (its name and SHA256 from
# SHA256SUMS). Writes the C library version compiled against to
# $work/sbom-versions.
check_sbom() {
  local sbom=$1 program=$2 name=$3 linking=$4 arch=${5:-} path=$6 map=$7
  local needed=""
  case $program in
    *.exe) ;;
    *) needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ') ;;
  esac
  "$top/scripts/check-spdx.sh" "$sbom" || problem "$name: the bill of materials breaks SPDX 2.3 (above)"
  python3 - "$sbom" "$version" "$commit" "$(sha256sum <"$program" | cut -d' ' -f1)" "$linking" "$needed" "$arch" "$path" \
    "$map" "$release/SHA256SUMS" >"$work/sbom-versions" <<'PY' || problem "$name: the bill of materials is wrong (above)"
import json, re, sys
path, version, commit, checksum, linking, needed, arch, program_path, map_path, sums_path = sys.argv[1:]
document = json.load(open(path))
errors = []
packages = {p["SPDXID"]: p for p in document["packages"]}
prova = packages.get("SPDXRef-Package-prova", {})
if prova.get("versionInfo") != version:
    errors.append("prova's version is %r" % prova.get("versionInfo"))
if commit not in prova.get("sourceInfo", ""):
    errors.append("no source commit %s" % commit)
if not any(r.get("referenceLocator") == "pkg:generic/prova@" + version for r in prova.get("externalRefs", [])):
    errors.append("no purl for prova")
files = [f for f in document.get("files", []) if any(c["checksumValue"] == checksum for c in f["checksums"])]
if not files:
    errors.append("the program's SHA256 is not listed")
elif files[0]["fileName"] != "./" + program_path:
    errors.append("the program is listed as %r, not ./%s" % (files[0]["fileName"], program_path))
relationships = document["relationships"]
for kind in linking.split(","):
    if not any(r["relationshipType"] == kind.upper() + "_LINK" for r in relationships):
        errors.append("no %s library" % kind)
linked_in = {}
for r in relationships:
    if r["relationshipType"] in ("STATIC_LINK", "DYNAMIC_LINK", "BUILD_TOOL_OF"):
        other = r["relatedSpdxElement"] if r["spdxElementId"] == "SPDXRef-Package-prova" else r["spdxElementId"]
        package = packages.get(other, {})
        if package.get("versionInfo", "NOASSERTION") == "NOASSERTION":
            errors.append("%s has no version" % other)
        if package.get("licenseDeclared", "NOASSERTION") == "NOASSERTION":
            errors.append("%s declares no licence" % other)
        if r["relationshipType"] == "STATIC_LINK":
            linked_in[other] = [n.strip() for n in r.get("comment", "").split(",")]
loaded = sorted(n.strip() for r in relationships if r["relationshipType"] == "DYNAMIC_LINK"
                for n in r.get("comment", "").split(","))
if loaded != sorted(needed.split()):
    errors.append("loads %s by the bill, %s by readelf -d" % (loaded, needed.split()))
for r in relationships:
    if r["relationshipType"] != "DYNAMIC_LINK":
        continue
    package = packages.get(r["relatedSpdxElement"], {})
    purls = [x["referenceLocator"] for x in package.get("externalRefs", []) if x.get("referenceType") == "purl"]
    if package.get("name", "").endswith("-cross") or not any(p.endswith("?arch=" + arch) for p in purls):
        errors.append("%s is not a run-time package of %s: %s" % (package.get("name"), arch, purls))
if not any(r["relationshipType"] == "BUILD_TOOL_OF" for r in relationships):
    errors.append("no compiler")
# GCC's runtime, whichever package holds it, with its exception.
runtime = re.compile(r"^(libstdc\+\+|libsupc\+\+|libgcc|libgcc_eh|libssp|libssp_nonshared)\.a$|^crt(begin|end)")
for spdxid, names in linked_in.items():
    if any(runtime.match(n) for n in names):
        declared = packages[spdxid].get("licenseDeclared")
        if declared != "GPL-3.0-or-later WITH GCC-exception-3.1":
            errors.append("%s, GCC's runtime, is declared %r" % (spdxid, declared))
# What the bill says is linked in, the linker's map shows.
mapped = open(map_path, errors="replace").read()
for spdxid, names in linked_in.items():
    for n in names:
        if not re.search(r"/%s(\(|\n|$)" % re.escape(n), mapped):
            errors.append("%s: %s is not in the link map" % (spdxid, n))
compiled = "none"
for spdxid, p in packages.items():
    if p["name"].startswith("libc6-dev") and spdxid in linked_in:
        compiled = p["versionInfo"]
# A static C library: its source file, as the release lists it.
if "libc.a" in [n for names in linked_in.values() for n in names]:
    sources = [p for p in document["packages"] if p.get("primaryPackagePurpose") == "SOURCE"]
    if len(sources) != 1:
        errors.append("the static C library's source is not named")
    else:
        source = sources[0]
        want = "glibc-%s-source.tar" % compiled
        if source.get("packageFileName") != want or source.get("versionInfo") != compiled:
            errors.append("the C library's source is %r, not %s" % (source.get("packageFileName"), want))
        listed = dict(reversed(line.split()) for line in open(sums_path) if line.strip())
        sha256 = [c["checksumValue"] for c in source.get("checksums", []) if c["algorithm"] == "SHA256"]
        if listed.get(want) is None or sha256 != [listed.get(want)]:
            errors.append("the C library's source's SHA256 is %s, SHA256SUMS lists %s" % (sha256, listed.get(want)))
        if not any(r["relationshipType"] == "GENERATED_FROM" and r["relatedSpdxElement"] == source["SPDXID"]
                   for r in relationships):
            errors.append("no package is GENERATED_FROM the C library's source")
for e in errors:
    print(path + ": " + e, file=sys.stderr)
print(compiled)
sys.exit(1 if errors else 0)
PY
}

# The notices name the C library's files as the link map shows them: each
# file the C library's line names is in the map, and each of the map's is
# named (the per-architecture wording, libc_nonshared.a only where linked).
check_notices_files() {
  local notices=$1 map=$2 name=$3
  python3 - "$notices" "$map" <<'PY' || problem "$name: THIRD-PARTY-NOTICES names what is not linked in (above)"
import re, sys
notices, map_path = sys.argv[1:]
text = open(notices, errors="replace").read().split("\n\n====")[0]
mapped = open(map_path, errors="replace").read()
errors = []
for entry in re.findall(r"^  (libc6-dev\S*|GNU C Library)[^:]*: ((?:.|\n    )*)", text, re.M):
    names = re.sub(r"\([^)]*\)", "", entry[1].replace("\n    ", " "))
    named = {n.strip() for n in names.split(",") if n.strip()}
    for n in sorted(named):
        if not re.search(r"/%s(\(|\n|$)" % re.escape(n), mapped):
            errors.append("%s names %s, which the link map does not" % (entry[0], n))
    for n in ("libc_nonshared.a", "libc.a", "Scrt1.o", "rcrt1.o", "crt1.o"):
        linked = re.search(r"^/\S*/%s\(" % re.escape(n), mapped, re.M) if n.endswith(".a") else \
            re.search(r"^LOAD \S*/%s$" % re.escape(n), mapped, re.M)
        if n not in named and linked:
            errors.append("%s does not name %s, which is linked in" % (entry[0], n))
# The C library's paragraph names the same files.
flat = re.sub(r"\s+", " ", text)
for listed in re.findall(r"(?:start files are linked in|is linked in statically) \(([^)]*)\)", flat):
    for n in (n.strip() for n in listed.split(",")):
        if not re.search(r"/%s(\(|\n|$)" % re.escape(n), mapped):
            errors.append("the C library's paragraph names %s, which the link map does not" % n)
for e in errors:
    print(notices + ": " + e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY
}

# The tree a tarball was built in, where its objects are, by its machine.
tree_of() {
  case $1 in
    x86_64) echo linux-x86_64 ;; aarch64) echo linux-arm64 ;; armv7l) echo linux-armhf ;;
    i686) echo linux-i386 ;; s390x) echo linux-s390x ;;
  esac
}

# Debian's name of a processor as uname -m names it.
debian_arch_of() {
  case $1 in
    x86_64) echo amd64 ;; aarch64) echo arm64 ;; armv7l) echo armhf ;; i686) echo i386 ;; *) echo "$1" ;;
  esac
}

# The first release's files, once it is finished: its commit and day.
read_release() {
  [ -s "$finished" ] || { say "No finished release to check: scripts/check-packages.sh release makes it."; exit 1; }
  commit=$(cat "$finished")
  release_day=$(released_changelog | sed -n 's/^ -- .*>  [A-Z][a-z]*, \([0-9]*\) \([A-Z][a-z]*\) \([0-9]*\) .*/\1 \2 \3/p' | head -n 1)
  release_day=$(LC_ALL=C TZ=UTC date -d "$release_day" +%Y-%m-%d)
}

# The archive's address of Debian, as apt's sources name it.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs: *\([^ ]*debian\/*\)$/\1/p' | head -n 1)
  [ -n "$uri" ] || uri=$(sed -n 's/^deb \(\[[^]]*\] \)\?\(http[^ ]*debian\/*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# The Debian 11 root of architecture $1 (amd64, i386), made once
# (mmdebstrap, minbase: apt resolves its packages, where debootstrap's
# scripts read the package lists again for each step, at two and a half
# times the processor time) and kept; each run in it goes through
# /prova-run, which enters the program's folder. One maker at a time.
ensure_old_root() {
  local arch=$1 old_root
  old_root=$(old_root_of "$1")
  if [ "$(id -u)" != 0 ]; then
    say "WARNING: not root: no Debian 11 root can be made or entered (mmdebstrap, chroot)"
    [ "${CI:-}" != true ]
    return
  fi
  mkdir -p "$(dirname "$old_root")"
  (
    flock 9
    [ -f "$old_root/.made" ] && exit 0
    rm -rf "$old_root"
    say "Making a Debian 11 root for $arch with mmdebstrap in $old_root"
    mmdebstrap --mode=root --variant=minbase --architectures="$arch" bullseye "$old_root" "$(debian_mirror)" \
      >"$old_root.log" 2>&1 ||
      { tail -n 30 "$old_root.log" >&2; exit 1; }
    printf '#!/bin/sh\ncd "$1" && exec ./prova\n' >"$old_root/prova-run" && chmod 0755 "$old_root/prova-run" &&
      touch "$old_root/.made"
  ) 9>"$old_root.lock"
}

case $part in
  old-root)
    # Both made side by side: each mostly waits for the archive.
    ensure_old_root amd64 & amd64=$!
    ensure_old_root i386 || problem "no Debian 11 root of i386"
    wait "$amd64" || problem "no Debian 11 root of amd64"
    [ "$status" = 0 ] || exit 1
    for arch in amd64 i386; do
      old_root=$(old_root_of "$arch")
      [ -d "$old_root" ] || continue  # not root, not CI: said so
      libc=$(dpkg-query --admindir="$old_root/var/lib/dpkg" -W -f='${Version} ${Architecture}' libc6 2>/dev/null)
      case $libc in
        "2.31-"*" $arch") say "The Debian 11 root in $old_root has the GNU C Library $libc" ;;
        *) problem "The root in $old_root is not Debian 11's of $arch: its libc6 is '$libc'" ;;
      esac
    done
    exit $status
    ;;

  release)
    # The parts that read the release wait while it is made.
    mkdir -p "$top/build"
    exec 8>"$top/build/release.lock"
    flock 8
    rm -f "$finished"
    # A release refuses a tree with uncommitted changes before it builds.
    clone="$work/clone"
    git clone -q "$top" "$clone" 2>/dev/null && touch "$clone/stray" || problem "cannot clone $top"
    if (cd "$clone" && scripts/release.sh >"$work/dirty.log" 2>&1); then
      problem "scripts/release.sh built a tree with an uncommitted file"
    fi
    grep -q 'uncommitted' "$work/dirty.log" || problem "scripts/release.sh did not say why it refused: $(cat "$work/dirty.log")"
    [ -e "$clone/build/release" ] && problem "scripts/release.sh refused a dirty tree only after building"
    rm -rf "$clone"

    # A throwaway key signs SHA256SUMS.
    export GNUPGHOME="$work/gnupg"
    mkdir -m 700 "$GNUPGHOME"
    gpg --batch --quiet --passphrase '' --quick-gen-key 'prova release test <release-test@invalid>' ed25519 sign 1d 2>/dev/null ||
      problem "gpg cannot make a key"
    key=$(gpg --batch --with-colons --list-keys release-test@invalid 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}')

    release_options=(--allow-dirty)
    [ "${CI:-}" = true ] && release_options+=(--add-architectures)
    # The first release in a UTF-8 locale, the second in POSIX's.
    PROVA_SIGNING_KEY=$key LC_ALL=C.UTF-8 "$top/scripts/release.sh" "${release_options[@]}" || problem "scripts/release.sh failed"
    (cd "$release" && sha256sum -c --quiet SHA256SUMS) || problem "SHA256SUMS does not check"
    count=$(grep -c . "$release/SHA256SUMS")
    # The source, 5 tarballs, 5 .debs, 2 zips and the C library's sources of
    # the build machine's version and of s390x's.
    [ "$count" = 15 ] || problem "SHA256SUMS lists $count files, not 15"
    files=$(ls "$release" | grep -c -v '^SHA256SUMS')
    [ "$files" = "$count" ] || problem "build/release holds $files files, SHA256SUMS lists $count"
    gpg --batch --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null || problem "SHA256SUMS.asc does not verify"
    sed 's/^./0/' "$release/SHA256SUMS" >"$work/SHA256SUMS.changed"
    gpg --batch --verify "$release/SHA256SUMS.asc" "$work/SHA256SUMS.changed" 2>/dev/null &&
      problem "SHA256SUMS.asc verifies a changed SHA256SUMS"
    gpgconf --kill gpg-agent 2>/dev/null
    unset GNUPGHOME

    # The source release: the commit's files, nothing built, no git.
    source_tarball="$release/prova-$version.tar.gz"
    commit=$(gzip -dc "$source_tarball" | git get-tar-commit-id)
    [ -n "$commit" ] || problem "prova-$version.tar.gz was not made by git archive"
    listed=$(tar tzf "$source_tarball" | sed "s|^prova-$version/||" | grep -v '/$' | grep . | sort)
    committed=$(git -C "$top" ls-tree -r --name-only "$commit" | sort)
    [ "$listed" = "$committed" ] || problem "prova-$version.tar.gz does not hold the files of $commit"
    [ "$(tar xzf "$source_tarball" -O "prova-$version/cmake/source-commit")" = "$commit" ] ||
      problem "prova-$version.tar.gz does not name its commit in cmake/source-commit"

    # Each C library source: Debian's glibc-source of that version, the
    # upstream tarball and the debian/ folder with the patches in order.
    for source in "$release"/glibc-*-source.tar; do
      [ -f "$source" ] || { problem "no C library source in the release"; continue; }
      name=$(basename "$source" -source.tar)
      members=$(tar tf "$source")
      for want in "$name/glibc-[0-9.]*.tar.xz" "$name/debian/patches/series" "$name/debian/changelog"; do
        echo "$members" | quiet_grep -x "$want" || problem "$(basename "$source") holds no $want"
      done
      stated=$(tar xf "$source" -O "$name/debian/changelog" | sed -n '1s/^glibc (\([^)]*\)).*/\1/p')
      [ "glibc-$stated" = "$name" ] || problem "$(basename "$source") is the source of glibc $stated"
      say "$(basename "$source"): $(stat -c %s "$source") bytes, Debian's glibc-source $stated"
    done
    [ "$status" = 0 ] && echo "$commit" >"$finished"
    exit $status
    ;;

  tarballs)
    read_release
    for arch in amd64 i386; do
      ensure_old_root "$arch" || problem "no Debian 11 root of $arch to run the tarballs in"
    done
    # The tarballs: the static program, with its manual, licence,
    # changelog, notices and bill of materials.
    for tarball in "$release"/prova-"$version"-Linux-*.tar.gz; do
      [ -f "$tarball" ] || continue
      name=$(basename "$tarball" .tar.gz)
      machine=${name##*-Linux-}
      tree="$top/build/release-$(tree_of "$machine")"
      have=$(tar tzf "$tarball" | contents)
      docs=share/doc/prova
      want="bin/prova $docs/CHANGELOG $docs/README.md $docs/THIRD-PARTY-NOTICES $docs/prova.spdx.json share/licenses/prova/LICENSE share/man/man1/prova.1 "
      [ "$have" = "$want" ] || problem "$name holds: $have; expected: $want"
      owners=$(tar tvzf "$tarball" --numeric-owner | awk '{print $2}' | sort -u | tr '\n' ' ')
      [ "$owners" = "0/0 " ] || problem "$name: files owned by $owners"
      day=$(tar tvzf "$tarball" --full-time | awk '{print $4}' | sort -u | tr '\n' ' ')
      [ "$day" = "$release_day " ] || problem "$name: files dated $day, not the release's $release_day"
      mkdir -p "$work/$name" && tar xzf "$tarball" -C "$work/$name" --warning=no-timestamp
      unpacked="$work/$name/$name"
      program="$unpacked/bin/prova"
      file "$program" | quiet_grep -E 'statically linked|static-pie linked' || problem "$name: the program is not static: $(file -b "$program")"
      [ "$(machine_of "$program")" = "$machine" ] || problem "$name: the program is for $(file -b "$program")"
      # The oldest kernel its C library starts on, as the README tells it.
      kernel=$(file -b "$program" | sed -n 's/.*for GNU\/Linux \([0-9]*\.[0-9]*\).*/\1/p')
      says "$top/README.md" "Linux $kernel or later" || says "$top/README.md" "$kernel on $(case $machine in
        aarch64) echo ARM64 ;; armv7l) echo 32-bit ARM ;; i686) echo 32-bit x86 ;; *) echo "$machine" ;; esac)" ||
        problem "$name: its program needs Linux $kernel, which the README does not say"
      check_elf_hardening "$program" "$name" "$tree" static
      check_changelog "$unpacked/$docs/CHANGELOG" "$name" "$release_day"
      check_sbom "$unpacked/$docs/prova.spdx.json" "$program" "$name" static "$(debian_arch_of "$machine")" bin/prova "$tree/prova.map"
      compiled=$(cat "$work/sbom-versions")
      notices="$unpacked/$docs/THIRD-PARTY-NOTICES"
      for want in 'libc6-dev' 'GNU LESSER GENERAL PUBLIC LICENSE' 'RUNTIME LIBRARY EXCEPTION' \
        "glibc-$compiled-source.tar" 'GCC Runtime Library Exception 3.1'; do
        says "$notices" "$want" || problem "$name: THIRD-PARTY-NOTICES lacks '$want'"
      done
      check_notices_files "$notices" "$tree/prova.map" "$name"
      # shellcheck disable=SC2046
      run_unpacked "$program" "$name" $(runner_for "$machine")
      case $machine in
        x86_64 | i686)
          # Where users run it: an older system, and no system at all.
          old_root=$(old_root_of "$(debian_arch_of "$machine")")
          if [ -f "$old_root/.made" ]; then
            run_in_root "$program" "$name in Debian 11" "$old_root" "/tmp/prova-$machine"
            rm -rf "${old_root:?}/tmp/prova-$machine"
          fi
          empty="$work/empty-root-$machine"
          mkdir -p "$empty"
          cp "$program" "$empty/prova" && chmod 0755 "$empty/prova"
          mkdir -p "$work/run-$name-alone"
          setsid -w chroot "$empty" /prova </dev/null >"$work/run-$name-alone/out" 2>"$work/run-$name-alone/err"
          check_run "$name in an empty root" "$work/run-$name-alone" "$empty" $?
          [ "$(ls -A "$empty" | tr '\n' ' ')" = "prova prova.txt " ] ||
            problem "$name in an empty root: the root holds $(ls -A "$empty" | tr '\n' ' ')"
          ;;
      esac
      say "$name.tar.gz: $(stat -c %s "$tarball") bytes, the C library $compiled linked in, run $( [ -n "$(runner_for "$machine")" ] && echo "under qemu with no system root" || echo "here, in Debian 11 and in an empty root")"
    done
    # The README tells which tarball a system takes by what it is, not only
    # by its kernel's processor: each tarball's row, getconf LONG_BIT.
    choice=$(awk '/^## Getting the program/,/^## Build and run/' "$top/README.md")
    echo "$choice" | quiet_grep 'getconf LONG_BIT' || problem "the README's choice of tarball does not ask getconf LONG_BIT"
    for tarball in "$release"/prova-"$version"-Linux-*.tar.gz; do
      machine=$(basename "$tarball" .tar.gz)
      machine=${machine##*-Linux-}
      echo "$choice" | quiet_grep "^| .* | \(32\|64\) | \`Linux-$machine\` |$" ||
        problem "the README's table of tarballs has no row for Linux-$machine"
    done
    # An older system tells a program that needs a newer C library: the
    # .debs', linked dynamically, fail there as 1.3's tarballs did.
    for arch in amd64 i386; do
      old_root=$(old_root_of "$arch")
      deb_program="$top/build/release-deb/prova"
      [ "$arch" = amd64 ] || deb_program="$top/build/release-deb-$arch/prova"
      [ -f "$old_root/.made" ] && [ -x "$deb_program" ] || continue
      mkdir -p "$old_root/tmp/prova-dynamic"
      cp "$deb_program" "$old_root/tmp/prova-dynamic/prova"
      if setsid -w chroot "$old_root" /prova-run /tmp/prova-dynamic </dev/null >/dev/null 2>"$work/dynamic.err"; then
        problem "a program linked against the C library $(dpkg-query -W -f='${Version}' libc6) runs in the Debian 11 root of $arch: it cannot tell an old system"
      else
        quiet_grep "GLIBC_2\.3[0-9]' not found" <"$work/dynamic.err" ||
          problem "the dynamic program failed in Debian 11 of $arch otherwise than by its C library: $(cat "$work/dynamic.err")"
      fi
      rm -rf "${old_root:?}/tmp/prova-dynamic"
    done
    exit $status
    ;;

  debs)
    read_release
    # The .debs: the program linked against the system's C library, Debian's
    # layout, lintian's verdict, dpkg's own Installed-Size.
    for deb in "$release"/prova_"$version"_*.deb; do
      [ -f "$deb" ] || continue
      name=$(basename "$deb" .deb)
      arch=${name##*_}
      tree="$top/build/release-deb"
      [ "$arch" = "$(dpkg --print-architecture)" ] || tree="$tree-$arch"
      # lintian takes longest: each runs beside the rest, its verdict read
      # at the end.
      (lintian --fail-on error,warning --display-info "$deb" >"$work/$name.lintian" 2>&1
        echo $? >"$work/$name.lintian-status") &
      [ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || problem "$name: not Multi-Arch: foreign"
      [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || problem "$name: names a Homepage the project does not have"
      mkdir -p "$work/$name/debian"
      dpkg-deb -x "$deb" "$work/$name/debian/tmp"
      printf 'Source: prova\nMaintainer: x <x@invalid>\n\nPackage: prova\nArchitecture: any\nDescription: x\n x\n' \
        >"$work/$name/debian/control"
      released_changelog >"$work/$name/debian/changelog"
      counted=$(cd "$work/$name" && dpkg-gencontrol -pprova -O 2>/dev/null | sed -n 's/^Installed-Size: //p')
      [ "$(dpkg-deb -f "$deb" Installed-Size)" = "$counted" ] ||
        problem "$name: Installed-Size is $(dpkg-deb -f "$deb" Installed-Size), dpkg counts $counted"
      root="$work/$name/debian/tmp"
      program="$root/usr/bin/prova"
      file "$program" | quiet_grep 'dynamically linked' || problem "$name: the program does not load the system's libraries"
      check_elf_hardening "$program" "$name" "$tree" dynamic
      check_sbom "$root/usr/share/doc/prova/prova.spdx.json" "$program" "$name" dynamic "$arch" usr/bin/prova "$tree/prova.map"
      for want in 'crti.o' '/usr/share/doc/libc6/copyright' '/usr/share/doc/gcc-12-base/copyright' 'Runtime Library Exception'; do
        says "$root/usr/share/doc/prova/THIRD-PARTY-NOTICES" "$want" ||
          problem "$name: THIRD-PARTY-NOTICES lacks '$want'"
      done
      check_notices_files "$root/usr/share/doc/prova/THIRD-PARTY-NOTICES" "$tree/prova.map" "$name"
      [ -e "$root/usr/share/doc/prova/LICENSE" ] && problem "$name: installs LICENSE beside its copyright file"
      # shellcheck disable=SC2046
      run_unpacked "$program" "$name" $(library_runner_for "$(machine_of "$program")")
      man -l "$root/usr/share/man/man1/prova.1.gz" >/dev/null 2>&1 || problem "$name: the manual does not render"
      say "$name.deb: $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
    done

    wait
    for deb in "$release"/prova_"$version"_*.deb; do
      [ -f "$deb" ] || continue
      name=$(basename "$deb" .deb)
      cat "$work/$name.lintian" >&2
      [ "$(cat "$work/$name.lintian-status" 2>/dev/null)" = 0 ] || problem "lintian rejects $name"
      quiet_grep 'binary-has-unneeded-section' <"$work/$name.lintian" && problem "$name: its program keeps .comment or .note"
    done

    # One package made alone, as the README says, under another umask and time
    # zone: the packaging configuration by itself gives the release's bytes.
    deb="prova_${version}_$(dpkg --print-architecture).deb"
    if configure_tree "$top/build/deb" cmake --preset deb && cmake --build --preset deb >"$work/alone.log" 2>&1 &&
      (cd "$top" && umask 077 && TZ=Asia/Kathmandu cpack --preset deb >>"$work/alone.log" 2>&1); then
      cmp -s "$top/build/deb/$deb" "$release/$deb" || problem "cpack --preset deb alone makes another $deb than the release"
    else
      problem "cpack --preset deb failed: $(tail -n 20 "$work/alone.log")"
    fi

    # SOURCE_DATE_EPOCH, when the caller sets one, wins over the changelog's
    # date: every file of the package takes it.
    epoch_tree="$work/epoch"
    if SOURCE_DATE_EPOCH=1700000000 configure_tree "$epoch_tree" cmake --preset deb -B "$epoch_tree" &&
      cmake --build "$epoch_tree" >"$work/epoch.log" 2>&1 && (cd "$epoch_tree" && cpack -B "$epoch_tree/packages" >>"$work/epoch.log" 2>&1); then
      days=$(dpkg-deb --fsys-tarfile "$epoch_tree/packages/$deb" | tar tv --full-time | awk '{print $4}' | sort -u | tr '\n' ' ')
      [ "$days" = "2023-11-14 " ] || problem "SOURCE_DATE_EPOCH=1700000000 dates the .deb's files $days, not 2023-11-14"
    else
      problem "a .deb with SOURCE_DATE_EPOCH failed: $(tail -n 20 "$work/epoch.log")"
    fi
    rm -rf "$epoch_tree" "$epoch_tree.configure.log"
    exit $status
    ;;

  windows)
    read_release
    # The Windows zips: prova.exe with the README, the licence, the changelog,
    # the notices and the bill of materials; no DLL, an executable that imports
    # nothing but Windows' own libraries, with its version resource, manifest
    # and image flags.
    for system in win64 win32; do
      case $system in
        win64) triplet=x86_64-w64-mingw32 preset=windows ;;
        win32) triplet=i686-w64-mingw32 preset=windows-x86 ;;
      esac
      zip="$release/prova-$version-$system.zip"
      [ -f "$zip" ] || { problem "no $system zip"; continue; }
      have=$(unzip -Z1 "$zip" | contents)
      want="CHANGELOG LICENSE README.md THIRD-PARTY-NOTICES prova.exe prova.spdx.json "
      [ "$have" = "$want" ] || problem "$system zip holds: $have; expected: $want"
      day=$(unzip -l "$zip" | awk '$2 ~ /^[0-9]+-[0-9]+-[0-9]+$/ {print $2}' | sort -u | tr '\n' ' ')
      [ "$day" = "$release_day " ] || problem "$system zip: files dated $day, not the release's $release_day"
      unzip -q "$zip" -d "$work/$system"
      exe=$(echo "$work/$system"/*/prova.exe)
      unpacked=$(dirname "$exe")
      imports=$("$triplet-objdump" -p "$exe" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
      [ "$imports" = "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ] || problem "$system: prova.exe imports $imports"
      "$triplet-objdump" -h "$exe" | quiet_grep debug && problem "$system: prova.exe is not stripped"
      flags=$("$triplet-objdump" -p "$exe" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
      wanted="DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE"
      [ "$system" = win64 ] && wanted="HIGH_ENTROPY_VA $wanted"
      for flag in $wanted; do
        echo "$flags" | quiet_grep -w "$flag" || problem "$system: prova.exe lacks $flag"
      done
      protected=$(for o in "$top/build/release-$preset"/CMakeFiles/prova_core.dir/src/*.obj; do
        "$triplet-objdump" -t "$o"
      done | grep -c '__stack_chk_fail')
      [ "$protected" -gt 0 ] || problem "$system: its code has no stack protector"
      strings=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '\n' | grep -v '^$')
      for want in FileVersion ProductVersion; do
        echo "$strings" | grep -A1 -x "$want" | tail -n 1 | quiet_grep -x "$version" || problem "$system: $want is not $version"
      done
      echo "$strings" | grep -A1 -x ProductName | tail -n 1 | quiet_grep -x prova || problem "$system: ProductName is not prova"
      copyright=$(grep -m1 '^Copyright' "$top/LICENSE")
      echo "$strings" | quiet_grep -xF "$copyright" || problem "$system: no copyright line '$copyright'"
      manifest=$(wrestool -x --raw --type=24 "$exe")
      echo "$manifest" | quiet_grep 'level="asInvoker"' || problem "$system: the manifest does not ask for asInvoker"
      echo "$manifest" | quiet_grep 'supportedOS' || problem "$system: the manifest names no supported Windows"
      echo "$manifest" | quiet_grep '<longPathAware[^>]*>true</longPathAware>' || problem "$system: the manifest does not declare longPathAware"
      check_changelog "$unpacked/CHANGELOG" "$system zip" "$release_day"
      check_sbom "$unpacked/prova.spdx.json" "$exe" "$system zip" static "" prova.exe "$top/build/release-$preset/prova.map"
      for want in 'mingw-w64' 'winpthreads' 'RUNTIME LIBRARY EXCEPTION' 'GCC Runtime Library Exception 3.1'; do
        says "$unpacked/THIRD-PARTY-NOTICES" "$want" || problem "$system: THIRD-PARTY-NOTICES lacks '$want'"
      done
      tr -s '\n ' '  ' <"$unpacked/THIRD-PARTY-NOTICES" | quiet_grep -E ' mingw-w64-[a-z0-9_-]+-dev [^ ]+: [^()]* \(ZPL-2\.1 AND ' ||
        problem "$system: THIRD-PARTY-NOTICES gives mingw-w64 no licence"
      say "$system zip: $(stat -c %s "$zip") bytes"
    done
    exit $status
    ;;

  again)
    # The source tarball of the tree as it is now, the one the first release
    # makes too (the same snapshot commit); the second release is built from
    # it while the first is built.
    source_dir="$work/source"
    "$top/scripts/release.sh" --allow-dirty --source-only --out "$source_dir" >"$work/source.log" 2>&1 ||
      { cat "$work/source.log" >&2; problem "the source tarball could not be made"; exit 1; }
    source_tarball="$source_dir/prova-$version.tar.gz"
    commit=$(gzip -dc "$source_tarball" | git get-tar-commit-id)
    # Reproducible, and built as a packager builds it: the source tarball built
    # again by an unprivileged user, on another file system, unpacked at a path
    # with a space and a non-ASCII letter inside another git repository that
    # ignores it, under umask 077, in the POSIX locale and another time zone,
    # with a git that says when it is called, gives the same packages; it
    # writes nothing outside its tree and tags nothing.
    builder=$release_builder
    as_builder() { "$@"; }
    if [ "$(id -u)" = 0 ]; then
      if ! id -u "$builder" >/dev/null 2>&1; then
        useradd --create-home --shell /bin/sh "$builder" || problem "cannot add the user $builder"
      fi
      as_builder() { runuser -u "$builder" -- "$@"; }
    else
      builder=$(id -un)
      say "WARNING: not root: the second release runs as $builder, who made the first"
    fi
    builder_home=$(getent passwd "$builder" | cut -d: -f6)
    second="$work/second"
    mkdir -p "$second"
    if mount -t tmpfs -o size=${release_tmpfs_gib}g,mode=0755 prova-release "$second" 2>"$work/mount.log"; then
      mounted=$second
    elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ "$(stat -f -c %T "$top")" != tmpfs ]; then
      second=$(mktemp -d /dev/shm/prova-release.XXXXXX)
      say "WARNING: cannot mount a tmpfs ($(cat "$work/mount.log")); the second release runs in /dev/shm"
    else
      say "WARNING: cannot mount a tmpfs ($(cat "$work/mount.log")); the second release runs on the SAME kind of file system as the first ($(stat -f -c %T "$top")): a difference that comes from the file system is not caught"
    fi
    chmod 0755 "$work" "$second"
    say "second release: $(stat -f -c %T "$second") (the first: $(stat -f -c %T "$top")), as $builder"
    # A git that only says it was called: a release from the tarball needs none.
    mkdir -p "$second/tools"
    printf '#!/bin/sh\necho "git was called: $*" >&2\nexit 1\n' >"$second/tools/git"
    chmod 0755 "$second/tools/git"
    cp "$source_tarball" "$second/" && chmod 0644 "$second/prova-$version.tar.gz"
    outer="$second/packaging"
    place="build here é"
    mkdir -p "$outer" && chown "$builder" "$outer" 2>/dev/null
    as_builder git -C "$outer" init -q &&
      as_builder sh -c 'printf "%s/\n" "$2" >"$1/.gitignore"' ignore "$outer" "$place" &&
      as_builder git -C "$outer" add .gitignore &&
      as_builder git -C "$outer" -c user.name=packager -c user.email=packager@invalid commit -q -m packaging ||
      problem "cannot make the outer git repository"
    outer_head=$(as_builder git -C "$outer" rev-parse HEAD)
    as_builder mkdir "$outer/$place" && as_builder tar xzf "$second/prova-$version.tar.gz" -C "$outer/$place" ||
      problem "cannot unpack the source tarball as $builder"
    sources="$outer/$place/prova-$version"
    touch "$work/before-second"
    sleep 1
    environment=(PATH="$second/tools:/usr/local/bin:/usr/bin:/bin" HOME="$builder_home" LC_ALL=POSIX LANG=POSIX
      TZ=Pacific/Kiritimati CI="${CI:-}")
    [ -n "${SOURCE_DATE_EPOCH:-}" ] && environment+=(SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH")
    [ -n "${PROVA_RELEASE_JOBS:-}" ] && environment+=(PROVA_RELEASE_JOBS="$PROVA_RELEASE_JOBS")
    as_builder env -i "${environment[@]}" sh -c 'umask 077 && cd "$1" && exec scripts/release.sh' release "$sources" \
      >"$work/second.log" 2>&1 || problem "the second release failed: $(tail -n 20 "$work/second.log")"
    grep 'git was called' "$work/second.log" >&2 && problem "the release from the source tarball called git"
    # Nothing written outside the tree: no file of the builder's newer than the
    # start but in the sources' folder.
    if [ "$(id -u)" = 0 ]; then
      outside=$(find / \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path "$sources" -o -path "$top/build" \) -prune -o \
        -user "$builder" -newer "$work/before-second" -print 2>/dev/null | head -n 20)
      [ -z "$outside" ] || problem "the second release wrote outside its tree: $outside"
    fi
    # Without a key nothing is signed, and the release says so.
    [ -e "$sources/build/release/SHA256SUMS.asc" ] && problem "a release without a key made SHA256SUMS.asc"
    grep -q 'SHA256SUMS is not signed' "$work/second.log" || problem "a release without a key does not say that nothing is signed"
    # Nothing of the outer repository's changed: no tag, the same commit, a
    # clean tree.
    [ -z "$(as_builder git -C "$outer" tag -l)" ] || problem "the release tagged the outer repository: $(as_builder git -C "$outer" tag -l)"
    [ "$(as_builder git -C "$outer" rev-parse HEAD)" = "$outer_head" ] || problem "the outer repository's HEAD moved"
    [ -z "$(as_builder git -C "$outer" status --porcelain)" ] || problem "the outer repository shows changes: $(as_builder git -C "$outer" status --porcelain)"

    # The first release of the same commit, once it is finished (built side
    # by side, it may still be running, or not yet started): every file the
    # same. It is read under its lock, so that no release starts meanwhile.
    exec 8>"$top/build/release.lock"
    waited=$SECONDS
    while :; do
      if flock -n 8; then
        [ "$(cat "$finished" 2>/dev/null)" = "$commit" ] && break
        flock -u 8
        if [ $((SECONDS - waited)) -gt 300 ]; then
          problem "no finished first release of $commit to compare with (scripts/check-packages.sh release)"
          exit 1
        fi
      else
        waited=$SECONDS  # one is being made
      fi
      sleep 1
    done
    count=0
    for f in "$release"/*; do
      name=$(basename "$f")
      case $name in
        SHA256SUMS | SHA256SUMS.asc | "prova-$version.tar.gz") continue ;;
      esac
      count=$((count + 1))
      again="$sources/build/release/$name"
      if ! cmp -s "$f" "$again"; then
        problem "$name differs between two builds of one commit"
        diffoscope --text - "$f" "$again" 2>/dev/null | head -n 60 >&2
      fi
      [ "$(stat -c %a "$again" 2>/dev/null)" = 644 ] || problem "$name: mode $(stat -c %a "$again" 2>/dev/null) under umask 077, not 644"
    done
    grep -v " prova-$version.tar.gz\$" "$release/SHA256SUMS" | cmp -s - "$sources/build/release/SHA256SUMS" ||
      problem "the second release's SHA256SUMS differs"
    [ "$status" = 0 ] && say "the source release, built again by $builder on $(stat -f -c %T "$second") at '$sources', gives the same $count files, and writes nothing else"
    [ -n "$mounted" ] || rm -rf "$second"
    exit $status
    ;;
esac
