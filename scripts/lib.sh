# Shared by the scripts: finding and installing what the build needs, and
# configuring without leaving a broken build tree behind.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top" || exit 1

apt_updated=no

say() { printf '%s\n' "$*" >&2; }

# The Debian packages among "$@" that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$p"
  done
}

can_install() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }

# Installs the missing packages among "$@" when this is root with apt-get;
# otherwise names them. Returns non-zero when some are still missing.
ensure_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: trust the tools on PATH
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if can_install; then
    say "Installing: $(echo $missing)"
    if [ "$apt_updated" = no ]; then
      apt-get update -qq >&2 || true
      apt_updated=yes
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >&2 || true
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
    dpkg --print-foreign-architectures | grep -qx "$arch" || missing+=("$arch")
  done
  [ ${#missing[@]} = 0 ] && return 0
  if can_install; then
    for arch in "${missing[@]}"; do
      say "Adding the $arch architecture to dpkg"
      dpkg --add-architecture "$arch" || return 1
    done
    # Its package lists at once: apt-get download needs them too.
    apt-get update -qq >&2 || true
    apt_updated=yes
    return 0
  fi
  say "Packages of ${missing[*]} need: dpkg --add-architecture <arch> && apt-get update"
  return 1
}

# Configures a preset; a configure that fails leaves no build tree behind.
configure() {
  local preset=$1
  shift
  mkdir -p "$top/build"
  if ! cmake --preset "$preset" "$@" >"$top/build/$preset.configure.log" 2>&1; then
    cat "$top/build/$preset.configure.log" >&2
    rm -rf "$top/build/$preset"
    say "Configuring '$preset' failed."
    return 1
  fi
}

# The native release tree. A new one is made without tests, which need
# GoogleTest; an existing one keeps its settings unless "$@" changes them.
configure_native() {
  if [ -f "$top/build/native/CMakeCache.txt" ]; then
    configure native "$@"
  else
    configure native -DBUILD_TESTING=OFF "$@"
  fi
}

build_tools=(cmake ninja-build g++)
test_tools=(libgtest-dev googletest)  # and, for some end-to-end tests, strace and the terminfo database
