#!/usr/bin/env bash
# Builds the release into build/release/: the source tarball made by git
# archive from the commit, the tarball (a static program) and the .deb
# (linked against the system's libraries) for Linux on each processor
# (x86-64, arm64, armhf, i386, s390x), the zip of each Windows edition and
# the source of each GNU C Library version a tarball links
# (glibc-<version>-source.tar, from Debian's glibc-source), with SHA256SUMS,
# signed (SHA256SUMS.asc) when PROVA_SIGNING_KEY names a gpg key; then tags
# the commit v<version>. The editions build side by side
# (PROVA_RELEASE_JOBS at a time, the processors by default), each in a
# release tree of its own (build/release-*), without tests; their apt-get
# share one cache of the package lists (build/apt-cache). Every package
# takes the release's time from the changelog's top entry
# (SOURCE_DATE_EPOCH, when set, wins), and nothing of the build's place,
# clock, umask, locale, time zone or file system: two runs give the same
# files byte for byte, each file 0644. Nothing is written outside the
# source tree.
#
#   --add-architectures  let dpkg add the architectures whose library
#                        packages the editions of other processors read
#   --allow-dirty        a test release: a tree with uncommitted changes is
#                        built too (the source tarball from a snapshot of
#                        the working tree), and nothing is tagged
#   --source-only        only the source tarball (and its SHA256SUMS)
#   --out DIR            into DIR rather than build/release
# Run outside a git clone of the project (from the source tarball, also
# unpacked inside another repository), it builds the binary packages alone,
# needs no git and tags nothing: the commit is the one git archive wrote
# into cmake/source-commit.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

add_architectures=no
allow_dirty=no
source_only=no
out="$top/build/release"
while [ $# -gt 0 ]; do
  case $1 in
    --add-architectures) add_architectures=yes ;;
    --allow-dirty) allow_dirty=yes ;;
    --source-only) source_only=yes ;;
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd) || exit 1; shift ;;
    *) say "usage: scripts/release.sh [--add-architectures] [--allow-dirty] [--source-only] [--out DIR]"; exit 2 ;;
  esac
  shift
done

# preset, the package it makes (@ stands for the version), the Debian
# packages it needs to build. The cross editions build against the
# target's own libc6-dev: installed multiarch, at the build machine's C
# library's version; the archive holds none of s390x at that version, so
# s390x's is fetched at its own version into its build tree
# (doc/packaging.md).
editions=(
  "linux-x86_64 prova-@-Linux-x86_64.tar.gz dpkg-dev glibc-source"
  "linux-arm64 prova-@-Linux-aarch64.tar.gz g++-aarch64-linux-gnu libc6-dev:arm64 dpkg-dev glibc-source"
  "linux-armhf prova-@-Linux-armv7l.tar.gz g++-arm-linux-gnueabihf libc6-dev:armhf dpkg-dev glibc-source"
  "linux-i386 prova-@-Linux-i686.tar.gz g++-i686-linux-gnu libc6-dev:i386 dpkg-dev glibc-source"
  "linux-s390x prova-@-Linux-s390x.tar.gz g++-s390x-linux-gnu dpkg-dev"
  "deb prova_@_amd64.deb dpkg-dev"
  "deb-arm64 prova_@_arm64.deb g++-aarch64-linux-gnu libc6-dev:arm64 dpkg-dev"
  "deb-armhf prova_@_armhf.deb g++-arm-linux-gnueabihf libc6-dev:armhf dpkg-dev"
  "deb-i386 prova_@_i386.deb g++-i686-linux-gnu libc6-dev:i386 dpkg-dev"
  "deb-s390x prova_@_s390x.deb g++-s390x-linux-gnu dpkg-dev"
  "windows prova-@-win64.zip g++-mingw-w64-x86-64-posix zip"
  "windows-x86 prova-@-win32.zip g++-mingw-w64-i686-posix zip"
)

# The version lives in project(); the changelog's top entry and the README
# must say the same (CMake checks the changelog again, and the Windows
# resource and the package names are made from it).
version=$(project_version)
[ -n "$version" ] || { say "No version in CMakeLists.txt's project()."; exit 1; }
changelog_version=$(released_changelog | sed -n '1s/^prova (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  { say "doc/changelog's top entry is '$changelog_version', the project is $version."; exit 1; }
grep -q "^Version $version[,.]" "$top/README.md" ||
  { say "README.md's version line does not say 'Version $version'."; exit 1; }
stale=$(grep -oE 'prova[-_][0-9]+\.[0-9]+\.[0-9]+' "$top/README.md" | grep -vxE "prova[-_]${version//./\\.}" | sort -u | tr '\n' ' ')
[ -z "$stale" ] || { say "README.md names packages of another version: $stale"; exit 1; }

# From the project's own git clone: the commit, which must hold every change
# unless told otherwise. A repository above the sources is not the
# project's.
commit=
clone=no
if command -v git >/dev/null 2>&1 && [ -e "$top/.git" ] &&
  [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$top" && pwd -P)" ]; then
  clone=yes
fi
if [ "$clone" = yes ]; then
  dirty=$(git -C "$top" status --porcelain --untracked-files=normal)
  if [ -n "$dirty" ] && [ "$allow_dirty" = no ]; then
    say "The tree has uncommitted changes; commit them first:"
    say "$dirty"
    exit 1
  fi
  commit=$(git -C "$top" rev-parse HEAD) || exit 1
  if [ -n "$dirty" ]; then
    # The working tree as a commit of its own, on the real index's side:
    # the source tarball then holds what the packages are built from.
    index=$(mktemp)
    trap 'rm -f "$index"' EXIT
    cp "$(git -C "$top" rev-parse --git-path index)" "$index"
    # Dated as HEAD, whose date its files take in the tarball: the same
    # tree gives the same snapshot.
    head_date=$(git -C "$top" log -1 --format='%ct +0000' HEAD) &&
      GIT_INDEX_FILE=$index git -C "$top" add -A . &&
      tree=$(GIT_INDEX_FILE=$index git -C "$top" write-tree) &&
      commit=$(GIT_AUTHOR_NAME=snapshot GIT_AUTHOR_EMAIL=snapshot@invalid GIT_COMMITTER_NAME=snapshot \
        GIT_COMMITTER_EMAIL=snapshot@invalid GIT_AUTHOR_DATE="@$head_date" GIT_COMMITTER_DATE="@$head_date" \
        git -C "$top" commit-tree -p HEAD -m "working tree" "$tree") || exit 1
    say "Building the working tree as it is (snapshot $commit)."
  fi
else
  say "No git clone here: building the binary packages of this source release; nothing is tagged."
fi

# The release's packages are built with the presets' flags alone: a
# caller's compiler flags would give other programs than the release's.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

tools=("${build_tools[@]}" gzip tar)
[ "$clone" = yes ] && tools+=(git)
ensure_packages "${tools[@]}" || exit 1
# The editions of other processors read their target's library packages,
# which apt fetches only for an architecture dpkg knows.
if [ "$add_architectures" = yes ] && [ "$source_only" = no ]; then
  ensure_architectures arm64 armhf i386 s390x || exit 1
fi
rm -rf "$out"
mkdir -p "$out" && chmod 0755 "$out" || exit 1
status=0
made=()

# Debian's name of the processor an edition is for.
debian_arch_of_preset() {
  case $1 in
    linux-x86_64 | deb | windows | windows-x86) dpkg --print-architecture 2>/dev/null ;;
    linux-*) echo "${1#linux-}" ;;
    deb-*) echo "${1#deb-}" ;;
  esac
}

# Builds one edition in its own tree; its verdict in <tree>.status, its
# output in <tree>.log.
build_edition() {
  local preset=$1 package=$2 tree="$top/build/release-$1"
  rm -rf "$tree" "$tree.status"
  local source_commit=()
  [ -n "$commit" ] && source_commit=("-DPROVA_SOURCE_COMMIT=$commit")
  if ! configure_tree "$tree" cmake --preset "$preset" -B "$tree" -DBUILD_TESTING=OFF -DPROVA_WERROR=ON \
    ${source_commit[@]+"${source_commit[@]}"} 2>"$tree.log"; then
    echo "$preset: the package could not be made" >"$tree.status"
    return
  fi
  if ! cmake --build "$tree" >"$tree.log" 2>&1 ||
    ! (cd "$tree" && cpack -B "$tree/packages" >>"$tree.log" 2>&1); then
    echo "$preset: the package could not be made" >"$tree.status"
    return
  fi
  if [ ! -s "$tree/packages/$package" ]; then
    echo "$preset: made no $package (it made: $(cd "$tree/packages" && ls -d -- *.* 2>/dev/null | tr '\n' ' '))" >"$tree.status"
    return
  fi
  # A release's logs are clean: a warning of CMake's is a fault to fix.
  if grep -q 'CMake Warning' "$tree.configure.log" "$tree.log"; then
    echo "$preset: CMake warned: $(grep -h -A6 'CMake Warning' "$tree.configure.log" "$tree.log")" >"$tree.status"
    return
  fi
  echo ok >"$tree.status"
}

if [ "$source_only" = no ]; then
  # Every edition's packages in one install, before any build starts.
  all_needs=()
  for edition in "${editions[@]}"; do
    read -r _ _ needs <<<"$edition"
    # shellcheck disable=SC2206
    all_needs+=($needs)
  done
  ensure_packages "${all_needs[@]}" >/dev/null 2>&1
  # The editions of other processors fetch their target's packages with
  # apt-get, whose every start reads all the package lists where apt keeps
  # no cache of them (Docker's images): one cache in the build folder
  # serves them all, made here once rather than by each edition at once.
  export PROVA_APT_CACHE="$top/build/apt-cache"
  mkdir -p "$PROVA_APT_CACHE" || exit 1
  if command -v apt-cache >/dev/null 2>&1 && command -v dpkg >/dev/null 2>&1 &&
    [ -n "$(dpkg --print-foreign-architectures)" ]; then
    apt-cache -o "Dir::Cache::pkgcache=$PROVA_APT_CACHE/pkgcache.bin" \
      -o "Dir::Cache::srcpkgcache=$PROVA_APT_CACHE/srcpkgcache.bin" policy >/dev/null 2>&1
  fi
  jobs=${PROVA_RELEASE_JOBS:-$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}
  running=0
  built=()
  for edition in "${editions[@]}"; do
    read -r preset package needs <<<"$edition"
    package=${package//@/$version}
    # shellcheck disable=SC2086
    if ! ensure_packages $needs; then
      say "$preset: cannot be built here"
      status=1
      continue
    fi
    arch=$(debian_arch_of_preset "$preset")
    if [ -n "$arch" ] && command -v dpkg >/dev/null 2>&1 && [ "$arch" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | quiet_grep -x "$arch"; then
      say "$preset: dpkg knows no $arch architecture; run with --add-architectures, or: dpkg --add-architecture $arch && apt-get update"
      status=1
      continue
    fi
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
    build_edition "$preset" "$package" &
    running=$((running + 1))
    built+=("$preset $package")
  done
  wait
  # In the editions' order, whatever order they ended in.
  for edition in ${built[@]+"${built[@]}"}; do
    read -r preset package <<<"$edition"
    tree="$top/build/release-$preset"
    verdict=$(cat "$tree.status" 2>/dev/null || echo "$preset: its build ended without a verdict")
    if [ "$verdict" != ok ]; then
      cat "$tree.configure.log" "$tree.log" >&2 2>/dev/null
      say "$verdict"
      status=1
      continue
    fi
    install -m 0644 "$tree/packages/$package" "$out/" || status=1
    made+=("$package")
    # The source of the C library a static program links: each version
    # once, the same file from every tree that links it.
    for source in "$tree"/glibc-*-source.tar; do
      [ -f "$source" ] || continue
      name=$(basename "$source")
      if [ -e "$out/$name" ]; then
        cmp -s "$source" "$out/$name" || { say "$preset: another $name than the other editions'"; status=1; }
      else
        install -m 0644 "$source" "$out/" || status=1
        made+=("$name")
      fi
    done
  done
fi

# The source release: the commit's files as git archive lists them, with
# the commit written into cmake/source-commit.
if [ "$source_only" = yes ] && [ -z "$commit" ]; then
  say "--source-only needs the project's git clone"
  exit 1
fi
if [ -n "$commit" ]; then
  source_tarball="prova-$version.tar.gz"
  if git -C "$top" archive --format=tar --prefix="prova-$version/" "$commit" | gzip -9n >"$out/$source_tarball" &&
    [ "${PIPESTATUS[0]}" = 0 ]; then
    made+=("$source_tarball")
  else
    say "git archive failed"
    status=1
  fi
fi

# Only files that were made, none empty: never the checksum of nothing.
if [ ${#made[@]} = 0 ]; then
  say "No package was made."
  exit 1
fi
for file in "${made[@]}"; do
  [ -s "$out/$file" ] || { say "$file is empty"; status=1; }
done
(cd "$out" && printf '%s\n' "${made[@]}" | LC_ALL=C sort | xargs -r sha256sum -- >SHA256SUMS) || status=1

# Signed with the releaser's key when one is named.
if [ -n "${PROVA_SIGNING_KEY:-}" ]; then
  ensure_packages gnupg || exit 1
  if gpg --batch --yes --local-user "$PROVA_SIGNING_KEY" --armor --detach-sign \
    --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS" &&
    gpg --batch --verify "$out/SHA256SUMS.asc" "$out/SHA256SUMS" 2>/dev/null; then
    say "SHA256SUMS signed with $PROVA_SIGNING_KEY: SHA256SUMS.asc"
  else
    say "SHA256SUMS could not be signed with $PROVA_SIGNING_KEY"
    status=1
  fi
else
  say "SHA256SUMS is not signed: set PROVA_SIGNING_KEY to a gpg key (its id, fingerprint or mail) to sign it."
fi
chmod 0644 "$out"/* || status=1
ls -l "$out" >&2

# The tag, once everything promised was made from a clean commit.
if [ "$status" = 0 ] && [ "$clone" = yes ] && [ -n "$commit" ] && [ "$allow_dirty" = no ] && [ "$source_only" = no ]; then
  tag="v$version"
  if tagged=$(git -C "$top" rev-parse -q --verify "refs/tags/$tag^{commit}"); then
    if [ "$tagged" != "$commit" ]; then
      say "$tag already tags another commit ($tagged)"
      exit 1
    fi
    say "$tag already tags this commit"
  else
    signing=()
    [ -n "${PROVA_SIGNING_KEY:-}" ] && signing=(--local-user "$PROVA_SIGNING_KEY")
    # An identity for the tag where git has none (a fresh CI machine).
    identity=()
    git -C "$top" config user.email >/dev/null ||
      identity=(-c "user.name=$(git -C "$top" log -1 --format=%cn)" -c "user.email=$(git -C "$top" log -1 --format=%ce)")
    git -C "$top" "${identity[@]}" tag -a "${signing[@]}" -m "prova $version" "$tag" "$commit" || exit 1
    say "Tagged $commit as $tag"
  fi
fi
exit $status
