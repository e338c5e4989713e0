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
: > "$tmp/src/base/Assert.h"
: > "$tmp/src/readdata/io/IOHandle.h"

# algo areas: a higher area may include a lower one, never the reverse, in
# every include form; a folder without a place in the order is reported.
mkdir -p "$tmp/src/algo/umi" "$tmp/src/algo/dedup"
: > "$tmp/src/algo/Algo.h"
printf '#include "algo/umi/Umi.h"\n#include "algo/Algo.h"\n' > "$tmp/src/algo/dedup/Dedup.h"
: > "$tmp/src/algo/umi/Umi.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "dedup including umi was refused"; exit 1; fi
for form in '"algo/dedup/Dedup.h"' '<algo/dedup/Dedup.h>' '"../dedup/Dedup.h"' '"../../algo/dedup/Dedup.h"'; do
    printf '#include %s\n' "$form" > "$tmp/src/algo/umi/Umi.h"
    out=$("$script" "$tmp/src")
    if [ $? -ne 1 ]; then echo "umi including dedup as $form passed"; exit 1; fi
    case "$out" in *"algo/umi/Umi.h:1:"*) ;; *) echo "the report does not name the line: $out"; exit 1;; esac
done
: > "$tmp/src/algo/umi/Umi.h"
printf '#include "algo/umi/Umi.h"\n' > "$tmp/src/algo/Algo.h"
if "$script" "$tmp/src" >/dev/null; then echo "the stage framework including an area passed"; exit 1; fi
: > "$tmp/src/algo/Algo.h"
mkdir -p "$tmp/src/algo/newarea"
: > "$tmp/src/algo/newarea/New.h"
out=$("$script" "$tmp/src")
case "$out" in *"algo/newarea"*"no place"*) ;; *) echo "an unplaced area passed: $out"; exit 1;; esac
exit 0
