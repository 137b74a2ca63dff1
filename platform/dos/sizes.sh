#!/bin/sh
# Prints the two segment sizes and the file size of a linked dos executable and
# fails when either segment is over its limit: code 64 KB, data + bss + heap +
# stack FFF0h.
# usage: sizes.sh [-q] program.elf NAME.EXE   (-q: the sizes only on failure)
quiet=0
[ "$1" = -q ] && { quiet=1; shift; }
elf=$1 name=$2
sym() { v=$(nm "$elf" | awk -v s="$1" '$3 == s { print $1 }'); [ -n "$v" ] && echo $((0x$v)); }
code=$(sym __code_size) data=$(sym __data_size) bss_start=$(sym __bss_start)
bss_end=$(sym __bss_end) heap_start=$(sym __heap_start) heap_end=$(sym __heap_end)
top=$(sym __stack_top)
[ -n "$code" ] && [ -n "$top" ] || { echo "$name: size symbols missing from $elf"; exit 1; }
sizes="$name: code $code bytes (limit 65536); data+stack $top bytes (limit 65520):\
 data $data, bss $((bss_end - bss_start)), heap $((heap_end - heap_start)), stack $((top - heap_end));\
 file $((32 + code + data)) bytes"
status=0
[ "$code" -gt 65536 ] || [ "$top" -gt 65520 ] && quiet=0
[ $quiet = 1 ] || echo "$sizes"
if [ "$code" -gt 65536 ]; then
    echo "$name: the code segment is $code bytes, over the 64 KB limit; see the .map file"
    status=1
fi
if [ "$top" -gt 65520 ]; then
    echo "$name: data, bss, heap and stack are $top bytes, over the limit of 65520; see the .map file"
    status=1
fi
exit $status
