#!/usr/bin/env bash
# Builds the release with scripts/release.sh and checks each package as a user
# gets it: every Linux tarball and .deb holds a program that runs as it
# should once unpacked (under qemu-user for another processor) and carries
# the hardening it was built with (readelf); every bill of materials keeps
# the SPDX 2.3 rules (scripts/check-spdx.sh) and names the libraries the
# program loads as its dynamic section does, each with the target's own
# run-time package, and the tarballs one C library version; lintian accepts every .deb, its
# Installed-Size is dpkg's own count and it is Multi-Arch: foreign; each
# Windows zip holds prova.exe, the README, the licence, the changelog, the
# notices and the bill of materials, needs no DLL, and carries its version
# resource, manifest and image flags (objdump); SHA256SUMS checks and its
# signature by a throwaway key verifies; the source tarball is the commit's.
# A release refuses a tree with uncommitted changes; the .deb made alone by
# cpack --preset is the release's. Then a second release, built from the
# source tarball as a packager builds it (an unprivileged user, another
# file system, a path with a space and a non-ASCII letter inside another git
# repository that ignores it, another umask, time zone and locale, no git),
# must give the same packages byte for byte (diffoscope shows where they
# differ), write nothing outside its tree and tag nothing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages "${build_tools[@]}" dpkg-dev lintian file unzip zip man-db icoutils qemu-user diffoscope-minimal gnupg binutils python3 passwd util-linux git \
  node-spdx-license-ids node-spdx-exceptions || exit 1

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

# Runs an unpacked program once as a user would: detached from any terminal
# (so it does not wait), in an empty directory.
run_unpacked() {
  local program=$1 name=$2
  shift 2  # the rest: the emulator to run it under
  local dir="$work/run-$name"
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && setsid -w "$@" "$program" </dev/null >"$dir/out" 2>"$dir/err")
  local rc=$?
  [ "$rc" = 0 ] || problem "$name: exit status $rc"
  [ "$(od -An -tx1 <"$dir/out")" = "$expected" ] || problem "$name: standard output is not the 28 bytes"
  [ "$(od -An -tx1 <"$dir/cwd/prova.txt")" = "$expected" ] || problem "$name: prova.txt is not the 28 bytes"
  [ ! -s "$dir/err" ] || problem "$name: wrote to standard error"
  [ "$(ls -A "$dir/cwd")" = prova.txt ] || problem "$name: left more than prova.txt"
}

# Lists an archive's files without its top folder, sorted.
contents() { sed -E 's|^[^/]+/||' | grep -v '/$' | grep . | sort | tr '\n' ' '; }

# The processor of a program as uname -m names it, and how to run it here.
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
runner_for() {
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
# package (architecture $5); a compiler. Writes the C library versions, as
# "compiled-against run-time", to $work/sbom-versions.
check_sbom() {
  local sbom=$1 program=$2 name=$3 linking=$4 arch=${5:-} path=$6
  local needed=""
  case $program in
    *.exe) ;;
    *) needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ') ;;
  esac
  "$top/scripts/check-spdx.sh" "$sbom" || problem "$name: the bill of materials breaks SPDX 2.3 (above)"
  python3 - "$sbom" "$version" "$commit" "$(sha256sum <"$program" | cut -d' ' -f1)" "$linking" "$needed" "$arch" "$path" >"$work/sbom-versions" <<'PY' || problem "$name: the bill of materials is wrong (above)"
import json, sys
path, version, commit, checksum, linking, needed, arch, program_path = sys.argv[1:]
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
for r in relationships:
    if r["relationshipType"] in ("STATIC_LINK", "DYNAMIC_LINK", "BUILD_TOOL_OF"):
        other = r["relatedSpdxElement"] if r["spdxElementId"] == "SPDXRef-Package-prova" else r["spdxElementId"]
        if packages.get(other, {}).get("versionInfo", "NOASSERTION") == "NOASSERTION":
            errors.append("%s has no version" % other)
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
for r in relationships:
    if r["relationshipType"] == "BUILD_TOOL_OF":
        break
else:
    errors.append("no compiler")
for p in document["packages"]:
    if p["name"].startswith("libc6") and "linked in" in p.get("comment", ""):
        compiled = p["versionInfo"]
        break
else:
    compiled = "none"
for p in document["packages"]:
    if p["name"] == "libc6":
        running = p["versionInfo"]
        break
else:
    running = "none"
for e in errors:
    print(path + ": " + e, file=sys.stderr)
print(compiled, running)
sys.exit(1 if errors else 0)
PY
}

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
release="$top/build/release"
version=$(project_version)
(cd "$release" && sha256sum -c --quiet SHA256SUMS) || problem "SHA256SUMS does not check"
count=$(grep -c . "$release/SHA256SUMS")
[ "$count" = 13 ] || problem "SHA256SUMS lists $count packages, not 13"
files=$(ls "$release" | grep -c -v '^SHA256SUMS')
[ "$files" = "$count" ] || problem "build/release holds $files packages, SHA256SUMS lists $count"
gpg --batch --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null || problem "SHA256SUMS.asc does not verify"
sed 's/^./0/' "$release/SHA256SUMS" >"$work/SHA256SUMS.changed"
gpg --batch --verify "$release/SHA256SUMS.asc" "$work/SHA256SUMS.changed" 2>/dev/null &&
  problem "SHA256SUMS.asc verifies a changed SHA256SUMS"
release_day=$(released_changelog | sed -n 's/^ -- .*>  [A-Z][a-z]*, \([0-9]*\) \([A-Z][a-z]*\) \([0-9]*\) .*/\1 \2 \3/p' | head -n 1)
release_day=$(LC_ALL=C TZ=UTC date -d "$release_day" +%Y-%m-%d)

# The source release: the commit's files, nothing built, no git.
source_tarball="$release/prova-$version.tar.gz"
commit=$(gzip -dc "$source_tarball" | git get-tar-commit-id)
[ -n "$commit" ] || problem "prova-$version.tar.gz was not made by git archive"
listed=$(tar tzf "$source_tarball" | sed "s|^prova-$version/||" | grep -v '/$' | grep . | sort)
committed=$(git -C "$top" ls-tree -r --name-only "$commit" | sort)
[ "$listed" = "$committed" ] || problem "prova-$version.tar.gz does not hold the files of $commit"
[ "$(tar xzf "$source_tarball" -O "prova-$version/cmake/source-commit")" = "$commit" ] ||
  problem "prova-$version.tar.gz does not name its commit in cmake/source-commit"

# The tree a package was built in, where its objects are.
tree_of() {
  case $1 in
    x86_64) echo linux-x86_64 ;; aarch64) echo linux-arm64 ;; armv7l) echo linux-armhf ;;
    i686) echo linux-i386 ;; s390x) echo linux-s390x ;;
    amd64) echo deb ;; *) echo "deb-$1" ;;
  esac
}

# Debian's name of a processor as uname -m names it.
debian_arch_of() {
  case $1 in
    x86_64) echo amd64 ;; aarch64) echo arm64 ;; armv7l) echo armhf ;; i686) echo i386 ;; *) echo "$1" ;;
  esac
}

# The tarballs: the program with the C++ runtime linked in and the system's
# C library, with its manual, licence, changelog, notices and bill of
# materials. Every one compiled against and run with the C library version
# of the x86-64 one, but where its bill says why not.
libc_versions="$work/libc-versions"
: >"$libc_versions"
for tarball in "$release"/prova-"$version"-Linux-*.tar.gz; do
  [ -f "$tarball" ] || continue
  name=$(basename "$tarball" .tar.gz)
  machine=${name##*-Linux-}
  have=$(tar tzf "$tarball" | contents)
  docs=share/doc/prova
  want="bin/prova $docs/CHANGELOG $docs/LICENSE $docs/README.md $docs/THIRD-PARTY-NOTICES $docs/prova.spdx.json share/man/man1/prova.1 "
  [ "$have" = "$want" ] || problem "$name holds: $have; expected: $want"
  owners=$(tar tvzf "$tarball" --numeric-owner | awk '{print $2}' | sort -u | tr '\n' ' ')
  [ "$owners" = "0/0 " ] || problem "$name: files owned by $owners"
  day=$(tar tvzf "$tarball" --full-time | awk '{print $4}' | sort -u | tr '\n' ' ')
  [ "$day" = "$release_day " ] || problem "$name: files dated $day, not the release's $release_day"
  mkdir -p "$work/$name" && tar xzf "$tarball" -C "$work/$name" --warning=no-timestamp
  unpacked="$work/$name/$name"
  program="$unpacked/bin/prova"
  file "$program" | quiet_grep 'dynamically linked' || problem "$name: the program does not load the system's C library: $(file -b "$program")"
  readelf -dW "$program" | quiet_grep 'NEEDED.*\[lib\(stdc++\|gcc_s\)' && problem "$name: loads the C++ runtime, which it should hold"
  [ "$(machine_of "$program")" = "$machine" ] || problem "$name: the program is for $(file -b "$program")"
  check_elf_hardening "$program" "$name" "$top/build/release-$(tree_of "$machine")" dynamic
  check_changelog "$unpacked/$docs/CHANGELOG" "$name" "$release_day"
  check_sbom "$unpacked/$docs/prova.spdx.json" "$program" "$name" static,dynamic "$(debian_arch_of "$machine")" bin/prova
  versions=$(cat "$work/sbom-versions")
  echo "$machine $versions $(grep -c "cross compiler's own copy" "$unpacked/$docs/prova.spdx.json")" >>"$libc_versions"
  notices="$unpacked/$docs/THIRD-PARTY-NOTICES"
  for want in 'libc6-dev' 'GNU LESSER GENERAL PUBLIC LICENSE' 'RUNTIME LIBRARY EXCEPTION' 'apt-get source'; do
    grep -q "$want" "$notices" || problem "$name: THIRD-PARTY-NOTICES lacks '$want'"
  done
  # shellcheck disable=SC2046
  run_unpacked "$program" "$name" $(runner_for "$machine")
  say "$name.tar.gz: $(stat -c %s "$tarball") bytes, C library compiled against and loaded: $versions"
done
read -r _ x86_compiled x86_running _ < <(grep '^x86_64 ' "$libc_versions")
while read -r machine compiled running explained; do
  [ "$compiled $running" = "$x86_compiled $x86_running" ] && continue
  if [ "$explained" -gt 0 ]; then
    say "$machine: compiled against the C library $compiled and named with $running at run time, not $x86_compiled and $x86_running: its bill says why"
  else
    problem "$machine: compiled against the C library $compiled, $running at run time; x86-64: $x86_compiled, $x86_running"
  fi
done <"$libc_versions"

# The .debs: the program linked against the system's C library, Debian's
# layout, lintian's verdict, dpkg's own Installed-Size.
for deb in "$release"/prova_"$version"_*.deb; do
  [ -f "$deb" ] || continue
  name=$(basename "$deb" .deb)
  arch=${name##*_}
  lintian --fail-on error,warning --display-info "$deb" >&2 || problem "lintian rejects $name"
  lintian --display-info "$deb" 2>/dev/null | quiet_grep 'binary-has-unneeded-section' &&
    problem "$name: its program keeps .comment or .note"
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || problem "$name: not Multi-Arch: foreign"
  [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || problem "$name: names a Homepage the project does not have"
  mkdir -p "$work/$name/debian"
  dpkg-deb -x "$deb" "$work/$name/debian/tmp"
  printf 'Source: prova\nMaintainer: x <x@invalid>\n\nPackage: prova\nArchitecture: any\nDescription: x\n x\n' \
    >"$work/$name/debian/control"
  cp "$top/doc/changelog" "$work/$name/debian/changelog"
  counted=$(cd "$work/$name" && dpkg-gencontrol -pprova -O 2>/dev/null | sed -n 's/^Installed-Size: //p')
  [ "$(dpkg-deb -f "$deb" Installed-Size)" = "$counted" ] ||
    problem "$name: Installed-Size is $(dpkg-deb -f "$deb" Installed-Size), dpkg counts $counted"
  root="$work/$name/debian/tmp"
  program="$root/usr/bin/prova"
  check_elf_hardening "$program" "$name" "$top/build/release-$(tree_of "$arch")" dynamic
  check_sbom "$root/usr/share/doc/prova/prova.spdx.json" "$program" "$name" dynamic "$arch" usr/bin/prova
  for want in 'crti.o' '/usr/share/doc/libc6/copyright' '/usr/share/doc/gcc-12-base/copyright' 'Runtime Library Exception'; do
    grep -q "$want" "$root/usr/share/doc/prova/THIRD-PARTY-NOTICES" 2>/dev/null ||
      problem "$name: THIRD-PARTY-NOTICES lacks '$want'"
  done
  # shellcheck disable=SC2046
  run_unpacked "$program" "$name" $(runner_for "$(machine_of "$program")")
  man -l "$root/usr/share/man/man1/prova.1.gz" >/dev/null 2>&1 || problem "$name: the manual does not render"
  say "$name.deb: $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
done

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
  check_sbom "$unpacked/prova.spdx.json" "$exe" "$system zip" static "" prova.exe
  for want in 'mingw-w64' 'winpthreads' 'RUNTIME LIBRARY EXCEPTION'; do
    grep -q "$want" "$unpacked/THIRD-PARTY-NOTICES" || problem "$system: THIRD-PARTY-NOTICES lacks '$want'"
  done
  say "$system zip: $(stat -c %s "$zip") bytes"
done
gpgconf --kill gpg-agent 2>/dev/null
unset GNUPGHOME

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
as_builder env -i "${environment[@]}" sh -c 'umask 077 && cd "$1" && exec scripts/release.sh' release "$sources" \
  >"$work/second.log" 2>&1 || problem "the second release failed: $(tail -n 20 "$work/second.log")"
grep 'git was called' "$work/second.log" >&2 && problem "the release from the source tarball called git"
# Nothing written outside the tree: no file of the builder's newer than the
# start but in the sources' folder.
if [ "$(id -u)" = 0 ]; then
  outside=$(find / \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path "$sources" \) -prune -o \
    -user "$builder" -newer "$work/before-second" -print 2>/dev/null | head -n 20)
  [ -z "$outside" ] || problem "the second release wrote outside its tree: $outside"
fi
for f in "$release"/*; do
  name=$(basename "$f")
  case $name in
    SHA256SUMS | SHA256SUMS.asc | "prova-$version.tar.gz") continue ;;
  esac
  again="$sources/build/release/$name"
  if ! cmp -s "$f" "$again"; then
    problem "$name differs between two builds of one commit"
    diffoscope --text - "$f" "$again" 2>/dev/null | head -n 60 >&2
  fi
  [ "$(stat -c %a "$again")" = 644 ] || problem "$name: mode $(stat -c %a "$again") under umask 077, not 644"
done
grep -v " prova-$version.tar.gz\$" "$release/SHA256SUMS" | cmp -s - "$sources/build/release/SHA256SUMS" ||
  problem "the second release's SHA256SUMS differs"
# Without a key nothing is signed, and the release says so.
[ -e "$sources/build/release/SHA256SUMS.asc" ] && problem "a release without a key made SHA256SUMS.asc"
grep -q 'SHA256SUMS is not signed' "$work/second.log" || problem "a release without a key does not say that nothing is signed"
# Nothing of the outer repository's changed: no tag, the same commit, a
# clean tree.
[ -z "$(as_builder git -C "$outer" tag -l)" ] || problem "the release tagged the outer repository: $(as_builder git -C "$outer" tag -l)"
[ "$(as_builder git -C "$outer" rev-parse HEAD)" = "$outer_head" ] || problem "the outer repository's HEAD moved"
[ -z "$(as_builder git -C "$outer" status --porcelain)" ] || problem "the outer repository shows changes: $(as_builder git -C "$outer" status --porcelain)"
[ "$status" = 0 ] && say "the source release, built again by $builder on $(stat -f -c %T "$second") at '$sources', gives the same $((count - 1)) packages, and writes nothing else"
[ -n "$mounted" ] || rm -rf "$second"
exit $status
