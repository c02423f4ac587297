#!/usr/bin/env bash
# Checks every C++ file of the checkout against the committed .clang-format.
#
#   scripts/check-format.sh         list the files that differ; exit 1 if any
#   scripts/check-format.sh --fix   rewrite them in place
#
# clang-format's output differs between its versions; this is the one of
# Debian 12 (clang-format 14), which `make format-deps` installs.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

fix=false
case ${1:-} in
  --fix) fix=true ;;
  "") ;;
  *)
    echo "usage: scripts/check-format.sh [--fix]" >&2
    exit 64
    ;;
esac

command -v clang-format >/dev/null || {
  echo "check-format: clang-format is missing; 'make format-deps' installs it" >&2
  exit 1
}

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if $fix; then
  clang-format -i "${files[@]}"
  exit 0
fi

differ=0
for file in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "check-format: $differ file(s) differ from .clang-format; 'make format' rewrites them" >&2
  exit 1
fi
echo "check-format: every C++ file keeps to .clang-format"
