# Shared by the scripts: finding and installing what the build needs, and
# configuring without leaving a broken build tree behind.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top" || exit 1

apt_updated=no

say() { printf '%s\n' "$*" >&2; }
# grep -q at the end of a pipe, without ending the pipe's writer early: a
# grep -q that stops at its first match can kill the writer by SIGPIPE,
# which pipefail then reports as a failure of the whole test.
quiet_grep() {
  local input
  input=$(cat)
  grep -q "$@" <<<"$input"
}

# The Debian packages among "$@" that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    # A package whose triggers another install has set off is installed
    # too (man-db's, while any package with a manual goes in).
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | quiet_grep -E '^install ok (installed|triggers-pending|triggers-awaited)$' ||
      printf '%s\n' "$p"
  done
}

# apt-get, one at a time: scripts that run side by side may all install.
apt_get() {
  if command -v flock >/dev/null 2>&1; then
    flock /tmp/prova-apt.lock apt-get "$@"
  else
    apt-get "$@"
  fi
}

apt_install() { DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "$@" >&2; }

can_install() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }

# Installs the missing packages among "$@" when this is root with apt-get;
# otherwise names them. Returns non-zero when some are still missing.
ensure_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: trust the tools on PATH
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ -n "${PROVA_GATE_INSTALL:-}" ]; then
    # A step of scripts/test, whose install phase installs every package:
    # it waits for that phase (while the file is there) and installs none.
    local since=$SECONDS waited
    waited=$(echo $missing)
    while [ -n "$missing" ] && [ -e "$PROVA_GATE_INSTALL" ]; do
      sleep 2
      missing=$(missing_packages "$@")
    done
    if [ -z "$missing" ]; then
      say "waited $((SECONDS - since)) s for the gate's install of: $waited (name them in the step's --needs in scripts/test, and it takes no slot while they install)"
      return 0
    fi
    say "Missing Debian packages: $(echo $missing): the gate installs none of them (add them to the step's --needs in scripts/test)"
    return 1
  fi
  if can_install; then
    say "Installing: $(echo $missing)"
    if [ "$apt_updated" = no ]; then
      apt_get update -qq >&2 || true
      apt_updated=yes
    fi
    # What the scripts name and what that depends on, not what it
    # recommends: those would be most of it (ffmpeg and ghostscript for
    # diffoscope, graphics and sound for Wine), and nothing here runs them.
    # shellcheck disable=SC2086
    if ! apt_install $missing && [ "$(echo "$missing" | wc -l)" -gt 1 ]; then
      # apt-get takes none when it cannot take one (a name no archive
      # has): then each alone, so that one name keeps no other out.
      local p
      for p in $(missing_packages $missing); do
        apt_install "$p" || true
      done
    fi
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
  fi
  say "Missing Debian packages: $(echo $missing) (install them with: apt-get install $(echo $missing))"
  return 1
}

# Packages of another architecture (wine32:i386, a target's libc6 for a
# cross-built .deb) need that architecture in dpkg: adds those of "$@" that
# are missing, when this is root.
ensure_architectures() {
  command -v dpkg >/dev/null 2>&1 || return 0
  local arch missing=()
  for arch in "$@"; do
    [ "$(dpkg --print-architecture)" = "$arch" ] && continue
    dpkg --print-foreign-architectures | quiet_grep -x "$arch" || missing+=("$arch")
  done
  [ ${#missing[@]} = 0 ] && return 0
  if can_install; then
    for arch in "${missing[@]}"; do
      say "Adding the $arch architecture to dpkg"
      dpkg --add-architecture "$arch" || return 1
    done
    # Its package lists at once: apt-get download needs them too.
    apt_get update -qq >&2 || true
    apt_updated=yes
    return 0
  fi
  say "Packages of ${missing[*]} need: dpkg --add-architecture <arch> && apt-get update"
  return 1
}

# Runs a configure (cmake and its arguments) for the build tree "$1", its
# output in "$1.configure.log", shown when it fails. A failed configure of
# a tree made here removes the tree, so that the next run starts afresh
# rather than from a half-written cache, and copies CMake's own logs, which
# its output names, into that log first; a tree that configured before is
# kept, with what it built.
configure_tree() {
  local tree=$1
  shift
  local log="$tree.configure.log" existed=no f
  [ -f "$tree/CMakeCache.txt" ] && existed=yes
  mkdir -p "$(dirname "$tree")"
  "$@" >"$log" 2>&1 && return 0
  cat "$log" >&2
  if [ "$existed" = yes ]; then
    say "Configuring $tree failed; the tree is kept as it was. Its log: $log"
  else
    for f in "$tree"/CMakeFiles/CMakeError.log "$tree"/CMakeFiles/CMakeOutput.log "$tree"/CMakeFiles/CMakeConfigureLog.yaml; do
      [ -f "$f" ] && { printf '\n== %s (removed with the tree)\n' "$f"; cat "$f"; } >>"$log"
    done
    rm -rf "$tree"
    say "Configuring $tree failed; the new tree is removed. Its log, with CMake's own: $log"
  fi
  return 1
}

# Whether the tree "$1" has a cache, newer than the presets, that holds
# every -D<name>=<value> of the rest and the warnings as errors as CI asks:
# then a configure would change nothing (and rewrite the compile commands),
# and the build configures again by itself once a CMakeLists.txt changes.
configured_as() {
  local cache="$1/CMakeCache.txt" arg name value
  shift
  [ -f "$cache" ] && [ "$cache" -nt "$top/CMakePresets.json" ] || return 1
  for arg in "-DPROVA_WERROR=${CI:-}" "$@"; do
    case $arg in
      -D?*=*) ;;
      *) return 1 ;;
    esac
    name=${arg#-D}
    value=${name#*=}
    name=${name%%=*}
    name=${name%%:*}
    awk -v name="$name" -v value="$value" '
      { i = index($0, "="); key = substr($0, 1, i - 1); sub(/:.*/, "", key) }
      key == name && substr($0, i + 1) == value { found = 1 }
      END { exit !found }' "$cache" || return 1
  done
}

# Configures a preset in build/<preset>, unless that tree is configured so
# already. A new native tree builds the tests where GoogleTest is here, so
# that ctest works in it at once: CMake leaves them out, with a notice,
# where it is missing.
configure() {
  local preset=$1
  shift
  configured_as "$top/build/$preset" "$@" && return 0
  configure_tree "$top/build/$preset" cmake --preset "$preset" "$@"
}

# Whether the native tree builds the tests.
native_has_tests() {
  grep -q '^BUILD_TESTING:BOOL=ON$' "$top/build/native/CMakeCache.txt" 2>/dev/null
}

# doc/changelog from its first released entry on: the entry at the top whose
# distribution is UNRELEASED gathers the changes since, and belongs to no
# release until the release names it.
released_changelog() {
  awk '/^prova \(/ { released = $3 != "UNRELEASED;" } released' "$top/doc/changelog"
}

# What a run writes to standard output and into prova.txt: the lines of
# src/driver.h's k_lines, each ended by CR LF (for the scripts that check a
# program; the tests take them from the header itself).
program_output() {
  sed -n '/k_lines\[\] = {/,/};/s/^ *"\(.*\)",$/\1/p' "$top/src/driver.h" | while IFS= read -r line; do
    printf '%s\r\n' "$line"
  done
}

# The version, from project(VERSION) in CMakeLists.txt.
project_version() {
  sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$top/CMakeLists.txt" | head -n 1
}

# The user the packages step builds a release again as, unprivileged, and
# the size of the tmpfs it builds in (scripts/check-packages.sh): the README
# names both where it says what scripts/test changes on a machine.
release_builder=prova-builder
release_tmpfs_gib=4
# The user the distributions' builds run as (scripts/check-builds.sh).
distribution_builder=prova-packager

build_tools=(cmake ninja-build g++)
test_tools=(libgtest-dev googletest)  # and, for some end-to-end tests, strace and the terminfo database

# The project's C++ files, NUL-separated: those git knows and new ones not
# yet added, or every one under the source folders outside a checkout.
cpp_files() {
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h'
  else
    find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}

# How many jobs a parallel step runs: the processors here, at most 8.
parallel_jobs() {
  local n
  n=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}
