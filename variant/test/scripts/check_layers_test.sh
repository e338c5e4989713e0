#!/usr/bin/env bash
# check-layers accepts downward includes and fails on a planted upward one.
set -u
script="$1"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/readdata/io" "$tmp/src/readdata/reads" "$tmp/src/base"
printf '#include "readdata/io/IOHandle.h"\n#include "base/Assert.h"\n' > "$tmp/src/readdata/reads/Read.h"
: > "$tmp/src/readdata/io/IOHandle.h"
: > "$tmp/src/base/Assert.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "a downward include was refused"; exit 1; fi
printf '#include "readdata/reads/Read.h"\n' >> "$tmp/src/readdata/io/IOHandle.h"
out=$("$script" "$tmp/src")
if [ $? -ne 1 ]; then echo "a planted upward include passed"; exit 1; fi
case "$out" in *"readdata/io/IOHandle.h:1:"*) ;; *) echo "the report does not name the line: $out"; exit 1;; esac
printf '#include "readdata/io/IOHandle.h"\n' > "$tmp/src/base/Assert.h"
if "$script" "$tmp/src" >/dev/null; then echo "base including readdata passed"; exit 1; fi
exit 0
