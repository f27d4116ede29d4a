#!/usr/bin/env bash
# Checks that a built program carries Debian's hardening, read off the ELF
# file as hardening-check reads it: a position-independent executable, full
# RELRO with immediate binding, the stack protector and fortified functions.
#
#   check_hardening.sh PROGRAM
set -euo pipefail

program=$1
fail() { echo "check_hardening: $program: $*" >&2; exit 1; }

header=$(readelf --file-header --wide "$program")
dynamic=$(readelf --dynamic --wide "$program")
segments=$(readelf --program-headers --wide "$program")
symbols=$(readelf --dyn-syms --wide "$program")

grep -q 'Type: *DYN' <<<"$header" || fail "not position-independent"
grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "not marked as a position-independent executable"
grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "no immediate binding"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -Eq '__[a-z_]+_chk(@|$| )' <<<"$symbols" || fail "no fortified functions"
echo "check_hardening: $program is hardened"
