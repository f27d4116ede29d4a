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
# The contacts files it opens, as the desktop's file manager finds them once
# the package's trigger has indexed the menu entries.
update-desktop-database "$prefix/share/applications"
for type in text/vcard text/x-vcard text/directory text/x-ldif text/csv; do
  found=$(env -u XDG_CURRENT_DESKTOP XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$root/data" \
    XDG_CONFIG_HOME="$root/config" XDG_CONFIG_DIRS="$root/config" xdg-mime query default "$type")
  [ "$found" = "$app_id.desktop" ] || fail "$type opens with '$found', not the menu entry"
done

# The software-centre entry must point at the menu entry that is there.
report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "validate-tree: $report"
! grep -q '^ *[EW]:' <<<"$report" || fail "validate-tree: $report"

# Start the menu entry as GLib's launcher starts it (GNOME's does the same),
# from elsewhere, and wait for the window; its data file must land in the
# home folder. Then open a card with it as "Open with" does: the running
# window imports it, and no second copy starts.
home="$root/home"
mkdir -p "$home" "$root/elsewhere"
cd "$root/elsewhere"
export HOME="$home" PATH="$prefix/bin:$PATH"
launch() { gio launch "$desktop" "$@" >>"$root/program.log" 2>&1 || fail "gio launch $*: $(cat "$root/program.log")"; }
# The first visible window named `name` (a pattern) of the program.
window_named() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"phonebook", "phonebook"$' && { echo "$w"; return; }
  done
}
wait_for() {
  local deadline=$((SECONDS + 20))
  until [ -n "$(window_named "$1")" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { cat "$root/program.log" >&2; fail "no window named $1 appeared"; }
    sleep 0.05
  done
}
launch
# The first start finds no data file and says so in a box before the window.
wait_for '^[Pp]honebook$'
xdotool windowactivate --sync "$(window_named '^[Pp]honebook$')" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
wait_for '^Персональный телефонный справочник$'
window=$(window_named '^Персональный телефонный справочник$')
app_pid=$(xdotool getwindowpid "$window")
# Desktops match the window to its menu entry by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
  fail "the window's $(xprop -id "$window" WM_CLASS) does not match the menu entry's $wm_class"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Ivan;;;\r\nTEL:+7 912 345 67 89\r\nEND:VCARD\r\n' \
  >"$root/elsewhere/a card.vcf"
launch "$root/elsewhere/a card.vcf"
wait_for '^Импорт$'
[ "$(xdotool getwindowpid "$(window_named '^Импорт$')")" = "$app_pid" ] ||
  fail "the card was opened by another copy"
for shown in $(xdotool search --onlyvisible --classname '^phonebook$'); do
  [ "$(xdotool getwindowpid "$shown" 2>/dev/null || echo "$app_pid")" = "$app_pid" ] ||
    fail "a second copy shows a window"
done
kill -TERM "$app_pid"
while kill -0 "$app_pid" 2>/dev/null; do sleep 0.05; done
app_pid=""
[ -f "$home/myZelmo.dat" ] || fail "myZelmo.dat is not in the home folder"
[ ! -e "$root/elsewhere/myZelmo.dat" ] || fail "myZelmo.dat landed in the starting folder"
[ "$(stat -c %s "$home/myZelmo.dat")" = 131 ] || fail "the opened card is not in the book"
echo "installed tree checked"
