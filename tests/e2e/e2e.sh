#!/usr/bin/env bash
# End-to-end scenarios: the real program in a real X server with a window
# manager, driven through the keyboard and the mouse.
#
#   e2e.sh PROGRAM ARTIFACT_DIR SCENARIO
#
# Each scenario starts its own X server, runs PROGRAM in a new empty working
# directory and ends by checking the data file's bytes after the program
# has exited. On failure it names the step and leaves a screenshot in
# ARTIFACT_DIR.
set -euo pipefail

program=$(realpath "$1")
artifacts=$2
scenario=$3

readonly main_title="Персональный телефонный справочник"
readonly step_timeout=20   # seconds for any one thing to appear or end (the suite runs in parallel)

work=$(mktemp -d /tmp/phonebook-e2e.XXXXXX)
step="starting"
xvfb_pid="" wm_pid="" app_pid="" bus_pid="" at_spi_pid="" wayland_pid="" radicale_pid="" silent_pid="" notifier_pid=""

cleanup() {
  local status=$?
  if [ "$status" -ne 0 ]; then
    mkdir -p "$artifacts"
    local shot="$artifacts/$scenario.png"
    import -window root "$shot" 2>/dev/null && echo "screenshot: $shot" >&2 || true
    echo "FAILED in scenario '$scenario' at step: $step" >&2
    if [ -s "$work/.program.log" ]; then
      echo "--- the program's output:" >&2
      tail -n 40 "$work/.program.log" >&2
    fi
  fi
  for pid in $app_pid $wm_pid $at_spi_pid $bus_pid $wayland_pid $xvfb_pid $radicale_pid $silent_pid $notifier_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "$*" >&2; exit 1; }

# Runs the command until it succeeds, for at most step_timeout seconds.
wait_until() {
  local deadline=$((SECONDS + step_timeout))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for: $*"
    sleep 0.05
  done
}

# An X server with no window manager: what the program itself sets on its
# windows is all there is.
start_bare_x() {
  step="start the X server"
  local fifo="$work/.display"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${screen_size:-1024x768}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number
  read -r -t "$step_timeout" number <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$number"
  [ -z "$at_spi_pid" ] || start_at_spi
}

start_x() {
  start_bare_x
  step="start the window manager"
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  wait_until wm_running
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Extra VAR=value settings for the program's environment.
program_env=()

# The program speaks to the accessibility bus, on a session bus of the
# scenario's own, so that its controls are found by name as a screen
# reader finds them.
start_program() {
  [ -n "$bus_pid" ] || start_accessibility_bus
  step="start the program"
  (cd "$work" && exec env "${program_env[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANG=C.UTF-8 \
    "$program" >"$work/.program.log" 2>&1) &
  app_pid=$!
}

# The program's visible windows, one "id<TAB>title" line each. A tooltip
# (the pointer resting on a control that has one) is not among them.
shown_windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP ||
      echo "$id"
  done
}
windows() {
  local id
  for id in $(shown_windows); do
    printf '%s\t%s\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

has_window() { windows | cut -f2 | grep -qxF -- "$1"; }
window_count_is() { [ "$(windows | wc -l)" -eq "$1" ]; }
main_window() { windows | awk -F'\t' -v t="$main_title" '$2 == t { print $1; exit }'; }

# A message box: any visible window of the program other than the main one.
box_window() { windows | awk -F'\t' -v t="$main_title" '$2 != t { print $1; exit }'; }
box_shown() { [ -n "$(box_window)" ]; }
window_gone() { ! windows | cut -f1 | grep -qx -- "$1"; }

# Opens a menu of the menu bar by its mnemonic (the keysym of its Cyrillic
# letter, as a Russian layout types it), and waits until it is up: the key
# for an item goes to the menu, not to the field that had the focus.
shown_window_count() { shown_windows | wc -l; }
more_windows_than() { [ "$(shown_window_count)" -gt "$1" ]; }
open_menu() {
  local before
  before=$(shown_window_count)
  press_letter "alt+$1"
  wait_until more_windows_than "$before"
}

# Presses a Cyrillic letter (with its modifiers). The test's keymap lacks
# it: xdotool maps it to a spare key for the press, and maps it back after
# the delay. A program that reads the keymap anew only once the press has
# come (the sanitizer build on a busy machine) would find it mapped back at
# once, and the press meaning nothing.
press_letter() { xdotool key --clearmodifiers --delay 1000 "$1"; }

# Closes the program's window titled $1 with Escape (a dialog), and waits
# until the main window is the only one left.
close_with_escape() {
  xdotool windowactivate --sync "$(windows | awk -F'\t' -v t="$1" '$2 == t { print $1 }')" \
    >/dev/null 2>&1 || true
  xdotool key Escape
  wait_until window_count_is 1
}

# Ends the program with Ctrl+Q, the menu's way out, and waits for it.
leave_with_ctrl_q() {
  step="leave with Ctrl+Q"
  xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers ctrl+q
  wait_for_exit "wait for the program to end after Ctrl+Q"
}

# Answers the message box on screen with its default button.
answer_box() {
  step="$1"
  wait_until box_shown
  local box
  box=$(box_window)
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return
  wait_until window_gone "$box"
}

wait_for_main_window() {
  step="wait for the main window"
  wait_until has_window "$main_title"
  main=$(main_window)
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
}

# Clicks the main window's control of role $1 named $2, found where a
# screen reader finds it.
click_control() {
  local at
  at=$(/usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$app_pid" --where "$1" "$2") ||
    fail "no $1 named «$2» in the main window"
  # shellcheck disable=SC2086 # "X Y"
  xdotool mousemove --window "$main" $at click 1
}

click_picker() { click_control "combo box" "Телефон"; }
click_number() { click_control "text" "№ телефона"; }
click_first_name() { click_control "text" "Имя"; }
click_add() { click_control "push button" "Добавить телефон"; }
click_exit() { click_control "push button" "Выход"; }

type_number() {
  click_number
  xdotool key Home
  xdotool type --delay 20 "$1"
}

type_first_name() {
  click_first_name
  xdotool type --delay 20 "$1"
}

program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
program_ended_or_boxed() { program_ended || box_shown; }

# Clicks the exit button and waits a moment for the program to end.
exit_clicked() {
  program_ended && return 0
  # Found again each time: the window's X id may have changed meanwhile.
  main=$(main_window)
  [ -n "$main" ] || return 1
  click_exit
  local until=$((SECONDS + 2))
  while [ "$SECONDS" -lt "$until" ]; do
    program_ended && return 0
    sleep 0.05
  done
  return 1
}

# Waits for the program to end with status $2 (0 when not given).
wait_for_exit() {
  step="$1"
  local expected=${2:-0} status=0
  wait_until program_ended
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq "$expected" ] || fail "the program exited with status $status"
}

# The caption of the message box on screen.
box_title() { xdotool getwindowname "$(box_window)" 2>/dev/null; }

# One record image: slots of capacity 15, 20, 20, 20, 50 around the mobile
# byte, with `filler` behind each value. ASCII values only.
slot() {
  local value=$1 capacity=$2 filler=$3
  printf "\\x$(printf %02x "${#value}")%s" "$value"
  head -c $((capacity - ${#value})) /dev/zero | tr '\0' "$filler"
}
# A 17-character phone is stored as the program stores a whole number: its
# first 15 characters in the phone slot, and its last two in the address
# slot's four spare bytes (an empty address here): the marker 0xB9, the two
# packed as d1 * 11 + d2 (a space as 10), and the 16-bit check, FNV-1a over
# the phone slot, the slot's place 0 and the packed byte, folded, low byte
# first.
spare_bytes() {
  python3 - "$1" <<'PY'
import sys
number = sys.argv[1]
phone = bytes([15]) + number[:15].encode()
value = lambda c: 10 if c == " " else int(c)
packed = value(number[15]) * 11 + value(number[16])
h = 2166136261
for b in phone + bytes([0, packed]):
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
check = (h ^ (h >> 16)) & 0xFFFF
sys.stdout.buffer.write(bytes([0xB9, packed, check & 0xFF, check >> 8]))
PY
}
record() {
  local phone=$1 mobile=$2 first=$3 filler=${4:-\\000}
  slot "${phone:0:15}" 15 "$filler"
  printf "\\x$(printf %02x "$mobile")"
  slot "$first" 20 "$filler"
  slot "" 20 "$filler"
  slot "" 20 "$filler"
  if [ "${#phone}" -eq 17 ]; then
    slot "" 46 "$filler"
    spare_bytes "$phone"
  else
    slot "" 50 "$filler"
  fi
}

expect_file() {
  step="check the data file"
  cmp "$1" "$work/myZelmo.dat" || {
    xxd "$work/myZelmo.dat" | head -20 >&2
    fail "myZelmo.dat differs from the expected bytes"
  }
}

add_entry() {
  local number=$1 first=$2
  step="fill in $number"
  type_number "$number"
  type_first_name "$first"
  step="press the add button"
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the notice"
}

scenario_first_start() {
  start_x
  start_program
  step="wait for the error box about the missing file"
  wait_until box_shown
  has_window "$main_title" && fail "the main window came before the error box"
  # A second start while the box waits hands over to this copy at once.
  second_copy_hands_over "$work"
  answer_box "dismiss the error box"
  wait_for_main_window
  add_entry 9123456789 Ivan
  step="press the exit button"
  click_exit
  wait_for_exit "wait for the program to end after the exit button"
  record "8-(912)-345-67-89" 0 Ivan >"$work/expected"
  expect_file "$work/expected"
}

scenario_browse_and_close_button() {
  {
    record "8-(912)-345-67-" 1 Anna '#'
    record "8-(495)-000-11-" 2 Boris '~'
    record "8-(812)-222-33-" 0 Clara 'z'
  } >"$work/expected"
  # Behind them, the beginning of an entry whose write was cut short.
  record "8-(111)-222-33-" 0 Dora >"$work/cut-short"
  { cat "$work/expected"; head -c 40 "$work/cut-short"; } >"$work/myZelmo.dat"
  rm "$work/cut-short"
  start_x
  start_program
  wait_for_main_window
  step="pick the second number by typing its beginning"
  click_picker
  xdotool type --delay 20 "8-(4"
  # Only a shown entry gets past the empty-number and empty-name checks to
  # the question, and then it is refused as stored.
  step="add the shown entry again"
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the refusal"
  step="close the window with its close button"
  wmctrl -i -c "$main"
  wait_for_exit "wait for the program to end after the close button"
  expect_file "$work/expected"
}

scenario_duplicate_refused() {
  record "8-(912)-345-67-" 0 Ivan >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  step="fill in a number that differs only in its last two digits"
  type_number 9123456700
  type_first_name Other
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the refusal"
  step="press Alt+F4"
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  wait_for_exit "wait for the program to end after Alt+F4"
  expect_file "$work/expected"
}

scenario_sigterm_saves() {
  : >"$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  add_entry 4950001122 Term
  step="send SIGTERM"
  kill -TERM "$app_pid"
  wait_for_exit "wait for the program to end after SIGTERM"
  record "8-(495)-000-11-22" 0 Term >"$work/expected"
  expect_file "$work/expected"
}

# Whether the data file holds the entries of `old` whole and in order, then
# some or all of the bytes of `new`.
old_then_some_new() {
  local old=$1 new=$2 actual="$work/myZelmo.dat"
  local size old_size new_size
  size=$(stat -c %s "$actual") old_size=$(stat -c %s "$old") new_size=$(stat -c %s "$new")
  [ "$size" -ge "$old_size" ] && [ "$size" -le $((old_size + new_size)) ] &&
    cmp -s -n "$size" <(cat "$old" "$new") "$actual"
}

# The real program is killed at varied moments after a log-out began its
# save: on the file it loaded, or on a file that changed under it. Either
# way no stored entry may be harmed.
scenario_killed_during_save() {
  # A large book: stored numbers, and random bytes in every other field.
  python3 -c 'import os, sys
out = sys.stdout.buffer
for i in range(100000):
    out.write(b"\x0f" + b"8-(%03d)-%03d-%02d-" % (i // 100000, i // 100 % 1000, i % 100) + os.urandom(115))' >"$work/old"
  record "8-(912)-345-67-89" 0 Ivan >"$work/new"
  start_x
  local way delay killed=0
  for way in append changed; do
    for delay in 0 0.005 0.05 0.3; do
      cp "$work/old" "$work/myZelmo.dat"
      start_program
      wait_for_main_window
      add_entry 9123456789 Ivan
      # Another program's change: the save must compare the file with the book.
      [ "$way" = changed ] && touch -d 2001-01-01 "$work/myZelmo.dat"
      step="$way: SIGTERM, then SIGKILL after ${delay}s"
      kill -TERM "$app_pid"
      sleep "$delay"
      kill -KILL "$app_pid" 2>/dev/null && killed=$((killed + 1))
      wait "$app_pid" 2>/dev/null || true
      app_pid=""
      old_then_some_new "$work/old" "$work/new" ||
        fail "the file lost or damaged stored entries ($(stat -c %s "$work/myZelmo.dat") bytes)"
      ! compgen -G "$work/myZelmo.dat?*" >/dev/null || fail "files beside the data file"
      echo "$way $delay: $(stat -c %s "$work/myZelmo.dat") bytes"
    done
  done
  echo "killed during or before $killed of 8 saves"
}

# Adds an entry and kills the program with SIGKILL while its notice is on
# the screen, as the out-of-memory killer or a power cut would end it.
add_entry_then_kill() {
  local number=$1 first=$2
  step="fill in $number"
  type_number "$number"
  type_first_name "$first"
  click_add
  answer_box "answer the question with Yes"
  step="wait for the notice, then SIGKILL"
  wait_until box_shown
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# Every entry whose notice the user saw is in the file, however the
# program ends: here by SIGKILL, with and without a file at the start.
scenario_killed_after_add() {
  record "8-(912)-345-67-" 0 Ivan >"$work/old"
  cp "$work/old" "$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  add_entry 4950001122 First
  add_entry_then_kill 8120002233 Second
  {
    cat "$work/old"
    record "8-(495)-000-11-22" 0 First
    record "8-(812)-000-22-33" 1 Second
  } >"$work/expected"
  expect_file "$work/expected"

  rm "$work/myZelmo.dat"
  start_program
  answer_box "dismiss the error box about the missing file"
  wait_for_main_window
  add_entry_then_kill 9123456789 Only
  record "8-(912)-345-67-89" 0 Only >"$work/expected"
  expect_file "$work/expected"
}

# Return answers the question Yes on every desktop, whichever order its
# platform theme lays the buttons out in (GNOME and XFCE put Cancel first).
scenario_return_answers_yes_on_every_desktop() {
  start_x
  local desktop
  for desktop in "" GNOME XFCE KDE; do
    : >"$work/myZelmo.dat"
    if [ -n "$desktop" ]; then program_env=("XDG_CURRENT_DESKTOP=$desktop"); else program_env=(-u XDG_CURRENT_DESKTOP); fi
    start_program
    wait_for_main_window
    echo "desktop: ${desktop:-none}"
    add_entry 4950001122 "Desk$desktop"
    click_exit
    wait_for_exit "${desktop:-no desktop}: wait for the program to end"
    record "8-(495)-000-11-22" 0 "Desk$desktop" >"$work/expected"
    expect_file "$work/expected"
  done
}

# The program gives its window an icon of its own (the built-in one when
# no icon theme has it), so task bars and Alt+Tab show it.
scenario_window_icon() {
  start_bare_x
  start_program
  answer_box "dismiss the error box about the missing file"
  wait_for_main_window
  step="read the window's icon"
  xprop -id "$main" _NET_WM_ICON >"$work/.icon" 2>&1 || true
  grep -q "^_NET_WM_ICON(CARDINAL) = " "$work/.icon" ||
    fail "no _NET_WM_ICON on the main window: $(head -c 200 "$work/.icon")"
  click_exit
  wait_for_exit "wait for the program to end"
}

# The window's picture under a style that `QT_STYLE_OVERRIDE` names, with
# the focus on the add button (no blinking text cursor).
window_picture() {
  local style=$1 shot=$2
  if [ -n "$style" ]; then program_env=("QT_STYLE_OVERRIDE=$style"); else program_env=(-u QT_STYLE_OVERRIDE); fi
  start_program
  wait_for_main_window
  step="${style:-default style}: focus the add button and take the window's picture"
  xdotool mousemove 0 0
  xdotool key --delay 30 Tab Tab Tab Tab Tab Tab Tab
  # The picture once the window is at rest: two in a row the same.
  local tries=0 next="${shot%.png}-next.png"
  import -window "$main" "$shot"
  until sleep 0.2 && import -window "$main" "$next" &&
    [ "$(compare -metric AE "$shot" "$next" null: 2>&1 || true)" = 0 ]; do
    mv "$next" "$shot"
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || fail "the window never came to rest"
  done
  rm -f "$next"
  kill -TERM "$app_pid"
  wait_for_exit "${style:-default style}: wait for the program to end"
}

# Another installed style, chosen by the desktop, must not change the
# fixed form: the window looks exactly as it does by default.
scenario_style_override_looks_the_same() {
  : >"$work/myZelmo.dat"
  start_x
  window_picture "" "$work/default.png"
  local style styles=(Windows)
  [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/styles/libadwaitaqt6style.so ] ||
    [ -n "$(find /usr/lib -path '*qt6/plugins/styles/*adwaita*' 2>/dev/null | head -1)" ] &&
    styles+=(Adwaita Adwaita-Dark)
  for style in "${styles[@]}"; do
    window_picture "$style" "$work/$style.png"
    step="compare the window under $style with the default"
    local differing
    differing=$(compare -metric AE "$work/default.png" "$work/$style.png" "$work/$style-diff.png" 2>&1 || true)
    if [ "$differing" != 0 ]; then
      mkdir -p "$artifacts"
      cp "$work/default.png" "$work/$style.png" "$work/$style-diff.png" "$artifacts/" 2>/dev/null || true
      fail "under $style the window differs from the default in $differing pixels"
    fi
    echo "$style: the same picture"
  done
}

# A file the user may only read is shown without a word; an add is refused
# before the question, and the exit has nothing to say.
scenario_read_only_file() {
  record "8-(912)-345-67-" 0 Ivan >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  chmod 0444 "$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  # A box of the start comes before the window does.
  box_shown && fail "a box came at the start for a file that is only read"
  type_number 4950001122
  type_first_name Ro
  click_add
  step="wait for the refusal"
  wait_until box_shown
  [ "$(box_title)" = "Внимание!" ] && fail "the question came before the refusal"
  answer_box "dismiss the refusal"
  # Another box after the refusal would come before the exit is taken.
  click_exit
  step="wait for the program to end, or another box"
  wait_until program_ended_or_boxed
  box_shown && fail "another box followed the refusal"
  wait_for_exit "wait for the program to end"
  expect_file "$work/expected"
  [ "$(stat -c %a "$work/myZelmo.dat")" = 444 ] || fail "the file's mode changed"
}

scenario_display_lost_saves() {
  record "8-(912)-345-67-" 0 Ivan >"$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  add_entry 4950001122 Lost
  step="end the X server under the program"
  kill -KILL "$wm_pid" "$xvfb_pid"
  wm_pid="" xvfb_pid=""
  step="wait for the program to end without its display"
  wait_until program_ended
  local status=0
  wait "$app_pid" || status=$?  # Qt ends it with a status of its own
  app_pid=""
  step="check what it said"
  [ "$status" -ne 0 ] || fail "the program ended with status 0 without its display"
  grep -q "X11 connection broke" "$work/.program.log" ||
    fail "the lost display was not said: $(cat "$work/.program.log")"
  ! grep -q "не записан" "$work/.program.log" ||
    fail "an entry was said not to be written: $(cat "$work/.program.log")"
  {
    record "8-(912)-345-67-" 0 Ivan
    record "8-(495)-000-11-22" 0 Lost
  } >"$work/expected"
  expect_file "$work/expected"
}

# Runs a second copy from `dir` and checks that it hands over at once:
# no window of its own, no output, status 0.
second_copy_hands_over() {
  local dir=$1
  step="start a second copy in $dir"
  local out="$work/.second.log"
  local deadline=$((SECONDS + step_timeout))
  (cd "$dir" && exec env LANG=C.UTF-8 "$program") >"$out" 2>&1 &
  local second=$!
  while kill -0 "$second" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { kill "$second"; fail "the second copy did not end"; }
    sleep 0.05
  done
  wait "$second" || fail "the second copy exited with status $?"
  [ ! -s "$out" ] || fail "the second copy wrote: $(cat "$out")"
}

# With the first copy frozen, a second start gives up on it within a few
# seconds: it says so on standard error and in a box, and ends without
# touching the data file.
scenario_frozen_first_copy() {
  record "8-(912)-345-67-" 0 Ivan >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  local first=$app_pid
  step="freeze the first copy"
  kill -STOP "$first"
  step="start a second copy"
  (cd "$work" && exec env LANG=C.UTF-8 "$program") >"$work/.second.log" 2>&1 &
  app_pid=$!
  local started=$SECONDS
  answer_box "dismiss the second copy's box"
  wait "$app_pid" && fail "the second copy ended with status 0"
  [ $((SECONDS - started)) -le 10 ] || fail "the second copy took $((SECONDS - started)) s"
  grep -q "не отвечает" "$work/.second.log" || fail "no message on standard error: $(cat "$work/.second.log")"
  head -n 1 "$work/.second.log" | grep -q "не отвечает" ||
    fail "something came before the refusal: $(head -n 1 "$work/.second.log")"
  expect_file "$work/expected"
  step="thaw the first copy and end it"
  kill -CONT "$first"
  app_pid=$first
  # Thawed, it first answers the knock that waited for it and comes to the
  # front; a click in that moment may be the window manager's.
  wait_until exit_clicked
  wait_for_exit "wait for the first copy to end"
  expect_file "$work/expected"
}

# A Wayland compositor beside the X server, as a Debian desktop session
# with XWayland has (weston's headless backend).
start_wayland() {
  step="start a Wayland compositor"
  export XDG_RUNTIME_DIR="$work/.runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  weston --backend=headless-backend.so --socket=wayland-e2e --idle-time=0 \
    >"$work/.weston.log" 2>&1 &
  wayland_pid=$!
  wait_until test -S "$XDG_RUNTIME_DIR/wayland-e2e"
  export WAYLAND_DISPLAY=wayland-e2e
}

# Both offered and no platform chosen: the window opens on X, where it can
# be the centred fixed dialog it is. Asked for native Wayland, the program
# runs there and ends normally, its entries kept.
scenario_wayland_beside_x() {
  record "8-(912)-345-67-" 0 Ivan >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  start_wayland
  # As in a desktop's Wayland session, where Qt would pick native Wayland.
  program_env=(-u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland)
  start_program
  wait_for_main_window
  click_exit
  wait_for_exit "no platform chosen: wait for the program to end"
  expect_file "$work/expected"

  # Under AddressSanitizer the Wayland plugin, unloaded at exit, leaves
  # leaks of its own and of libwayland that cannot be named for a
  # suppression; they are no part of this program.
  program_env=(QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client ASAN_OPTIONS=detect_leaks=0)
  start_program
  step="native Wayland: wait for the program's window on the compositor"
  wait_until grep -q "xdg_toplevel" "$work/.program.log"
  # Its first frame drawn there: by then a window it opened on X would be
  # mapped too.
  step="native Wayland: wait for the window's first frame on the compositor"
  wait_until grep -q "attach(wl_buffer" "$work/.program.log"
  windows | grep -q . && fail "a native Wayland start opened an X window"
  step="native Wayland: end it as a log-out does"
  kill -TERM "$app_pid"
  wait_for_exit "native Wayland: wait for the program to end"
  expect_file "$work/expected"
}

# Ctrl+F, a surname typed, Enter: the window shows that entry, so adding
# it again is refused as stored.
# With only a Russian keyboard layout, Ctrl and the key that bears F (and
# "А") open the search all the same.
scenario_find_with_russian_layout() {
  record "8-(912)-345-67-" 1 Anna >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  step="switch the keyboard to a Russian layout only"
  setxkbmap -layout ru
  start_program
  wait_for_main_window
  click_first_name
  step="press Ctrl and the key of F (А)"
  xdotool key --clearmodifiers ctrl+Cyrillic_a
  wait_until has_window "Поиск"
  xdotool key Escape
  wait_until window_count_is 1
  click_exit
  wait_for_exit "wait for the program to end"
  expect_file "$work/expected"
}

scenario_find_entry() {
  {
    record "8-(912)-345-67-" 1 Bob
    record "8-(495)-000-11-" 0 Boris
  } >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  # The dialog's count is read as a screen reader hears it: Return goes
  # once the search for the whole word has ended ("b" and "bo" find two).
  start_accessibility_bus
  start_program
  wait_for_main_window
  click_first_name
  step="open the search with Ctrl+F"
  xdotool key --clearmodifiers ctrl+f
  wait_until has_window "Поиск"
  step="type a name and wait for its one result"
  xdotool type --delay 30 "bor"
  /usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$app_pid" --wait-for "Поиск" "Найдено: 1" ||
    fail "see above"
  step="take the first result"
  xdotool key Return
  wait_until window_count_is 1
  step="add the shown entry again"
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the refusal of the stored number"
  click_exit
  wait_for_exit "wait for the program to end"
  expect_file "$work/expected"
}

# Import and export by the keyboard alone, through the menu (its Russian
# mnemonics, as a Russian layout types them) and Qt's own file dialogs; the
# data file and the export hold what they should, and Ctrl+Q ends the
# program through the save.
scenario_import_export_by_keyboard() {
  record "8-(912)-345-67-" 1 Anna >"$work/myZelmo.dat"
  mkdir -p "$work/in" "$work/out"
  printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Boris;;;\r\nTEL:+7 495 000 11 22\r\nEND:VCARD\r\n%s' \
    'BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Nobody;;;\r\nEND:VCARD\r\n' >"$work/in/cards.vcf"
  start_x
  start_program
  wait_for_main_window
  step="open «Справочник» → «Импорт…» (Alt+С, И)"
  open_menu Cyrillic_es
  press_letter Cyrillic_i
  wait_until has_window "Импорт контактов"
  step="type the file's path into the file dialog"
  xdotool type --delay 10 "$work/in/cards.vcf"
  xdotool key Return
  wait_until has_window "Импорт"
  step="close the import's result"
  close_with_escape "Импорт"
  step="open «Справочник» → «Экспорт…» (Alt+С, Э)"
  open_menu Cyrillic_es
  press_letter Cyrillic_e
  wait_until has_window "Экспорт записей"
  xdotool type --delay 10 "$work/out/all.csv"
  xdotool key Return
  wait_until has_window "Экспорт"
  close_with_escape "Экспорт"
  leave_with_ctrl_q
  {
    record "8-(912)-345-67-" 1 Anna
    record "8-(495)-000-11-22" 0 Boris
  } >"$work/expected"
  expect_file "$work/expected"
  step="check the export"
  grep -q '^8-(912)-345-67-,Да,Anna,' "$work/out/all.csv" &&
    grep -q '^8-(495)-000-11-22,Нет,Boris,' "$work/out/all.csv" ||
    fail "the export lacks an entry: $(cat "$work/out/all.csv")"
}

# «Позвонить» hands the shown number to the desktop's program for tel:
# links, one of the test's own registered as a user registers one.
scenario_dial_from_the_menu() {
  record "8-(912)-345-67-" 1 Anna >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  local xdg="$work/.xdg"
  mkdir -p "$xdg/data/applications" "$xdg/config" "$xdg/dirs"
  printf '#!/bin/sh\nprintf %%s "$1" >"%s"\n' "$work/.dialled" >"$xdg/dialer"
  chmod +x "$xdg/dialer"
  printf '[Desktop Entry]\nType=Application\nName=Dialer\nExec=%s %%u\nMimeType=x-scheme-handler/tel;\n' \
    "$xdg/dialer" >"$xdg/data/applications/dialer.desktop"
  printf '[Default Applications]\nx-scheme-handler/tel=dialer.desktop\n' >"$xdg/config/mimeapps.list"
  program_env+=(XDG_DATA_HOME="$xdg/data" XDG_CONFIG_HOME="$xdg/config" XDG_DATA_DIRS="$xdg/dirs"
                XDG_CONFIG_DIRS="$xdg/dirs" XDG_CURRENT_DESKTOP=)
  start_x
  start_program
  wait_for_main_window
  step="type a whole number"
  type_number 9001234567
  step="«Справочник» → «Позвонить» (Alt+С, П)"
  open_menu Cyrillic_es
  press_letter Cyrillic_pe
  wait_until test -s "$work/.dialled"
  [ "$(cat "$work/.dialled")" = "tel:+79001234567" ] || fail "dialled $(cat "$work/.dialled")"
  leave_with_ctrl_q
  expect_file "$work/expected"
}

clipboard_holds() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# The desktop's search opens the running window: a result activated shows
# its entry there, "search in the program" opens the search dialog with the
# terms, and KRunner's copy action puts the number on the clipboard.
scenario_desktop_search_opens_the_window() {
  {
    record "8-(912)-345-67-89" 1 Ivan
    record "8-(495)-000-11-" 0 Boris
  } >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  start_accessibility_bus
  export HOME="$work"
  start_program
  wait_for_main_window
  step="start the search service on the session bus"
  (cd / && exec "$program" --search-provider >"$work/.search.log" 2>&1) &
  silent_pid=$!
  wait_until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner localhost.phonebook.PhoneBook.SearchProvider
  local dest=(--session --dest localhost.phonebook.PhoneBook.SearchProvider)
  local shell_path=/localhost/phonebook/PhoneBook/SearchProvider
  step="activate a result"
  gdbus call "${dest[@]}" --object-path "$shell_path" \
    --method org.gnome.Shell.SearchProvider2.ActivateResult "8-(495)-000-11-" "['boris']" 0 >/dev/null
  /usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$app_pid" --wait-for "$main_title" "Boris" ||
    fail "the window does not show the activated entry"
  window_count_is 1 || fail "a second window came: $(windows)"
  step="search in the program"
  gdbus call "${dest[@]}" --object-path "$shell_path" \
    --method org.gnome.Shell.SearchProvider2.LaunchSearch "['iva']" 0 >/dev/null
  wait_until has_window "Поиск"
  /usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$app_pid" --wait-for "Поиск" "Найдено: 1" ||
    fail "the search dialog does not look for the terms"
  xdotool key Escape
  wait_until window_count_is 1
  step="KRunner's copy action"
  gdbus call "${dest[@]}" --object-path /krunner --method org.kde.krunner1.Run \
    "8-(912)-345-67-" copy >/dev/null
  wait_until clipboard_holds "+7 912 345-67-89"
  leave_with_ctrl_q
  expect_file "$work/expected"
}

# The search dialog at the sizes and scales desktops use: within the
# screen, its buttons in reach, and never over the picker.
scenario_find_fits_the_screen() {
  record "8-(912)-345-67-" 1 Anna >"$work/myZelmo.dat"
  local size scale
  for case in 1280x1024:1 1280x1024:1.5 1280x1024:2 800x600:1; do
    size=${case%%:*} scale=${case#*:}
    screen_size=$size
    start_x
    program_env=(QT_SCALE_FACTOR="$scale")
    start_program
    wait_for_main_window
    click_first_name
    step="$size at scale $scale: open the search"
    xdotool key --clearmodifiers ctrl+f
    wait_until has_window "Поиск"
    local dialog x y width height mx my
    dialog=$(windows | awk -F'\t' '$2 == "Поиск" { print $1; exit }')
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/d_/')"
    eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/m_/')"
    local screen_w=${size%x*} screen_h=${size#*x}
    [ "$d_X" -ge 0 ] && [ "$d_Y" -ge 0 ] && [ $((d_X + d_WIDTH)) -le "$screen_w" ] &&
      [ $((d_Y + d_HEIGHT)) -le "$screen_h" ] ||
      fail "$size at scale $scale: the dialog ${d_WIDTH}x${d_HEIGHT}+${d_X}+${d_Y} leaves the screen"
    # The picker: the top of the window's client area, down to below its
    # field (56 pixels at scale 1).
    local picker_bottom
    picker_bottom=$(python3 -c "print(int($m_Y + 56 * $scale))")
    if [ "$d_X" -lt $((m_X + m_WIDTH)) ] && [ $((d_X + d_WIDTH)) -gt "$m_X" ] &&
      [ "$d_Y" -lt "$picker_bottom" ] && [ $((d_Y + d_HEIGHT)) -gt "$m_Y" ]; then
      fail "$size at scale $scale: the dialog ${d_WIDTH}x${d_HEIGHT}+${d_X}+${d_Y} covers the picker (window ${m_WIDTH}x${m_HEIGHT}+${m_X}+${m_Y})"
    fi
    import -window root "$artifacts/find-$size-$scale.png" 2>/dev/null || true
    echo "$size at scale $scale: dialog ${d_WIDTH}x${d_HEIGHT}+${d_X}+${d_Y}, window ${m_WIDTH}x${m_HEIGHT}+${m_X}+${m_Y}"
    xdotool key Escape
    wait_until window_count_is 1
    # The buttons are elsewhere at another scale: ended as a log-out ends it.
    kill -TERM "$app_pid"
    wait_for_exit "wait for the program to end"
    kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wm_pid="" xvfb_pid="" app_pid=""
  done
}

active_window_is_main() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]; }

scenario_second_copy() {
  : >"$work/myZelmo.dat"
  mkdir "$work/elsewhere"
  ln -s ../myZelmo.dat "$work/elsewhere/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  step="put another window in front"
  xmessage -name other "another program" >/dev/null 2>&1 &
  local other_pid=$!
  wait_until xdotool search --name '^other$'
  xdotool windowactivate --sync "$(xdotool search --name '^other$' | head -1)" >/dev/null 2>&1 || true
  second_copy_hands_over "$work"
  step="the running copy's window comes to the front"
  wait_until active_window_is_main
  # The same file reached through a link in another folder is the same file.
  xdotool windowactivate --sync "$(xdotool search --name '^other$' | head -1)" >/dev/null 2>&1 || true
  second_copy_hands_over "$work/elsewhere"
  wait_until active_window_is_main
  kill "$other_pid"
  # One the running copy shows for a moment as it comes to the front (once
  # in a few runs under load, not yet named) is not a second window; one
  # that stays is.
  step="the running copy shows its window alone"
  local settled=$((SECONDS + 2))
  until window_count_is 1; do
    [ "$SECONDS" -lt "$settled" ] || fail "a second window appeared: $(windows)"
    sleep 0.05
  done
  add_entry 9123456789 First
  click_exit
  wait_for_exit "wait for the first copy to end"
  record "8-(912)-345-67-89" 0 First >"$work/expected"
  expect_file "$work/expected"

  step="a copy killed outright leaves no claim behind"
  start_program
  wait_for_main_window
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  start_program
  wait_for_main_window
  click_exit
  wait_for_exit "wait for the copy after the killed one to end"
  expect_file "$work/expected"
}

scenario_sigterm_failed_save_does_not_wait() {
  record "8-(912)-345-67-" 0 Ivan >"$work/expected"
  cp "$work/expected" "$work/myZelmo.dat"
  start_x
  start_program
  wait_for_main_window
  step="make the file read-only under the program"
  chmod 0444 "$work/myZelmo.dat"
  step="fill in 4950001122"
  type_number 4950001122
  type_first_name Term
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the error box: the entry is not on the disk, and no notice said it was"
  step="send SIGTERM"
  kill -TERM "$app_pid"
  wait_for_exit "wait for the program to end without asking anyone, with a failure" 1
  grep -q "только для чтения" "$work/.program.log" ||
    fail "the failed save was not reported on standard error"
  expect_file "$work/expected"
}

# A session bus with the accessibility bus on it, as a desktop session has;
# the program is told to speak to it without a screen reader running.
start_accessibility_bus() {
  step="start the session bus and the accessibility bus"
  local address_file="$work/.bus"
  dbus-daemon --session --nofork --print-address=3 3>"$address_file" >/dev/null 2>&1 &
  bus_pid=$!
  wait_until test -s "$address_file"
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$address_file")
  start_at_spi
}

# The accessibility bus on the session bus there is. Its socket is named
# by the display's number, which a scenario run beside this one may have
# had before: it lies in a runtime folder of this scenario's own.
# An X server started anew needs one anew: the last one served the last
# server.
start_at_spi() {
  export XDG_RUNTIME_DIR="$work/.runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  if [ -n "$at_spi_pid" ]; then
    kill "$at_spi_pid" 2>/dev/null || true
    wait "$at_spi_pid" 2>/dev/null || true
  fi
  # One the session bus starts itself, asked for it, serves this display too.
  dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  at_spi_pid=$!
  wait_until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1
}

scenario_screen_reader() {
  start_x
  start_accessibility_bus
  start_program
  step="read the program as a screen reader does"
  /usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$app_pid" || fail "see above"
  wait_for_main_window
  click_exit
  wait_for_exit "wait for the program to end"
  record "8-(912)-345-67-89" 0 Ivan >"$work/expected"
  expect_file "$work/expected"
}

source "$(dirname "$0")/../sync/ports.sh"

# A Radicale with Olga's card on it, synced once from the command line in
# the work folder, which remembers it: sets `book`, the address book's
# address, and a private HOME with alice's ~/.netrc.
synced_with_radicale() {
  source "$(dirname "$0")/../sync/radicale_server.sh"
  mkdir "$work/.server"
  step="start Radicale"
  start_radicale "$work/.server"
  book="http://127.0.0.1:$radicale_port/alice/book/"
  make_book "$book" || fail "no address book made"
  export HOME="$work/.home" XDG_CONFIG_HOME="$work/.home/.config"
  mkdir -p "$HOME"
  printf 'machine 127.0.0.1 login alice password secret\n' >"$HOME/.netrc"
  chmod 600 "$HOME/.netrc"
  step="sync once from the command line, which remembers the address book"
  put_card "${book}olga.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:olga\r\nFN:Olga Petrova\r\nN:Petrova;Olga;;;\r\nTEL;TYPE=CELL:+7 921 000-11-22\r\nEND:VCARD\r\n' ||
    fail "no card put"
  (cd "$work" && "$program" --sync "$book" >/dev/null) || fail "the first sync failed"
}

# The window syncs in the background with the address book remembered for
# its data file: once shown, it takes the card another client put there;
# an add reaches the server within seconds; a --sync from the command line
# goes through it; the exit does not wait for a server that has stopped
# answering.
# The window's own timer, shortened by the program's setting for it: cards
# put on the server come in with nobody touching the window, once and
# again.
scenario_timer_syncs() {
  synced_with_radicale
  start_x
  program_env+=(PHONEBOOK_SYNC_EVERY=1)
  start_program
  wait_for_main_window
  local round digit=1 card
  for round in One Two; do
    step="a card put on the server comes in by the timer: $round"
    card=$(printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:timer-%s\r\nFN:%s Timer\r\nN:Timer;%s;;;\r\nTEL:+7 914 000-0%s-22\r\nEND:VCARD\r\n' \
      "$round" "$round" "$round" "$digit")
    digit=$((digit + 1))
    put_card "${book}timer-$round.vcf" "$card" || fail "no card put"
    wait_until grep -q "$round" "$work/myZelmo.dat"
  done
  step="close the window"
  click_exit
  wait_for_exit "wait for the program to end"
}

# «Синхронизация» → «Синхронизировать сейчас» syncs at once and tells how
# it went; the menu's last line then tells the same sync.
scenario_sync_now_from_the_menu() {
  synced_with_radicale
  start_x
  start_program
  wait_for_main_window
  wait_until grep -q Olga "$work/myZelmo.dat"
  put_card "${book}menu.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:menu\r\nFN:Menu Card\r\nN:Card;Menu;;;\r\nTEL:+7 914 000-77-22\r\nEND:VCARD\r\n' ||
    fail "no card put"
  step="«Синхронизация» → «Синхронизировать сейчас» (Alt+И, С)"
  open_menu Cyrillic_i
  press_letter Cyrillic_es
  wait_until has_window "Синхронизация"
  grep -q Menu "$work/myZelmo.dat" || fail "the card was not taken by the sync asked for"
  close_with_escape "Синхронизация"
  leave_with_ctrl_q
}

scenario_background_sync() {
  synced_with_radicale
  local cards="$work/.server/storage/collection-root/alice/book"
  step="put a card from another client"
  put_card "${book}petr.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:petr\r\nFN:Petr Sidorov\r\nN:Sidorov;Petr;;;\r\nTEL:+7 812 222-33-44\r\nEND:VCARD\r\n' ||
    fail "no second card put"

  start_x
  start_program
  wait_for_main_window
  step="wait for the other client's card to reach the data file"
  wait_until grep -q "Sidorov" "$work/myZelmo.dat"
  add_entry 9161112233 Ivan
  step="wait for the add to reach the server"
  wait_until grep -rqs "^TEL.*:+7 916 111-22-33" "$cards"
  step="sync from the command line while the window is open"
  put_card "${book}vera.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:vera\r\nFN:Vera Orlova\r\nN:Orlova;Vera;;;\r\nTEL:+7 913 555-66-77\r\nEND:VCARD\r\n' ||
    fail "no third card put"
  local out status=0
  out=$(cd "$work" && "$program" --sync 2>&1 </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "--sync with the window open: status $status: $out"
  echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 0." ||
    fail "--sync with the window open: $out"
  grep -q "Orlova" "$work/myZelmo.dat" || fail "the window did not take the card"

  # A server gone: the sync after an add fails on standard error, with no
  # box to answer.
  step="add with the server gone"
  local gone_port
  gone_port=$(free_port)
  sed -i "s|^url=.*|url=http://127.0.0.1:$gone_port/alice/book/|" "$XDG_CONFIG_HOME/phonebook/sync.ini"
  add_entry 9165554433 Boris
  step="wait for the failed sync on standard error"
  wait_until grep -q "Синхронизация не удалась" "$work/.program.log"
  box_shown && fail "a failed sync showed a box"
  # What the window's own sync did is there to look at without a terminal's log.
  (cd "$work" && "$program" --sync --status) | grep -q "— не удалась: .*не отвечает" ||
    fail "the window's failed sync is not in the status: $(cd "$work" && "$program" --sync --status)"

  # A server that takes connections and never answers: the window's sync
  # hangs on it, the window goes on, and the exit still comes at once.
  step="start a server that never answers"
  local silent_port
  silent_port=$(free_port)
  python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16)
kept = []
while True: kept.append(s.accept())' "$silent_port" &
  silent_pid=$!
  wait_for_port "$silent_port" "$silent_pid"
  sed -i "s|^url=.*|url=http://127.0.0.1:$silent_port/alice/book/|" "$XDG_CONFIG_HOME/phonebook/sync.ini"
  add_entry 9162223344 Anna
  # The window answers while its sync waits: only an entry the picker
  # shows gets past the empty-number check to the question, and then it is
  # refused as stored.
  step="pick the received card in the picker"
  click_picker
  xdotool type --delay 20 "8-(8"
  step="add the shown entry again"
  click_add
  answer_box "answer the question with Yes"
  answer_box "dismiss the refusal"
  step="press the exit button while the sync waits for the server"
  local before=$SECONDS
  click_exit
  wait_for_exit "wait for the program to end"
  [ $((SECONDS - before)) -le 5 ] || fail "the exit waited $((SECONDS - before)) s for the server"
  grep -q "Anna" "$work/myZelmo.dat" || fail "the last add is not in the data file"
  [ "$(grep -ao "Sidorov" "$work/myZelmo.dat" | wc -l)" -eq 1 ] || fail "the received entry is not there once"
}

# A --sync from the command line while the window's start-up box waits for
# the user: it waits for the window, which then syncs for it, instead of
# being dropped.
scenario_sync_waits_for_the_start_box() {
  synced_with_radicale
  # A first start on this machine's book: no data file, so the start-up
  # box comes, and the sync takes the card again.
  rm "$work/myZelmo.dat"

  start_x
  start_program
  step="wait for the error box about the missing file"
  wait_until box_shown
  step="sync from the command line while the box waits"
  (cd "$work" && "$program" --sync >"$work/.sync.out" 2>&1 </dev/null; echo $? >"$work/.sync.status") &
  local sync_pid=$!
  # It has asked the window once it waits in recv for the window's reply.
  wait_until waits_for_reply "$sync_pid"
  [ -e "$work/.sync.status" ] && fail "the sync ended while the box was up: $(cat "$work/.sync.out")"
  answer_box "dismiss the error box"
  wait_for_main_window
  step="wait for the sync to end"
  wait_until test -e "$work/.sync.status"
  [ "$(cat "$work/.sync.status")" -eq 0 ] || fail "the relayed sync failed: $(cat "$work/.sync.out")"
  grep -q "Получено записей:" "$work/.sync.out" || fail "the relayed sync said: $(cat "$work/.sync.out")"
  wait_until grep -q "Petrova" "$work/myZelmo.dat"
  step="press the exit button"
  click_exit
  wait_for_exit "wait for the program to end after the exit button"
}

# A session bus of the scenario's own that starts nothing by itself, with a
# notification server on it that writes what it is sent to
# $work/.notifications, a line each.
start_notification_server() {
  step="start the session bus and the notification server"
  cat >"$work/.bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local address_file="$work/.bus"
  dbus-daemon --config-file="$work/.bus.conf" --nofork --print-address=3 3>"$address_file" >/dev/null 2>&1 &
  bus_pid=$!
  wait_until test -s "$address_file"
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$address_file")
  start_at_spi
  /usr/bin/python3 "$(dirname "$0")/../support/notification_server.py" >"$work/.notifications" &
  notifier_pid=$!
  wait_until grep -qsx ready "$work/.notifications"
}

notifications() { grep -c '^{' "$work/.notifications" || true; }
last_notification() { grep '^{' "$work/.notifications" | tail -1; }
expect_notifications() {
  [ "$(notifications)" -eq "$1" ] ||
    fail "$(notifications) notifications, not $1: $(cat "$work/.notifications")"
}

# When the last sync ended, and how, as the data file's settings keep it.
sync_setting() { grep "^$1=" "$XDG_CONFIG_HOME/phonebook/sync.ini" | cut -d= -f2-; }
sync_ended_since() { [ "$(sync_setting last_time)" != "$1" ]; }
# Adds the entry and waits for the sync that follows it to end with
# status $3.
add_and_sync() {
  local since
  since=$(sync_setting last_time)
  add_entry "$1" "$2"
  step="wait for the sync after adding $1"
  wait_until sync_ended_since "$since"
  [ "$(sync_setting last_status)" -eq "$3" ] ||
    fail "the sync ended with $(sync_setting last_status), not $3"
}
stop_radicale() {
  kill "$radicale_pid"
  wait "$radicale_pid" 2>/dev/null || true
}
# Starts Radicale again, on another port, with alice's password PASSWORD
# (else "secret"), and points the remembered address book at it.
restart_radicale() {
  start_radicale "$work/.server"
  [ -z "${1:-}" ] || printf 'alice:%s\n' "$1" >"$work/.server/users"
  sed -i "s|^url=.*|url=http://127.0.0.1:$radicale_port/alice/book/|" "$XDG_CONFIG_HOME/phonebook/sync.ini"
}

# A failed sync of the window's own, with no terminal to read: one that
# needs the user is told once to the desktop's notification server, and
# again only once it changed or a sync succeeded between; a server out of
# reach only once it has stayed so for a day. With no notification server,
# a box the window goes on beside.
scenario_sync_failure_told() {
  synced_with_radicale
  start_notification_server
  start_x
  local since
  since=$(sync_setting last_time)
  start_program
  wait_for_main_window
  step="wait for the sync at the start"
  wait_until sync_ended_since "$since"
  expect_notifications 0

  step="stop the server"
  stop_radicale
  add_and_sync 9161112233 Ivan 69
  expect_notifications 0
  box_shown && fail "a short outage showed a box"

  step="start the server again, with the password changed on it"
  restart_radicale changed
  add_and_sync 9162223344 Anna 77
  expect_notifications 1
  last_notification | grep -q '"summary": "Синхронизация с адресной книгой не удалась"' ||
    fail "the notification: $(last_notification)"
  last_notification | grep -q '"body": "[^"]*127.0.0.1:'"$radicale_port" ||
    fail "the notification does not name the server: $(last_notification)"
  add_and_sync 9163334455 Boris 77
  expect_notifications 1

  step="stop the server for good"
  stop_radicale
  add_and_sync 9164445566 Vera 69
  expect_notifications 1
  # A day later, as the settings keep it: the outage is told, with its start.
  sed -i "s|^failing_since=.*|failing_since=$(date -u -d '2 days ago' +%Y-%m-%dT%H:%M:%S.000Z)|" \
    "$XDG_CONFIG_HOME/phonebook/sync.ini"
  add_and_sync 9165556677 Petr 69
  expect_notifications 2
  last_notification | grep -q '"body": "С [0-9.]* [0-9:]* синхронизации не удаются' ||
    fail "the outage's notification: $(last_notification)"

  step="start the server again, the password as before"
  restart_radicale
  add_and_sync 9166667788 Olga 0
  expect_notifications 2
  printf 'alice:changed\n' >"$work/.server/users"
  add_and_sync 9167778899 Oleg 77
  expect_notifications 3

  # No notification server: a box, and the window goes on beside it.
  step="stop the notification server"
  kill "$notifier_pid"
  wait "$notifier_pid" 2>/dev/null || true
  sed -i "s|^url=.*|url=http://phonebook.invalid/alice/book/|" "$XDG_CONFIG_HOME/phonebook/sync.ini"
  add_entry 9168889900 Gleb
  step="wait for the box of the refused address"
  wait_until box_shown
  [ "$(box_title)" = phonebook ] || fail "the box is titled $(box_title)"
  step="the box leaves the keyboard to the window"
  main=$(main_window)
  [ "$(xdotool getactivewindow)" = "$main" ] ||
    fail "the box took the keyboard: the active window is $(xdotool getactivewindow), not $main"
  step="the box is beside the window, not over it"
  local box_y main_y main_height
  box_y=$(xdotool getwindowgeometry --shell "$(box_window)" | sed -n 's/^Y=//p')
  eval "$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^Y=/main_y=/p; s/^HEIGHT=/main_height=/p')"
  [ "$box_y" -ge $((main_y + main_height)) ] || fail "the box at y $box_y covers the window (y $main_y, $main_height high)"
  # A box that held the window would leave this click unanswered.
  step="press the exit button beside the box"
  click_exit
  wait_for_exit "wait for the program to end"
  grep -q "Gleb" "$work/myZelmo.dat" || fail "the last entry is not in the data file"
}

# Whether the program started by the subshell `pid` is blocked receiving
# (recvfrom is system call 45 on x86-64, 212 on arm64).
waits_for_reply() {
  local pid call
  pid=$(pgrep -P "$1" -x phonebook) || return 1
  read -r call _ <"/proc/$pid/syscall" 2>/dev/null || return 1
  [ "$call" = 45 ] || [ "$call" = 212 ]
}

"scenario_$scenario"
echo "scenario $scenario passed"
