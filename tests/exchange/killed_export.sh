#!/usr/bin/env bash
# An export killed at each of its system calls from the moment it first
# touches its folder (strace's fault injection): the earlier export or the
# whole new one is in place, and after the next export nothing else is
# left in the folder. And an export's own order of steps: the new file
# flushed, renamed into place, its folder flushed, and only then the
# outcome printed.
#
#   killed_export.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
# LeakSanitizer cannot work under a tracer.
export ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d /tmp/phonebook-killed-export.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
cd "$work"

for i in $(seq 10 39); do
  printf 'BEGIN:VCARD\r\nN:Petrov;Ivan%s;;;\r\nTEL:+7 912 3%s-67-89\r\nEND:VCARD\r\n' "$i" "$i"
done >cards.vcf
"$program" --import cards.vcf >/dev/null 2>&1
mkdir out
# The program killed at the Nth call CALL (the shell's word of the kill
# goes where its standard error does).
killed_at() {
  local call=$1 n=$2
  shift 2
  strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
    "$program" "$@" >/dev/null || true
}
calls=openat,write,fdatasync,fsync,linkat,rename,renameat,renameat2,close

for format in vcf csv; do
  target=out/all.$format
  "$program" --export "$target" >/dev/null
  cp "$target" new
  printf 'the earlier export\n' >old

  # The export's own order, as the system saw it.
  strace -f -qq -y -e trace=$calls -o trace "$program" --export "$target" >/dev/null
  line_of() { grep -n "$1" trace | cut -d: -f1 | tail -1 || true; }
  flushed=$(line_of 'fdatasync(.*/out/')
  renamed=$(line_of "rename(\".*\", \"$target\")")
  folder_flushed=$(line_of "fsync([0-9]*<$work/out>)")
  told=$(line_of '^[0-9]* *write(1<')
  [ -n "$flushed" ] && [ -n "$renamed" ] && [ -n "$folder_flushed" ] && [ -n "$told" ] ||
    fail "$format: a step is missing: flush '$flushed', rename '$renamed', folder '$folder_flushed', told '$told'"
  [ "$flushed" -lt "$renamed" ] && [ "$renamed" -lt "$folder_flushed" ] &&
    [ "$folder_flushed" -lt "$told" ] ||
    fail "$format: steps out of order: flush $flushed, rename $renamed, folder $folder_flushed, told $told"

  # Every call of the main thread from the first that touches the folder,
  # numbered as strace numbers them for its injection: per system call.
  pid=$(head -1 trace | cut -d' ' -f1)
  mapfile -t sweep < <(awk -v pid="$pid" '
    $1 != pid { next }
    { name = $2; sub(/\(.*/, "", name); n[name]++ }
    /\/out[>\/"]|"out"/ { touched = 1 }
    touched { print name, n[name] }' trace)
  [ "${#sweep[@]}" -ge 6 ] || fail "$format: only ${#sweep[@]} calls to kill at"

  for step in "${sweep[@]}"; do
    read -r call n <<<"$step"
    cp old "$target"
    killed_at "$call" "$n" --export "$target" 2>/dev/null
    cmp -s "$target" old || cmp -s "$target" new ||
      fail "$format, killed at $call #$n: all.$format is neither the old nor the new export"
    "$program" --export "$target" >/dev/null || fail "$format: the export after the kill at $call #$n failed"
    cmp -s "$target" new || fail "$format: the export after the kill at $call #$n is not whole"
    left=$(ls -A out | grep -v "^all\.\(vcf\|csv\)$" || true)
    [ -z "$left" ] || fail "$format, killed at $call #$n: left beside it: $left"
  done
  echo "$format: killed at ${#sweep[@]} calls, nothing lost or left"
done
