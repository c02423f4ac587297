#!/usr/bin/env bash
# Checks the layer table of CONTRIBUTING.md against the sources:
#   - every include of ours is written from the top of the checkout
#     ("protocol/wireformat.h"), so that it names its layer;
#   - a folder of the table includes only its own files and the folders its
#     row allows ("may include");
#   - only panel/ lets events run nested (processEvents), and only the folders
#     whose row names Qt Widgets use them.
#
#   scripts/check-layers.sh [CHECKOUT]
# Prints each crossing with its file and line; exits 1 if there is any.
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

declare -A allowed widgets_allowed
while IFS= read -r line; do
  folder=$(sed -E 's/^\| `([^`]+)` \|.*/\1/' <<<"$line")
  uses=$(cut -d'|' -f3 <<<"$line" | grep -o '`[^`]*/`' | tr -d '`' | tr '\n' ' ' || true)
  allowed[$folder]=$uses
  if cut -d'|' -f3 <<<"$line" | grep -q 'Qt Widgets'; then
    widgets_allowed[$folder]=1
  fi
done < <(sed -n '/^## The layers/,/^## /p' CONTRIBUTING.md | grep -E '^\| `[a-z/]+/` \|')

if [ "${#allowed[@]}" -eq 0 ]; then
  echo "check-layers: no layer table found in CONTRIBUTING.md" >&2
  exit 1
fi

faults=0
fault() {
  echo "$1" >&2
  faults=$((faults + 1))
}

# The folder of the table that a file belongs to: the longest that is a
# prefix of its path.
layer_of() {
  local best=""
  for folder in "${!allowed[@]}"; do
    if [[ $1 == "$folder"* && ${#folder} -gt ${#best} ]]; then
      best=$folder
    fi
  done
  printf '%s' "$best"
}

widgets='QWidget|QApplication|QMainWindow|QSystemTrayIcon|QMenu|QMessageBox|QDialog|QLineEdit|QPushButton|QLabel|QtWidgets'

while IFS= read -r file; do
  layer=$(layer_of "$file")
  while IFS=: read -r lineno text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")
    case $target in
      *.moc | ui_*.h) continue ;;
      */*) ;;
      *)
        fault "$file:$lineno: \"$target\" is not written from the top of the checkout"
        continue
        ;;
    esac
    [ -n "$layer" ] || continue
    [[ $target == "$layer"* ]] && continue
    ok=false
    for use in ${allowed[$layer]}; do
      if [[ $target == "$use"* ]]; then
        ok=true
      fi
    done
    $ok || fault "$file:$lineno: $layer includes \"$target\", which its row of the layer table does not allow"
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)

  [ -n "$layer" ] || continue
  if [ "$layer" != panel/ ]; then
    while IFS=: read -r lineno _; do
      fault "$file:$lineno: only panel/ lets events run nested (processEvents)"
    done < <(grep -n 'processEvents' "$file" || true)
  fi
  if [ -z "${widgets_allowed[$layer]:-}" ]; then
    while IFS=: read -r lineno _; do
      fault "$file:$lineno: Qt Widgets in $layer, whose row of the layer table does not name them"
    done < <(grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]+<($widgets)" "$file" || true)
  fi
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##')

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults include(s) cross the layer table of CONTRIBUTING.md" >&2
  exit 1
fi
echo "check-layers: every include keeps to the layer table"
