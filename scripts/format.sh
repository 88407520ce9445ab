#!/usr/bin/env bash
# Formats every C++ file of the project in place, as .clang-format says;
# scripts/lint.sh checks the same without changing anything.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages clang-format || exit 1
cpp_files | xargs -0 clang-format -i
