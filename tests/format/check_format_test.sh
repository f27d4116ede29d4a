#!/usr/bin/env bash
# The formatting check itself: a tree with a file clang-format would change
# fails it, the file and the command that fixes it named, the formatted
# file beside it not; once fixed, the tree passes.
#
#   check_format_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
check="$source_dir/tests/format/check_format.sh"
work=$(mktemp -d /tmp/phonebook-format.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cd "$work"
cp "$source_dir/.clang-format" .
git init -q .
printf 'int  Sum( int a,int b ){return a+b;}\n' >bad.cpp
clang-format bad.cpp >good.cpp
git add .

status=0
out=$("$check" "$work" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "a mis-formatted file passed: $out"
grep -q "^not as clang-format has them: bad.cpp$" <<<"$out" || fail "the file is not named alone: $out"
grep -q "^fix: clang-format -i bad.cpp$" <<<"$out" || fail "no command to fix it: $out"

clang-format -i bad.cpp
out=$("$check" "$work" 2>&1) || fail "the fixed tree failed: $out"
grep -q "2 files as clang-format has them" <<<"$out" || fail "the fixed tree: $out"
echo "check_format_test: a mis-formatted file fails the check, named with its fix"
