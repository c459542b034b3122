#!/bin/sh
# The executable exports only what the shared libraries it links refer to: none of its own
# functions. Exporting all of them (the linker's --export-dynamic) keeps megabytes of symbol
# tables resident in every running instance.
set -eu
binary="$1"
symbols=$(nm -DC --defined-only "$binary")
[ -n "$symbols" ] || { echo "nm listed no dynamic symbols of $binary"; exit 2; }
own=$(printf '%s\n' "$symbols" | grep -c 'sayo::' || true)
if [ "$own" -ne 0 ]; then
    echo "$binary exports $own of its own symbols, e.g.:"
    printf '%s\n' "$symbols" | grep 'sayo::' | head -5
    exit 1
fi
echo "$binary exports none of its own symbols"
