#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads a built program as an ELF file, and the object files it is linked
# from, and checks that the hardening the build asks for is really in them.
#   hardening_test.sh PROGRAM CONFIG PROCESSOR COMPILER_ID OBJECT...
# The OBJECTs are the program's own object files and those of the libraries
# of this project it links. Exit 0: passed; 1: failed, with the reason; 77:
# skipped, with the reason.
set -euo pipefail

program=$1 config=$2 processor=$3 compiler=$4
shift 4
objects=("$@")
fail() { echo "FAIL: $program: $*" >&2; exit 1; }
command -v readelf >/dev/null || { echo "SKIP: readelf (package binutils) is not installed"; exit 77; }
((${#objects[@]} > 0)) || fail "no object files given"

header=$(readelf -hW "$program")
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

grep -qE 'Type: +DYN ' <<<"$header" || fail "not a position-independent executable:"$'\n'"$header"
grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" || fail "no PIE in FLAGS_1"
grep -qE '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" || fail "not bound now (-z now)"
grep -qE '^ +GNU_RELRO ' <<<"$segments" || fail "no GNU_RELRO segment (-z relro)"
stack=$(grep -E '^ +GNU_STACK ' <<<"$segments") || fail "no GNU_STACK segment"
[[ $stack =~ \ RW\ + ]] || fail "the stack is executable: $stack"

# _FORTIFY_SOURCE is only set where the build is optimised. At level 2 and
# up every call of the printf family is fortified, whatever is known of its
# buffer, so a plain one imported means an object built without it. glibc
# (2.36 here) fortifies printf in C++ only through GCC's
# __builtin_va_arg_pack, which clang lacks.
unchecked=()
found="PIE, BIND_NOW, GNU_RELRO, a non-executable stack"
if [[ ! $config =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
    unchecked+=("a $config build is not optimised, so it is not fortified")
elif [[ $compiler != GNU ]]; then
    unchecked+=("glibc does not fortify printf for C++ built with $compiler")
else
    plain=$(grep -xE '(v?(s|sn|f|d)?printf)' <<<"$imports" || true)
    [[ -z $plain ]] || fail "imports the printf family unfortified: "$plain
    grep -qxE '__v?(s|sn|f|d)?printf_chk' <<<"$imports" || fail "imports no fortified printf (__*printf_chk)"
    found+=", only the fortified printf"
fi

# GCC records the options an object was compiled with in its debug
# information; clang does not, unless asked. Debian 12's start files
# (Scrt1.o, crti.o, crtn.o) carry no IBT or SHSTK property, and the linker
# keeps a property only where every input has it, so the program cannot show
# them: each object must.
producers=0
for object in "${objects[@]}"; do
    name=${object##*/}
    if [[ $processor =~ ^(x86_64|AMD64|amd64)$ ]]; then
        notes=$(readelf -nW "$object")
        grep -qE 'x86 feature: .*IBT' <<<"$notes" || fail "$name lacks IBT (-fcf-protection=full)"
        grep -qE 'x86 feature: .*SHSTK' <<<"$notes" || fail "$name lacks SHSTK (-fcf-protection=full)"
    fi
    producer=$(readelf --debug-dump=info "$object" 2>/dev/null | grep -m1 -E 'DW_AT_producer' || true)
    if [[ $producer == *GNU* && $producer == *" -O"* ]]; then
        producers=$((producers + 1))
        for flag in -fstack-protector-strong -fstack-clash-protection; do
            [[ $producer == *" $flag"* ]] || fail "$name was compiled without $flag: $producer"
        done
    fi
done
[[ ! $processor =~ ^(x86_64|AMD64|amd64)$ ]] || found+=", IBT and SHSTK in each of ${#objects[@]} objects"
if ((producers == ${#objects[@]})); then
    found+=", -fstack-protector-strong and -fstack-clash-protection in each"
else
    unchecked+=("the stack protections are seen only in GCC's debug information, which $((${#objects[@]} - producers)) of the ${#objects[@]} objects lack")
fi
echo "hardened: $found"
if ((${#unchecked[@]} > 0)); then
    printf 'SKIP: not checked: %s\n' "${unchecked[@]}"
    exit 77
fi
