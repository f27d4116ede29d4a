#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree:
# the program, a valid menu entry with its icon, its software-centre entry,
# the documents, and that the menu entry's command opens the window in the
# home folder, matched to the menu entry.
#
#   check_install.sh BUILD_DIR APP_ID
set -euo pipefail

build=$1
app_id=$2
root=$(mktemp -d /tmp/phonebook-install.XXXXXX)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

prefix="$root/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/phonebook share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
            share/icons/hicolor/scalable/apps/phonebook.svg \
            share/doc/phonebook/copyright share/doc/phonebook/changelog.gz \
            share/man/man1/phonebook.1.gz; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/phonebook" ] || fail "the program is not executable"

desktop="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "the menu entry does not validate"
grep -qx 'Name=Персональный телефонный справочник' "$desktop" || fail "the menu entry's name"
grep -qx 'Icon=phonebook' "$desktop" || fail "the menu entry's icon"
gzip -t "$prefix/share/man/man1/phonebook.1.gz" || fail "the manual page is not gzip"

# The software-centre entry must point at the menu entry that is there.
report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "validate-tree: $report"
! grep -q '^ *[EW]:' <<<"$report" || fail "validate-tree: $report"

# Start the menu entry's command as a launcher would, from elsewhere, and
# wait for the window; its data file must land in the home folder.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
home="$root/home"
mkdir -p "$home" "$root/elsewhere"
cd "$root/elsewhere"
export HOME="$home" PATH="$prefix/bin:$PATH"
eval "exec $exec_line" >"$root/program.log" 2>&1 &
app_pid=$!
deadline=$((SECONDS + 20))
until xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || { cat "$root/program.log" >&2; fail "no window appeared"; }
  kill -0 "$app_pid" 2>/dev/null || { cat "$root/program.log" >&2; fail "the program ended"; }
  sleep 0.05
done
# Desktops match the window to its menu entry by its class.
window=$(xdotool search --onlyvisible --pid "$app_pid" | head -1)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
  fail "the window's $(xprop -id "$window" WM_CLASS) does not match the menu entry's $wm_class"
kill -TERM "$app_pid"
wait "$app_pid" || fail "the program exited with status $?"
app_pid=""
[ -f "$home/myZelmo.dat" ] || fail "myZelmo.dat is not in the home folder"
[ ! -e "$root/elsewhere/myZelmo.dat" ] || fail "myZelmo.dat landed in the starting folder"
echo "installed tree checked"
