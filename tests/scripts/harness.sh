# What each test of the scripts starts with, sourced after its set -uo
# pipefail: the project's lib.sh ($top, say), a folder of its own ($work)
# that goes at the end, and fail, which marks the run failed and goes on;
# the test ends with exit $status.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  say "FAIL: $*"
  status=1
}
