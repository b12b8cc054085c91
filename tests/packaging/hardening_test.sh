#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the built program as an ELF file and checks that the hardening the
# build asks for is really in it.
#   hardening_test.sh PROGRAM OBJECT CONFIG PROCESSOR COMPILER_ID
# OBJECT is the program's own object file. Exit 0: passed; 1: failed, with
# the reason; 77: skipped, with the reason.
set -euo pipefail

program=$1 object=$2 config=$3 processor=$4 compiler=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v readelf >/dev/null || { echo "SKIP: readelf (package binutils) is not installed"; exit 77; }

header=$(readelf -hW "$program")
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
imports=$(readelf --dyn-syms -W "$program")

grep -qE 'Type: +DYN ' <<<"$header" || fail "not a position-independent executable:"$'\n'"$header"
grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" || fail "no PIE in FLAGS_1"
grep -qE '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" || fail "not bound now (-z now)"
grep -qE '^ +GNU_RELRO ' <<<"$segments" || fail "no GNU_RELRO segment (-z relro)"
stack=$(grep -E '^ +GNU_STACK ' <<<"$segments") || fail "no GNU_STACK segment"
[[ $stack =~ \ RW\ + ]] || fail "the stack is executable: $stack"

# The fortified printf comes with _FORTIFY_SOURCE, which is only set where
# the build is optimised. glibc (2.36 here) fortifies printf in C++ only
# through GCC's __builtin_va_arg_pack, which clang lacks. Where it cannot be
# seen, the rest is checked and the test is skipped, saying so.
unchecked=
if [[ ! $config =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
    unchecked="a $config build is not optimised, so it is not fortified"
elif [[ $compiler != GNU ]]; then
    unchecked="glibc does not fortify printf for C++ built with $compiler"
else
    grep -qE ' __printf_chk(@|$)' <<<"$imports" || fail "printf is not the fortified __printf_chk"
fi

# Debian 12's start files (Scrt1.o, crti.o, crtn.o) carry no IBT or SHSTK
# property, and the linker keeps a property only where every input has it,
# so the program cannot show them: the program's own object must.
found="PIE, BIND_NOW, GNU_RELRO, a non-executable stack"
[[ -n $unchecked ]] || found+=", the fortified printf"
if [[ $processor =~ ^(x86_64|AMD64|amd64)$ ]]; then
    found+=", IBT and SHSTK in the object"
    notes=$(readelf -nW "$object")
    grep -qE 'x86 feature: .*IBT' <<<"$notes" || fail "the object lacks IBT (-fcf-protection=full)"
    grep -qE 'x86 feature: .*SHSTK' <<<"$notes" || fail "the object lacks SHSTK (-fcf-protection=full)"
fi
echo "hardened: $found"
[[ -z $unchecked ]] || { echo "SKIP: the fortified printf is not checked: $unchecked"; exit 77; }
