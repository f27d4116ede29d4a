#!/usr/bin/env bash
# Builds the Debian package from a build tree into a temporary folder and
# checks it: lintian finds no error or warning, a second package of the same
# build is the same bytes, and it carries the program,
# its menu entry and its software-centre entry.
#
#   check_package.sh BUILD_DIR APP_ID
set -euo pipefail

build=$1
app_id=$2
out=$(mktemp -d /tmp/phonebook-package.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/phonebook_*.deb)
# A second package of the same build, made a moment later, is the same bytes.
sleep 1.1
cpack --config "$build/CPackConfig.cmake" -B "$out/again" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "the second cpack failed"; }
cmp "$deb" "$out"/again/phonebook_*.deb >&2 || fail "two packages of the same build differ"
report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $report"
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/phonebook ./usr/share/applications/$app_id.desktop \
            ./usr/share/metainfo/$app_id.metainfo.xml \
            ./usr/share/dbus-1/services/$app_id.SearchProvider.service \
            ./usr/share/gnome-shell/search-providers/$app_id.search-provider.ini \
            ./usr/share/krunner/dbusplugins/$app_id.desktop; do
  grep -q " $file$" <<<"$contents" || fail "$file is not in the package"
done
# The bus starts the installed program by its own path.
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/dbus-1/services/$app_id.SearchProvider.service" |
  grep -qx 'Exec=/usr/bin/phonebook --search-provider' || fail "the search service starts no /usr/bin/phonebook"
echo "check_package: $(basename "$deb") checked"
