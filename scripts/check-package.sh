#!/usr/bin/env bash
# Checks what `make package` built: exactly one package in BUILD_DIR, lintian
# without errors, and its desktop entry and AppStream metadata valid.
#
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-package.sh BUILD_DIR}
shopt -s nullglob
debs=("$build"/*.deb)
if [ "${#debs[@]}" -ne 1 ]; then
  echo "check-package: expected one .deb in $build, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "== $deb"
dpkg-deb --field "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

echo "== lintian"
# Errors fail the check; warnings are shown for the record.
lintian --allow-root --fail-on error --display-info "$deb"

echo "== desktop-file-validate"
# The panel's and the commissioning window's.
entries=("$root"/usr/share/applications/*.desktop)
[ "${#entries[@]}" -eq 2 ] || { echo "check-package: expected two desktop entries, found ${#entries[@]}" >&2; exit 1; }
desktop-file-validate "${entries[@]}"

echo "== appstreamcli validate"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ "${#metainfo[@]}" -eq 1 ] || { echo "check-package: no AppStream metadata" >&2; exit 1; }
appstreamcli validate --no-net --explain "${metainfo[0]}"

# Each menu entry's command and icon must be in the package.
for entry in "${entries[@]}"; do
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon_name=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/usr/bin/$exec_name" ] || { echo "check-package: Exec=$exec_name is not in /usr/bin" >&2; exit 1; }
  for icon in scalable/apps/$icon_name.svg 48x48/apps/$icon_name.png; do
    [ -f "$root/usr/share/icons/hicolor/$icon" ] || { echo "check-package: $icon missing" >&2; exit 1; }
  done
done
# The bridge's service unit, where systemd looks, and its program.
units=("$root"/lib/systemd/system/*.service)
[ "${#units[@]}" -ge 1 ] || { echo "check-package: no systemd unit in /lib/systemd/system" >&2; exit 1; }
for unit in "${units[@]}"; do
  program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -x "$root$program" ] || { echo "check-package: $(basename "$unit") runs $program, not in the package" >&2; exit 1; }
done
echo "check-package: $deb is fine"
