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

# onco's sub-areas: a later one may include an earlier one, never the reverse;
# an area above onco may include any; an unplaced sub-folder is reported.
mkdir -p "$tmp/src/algo/onco/common" "$tmp/src/algo/onco/kaltrin" "$tmp/src/algo/onco/filter" "$tmp/src/algo/phaser"
: > "$tmp/src/algo/onco/common/Shared.h"
printf '#include "algo/onco/common/Shared.h"\n#include "algo/umi/Umi.h"\n' > "$tmp/src/algo/onco/kaltrin/Caller.h"
printf '#include "algo/onco/kaltrin/Caller.h"\n' > "$tmp/src/algo/onco/filter/Filter.h"
printf '#include "algo/onco/filter/Filter.h"\n#include "algo/onco/common/Shared.h"\n' > "$tmp/src/algo/phaser/Phaser.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "a downward include between onco sub-areas was refused"; exit 1; fi
for pair in 'common/Shared.h:"algo/onco/kaltrin/Caller.h"' 'kaltrin/Caller.h:"../filter/Filter.h"' \
             'common/Shared.h:<algo/phaser/Phaser.h>'; do
    file=${pair%%:*}
    printf '#include %s\n' "${pair#*:}" > "$tmp/src/algo/onco/$file"
    out=$("$script" "$tmp/src")
    if [ $? -ne 1 ]; then echo "onco/$file including ${pair#*:} passed"; exit 1; fi
    case "$out" in *"algo/onco/$file:1:"*) ;; *) echo "the report does not name the line: $out"; exit 1;; esac
    : > "$tmp/src/algo/onco/$file"
done
mkdir -p "$tmp/src/algo/onco/newsub"
: > "$tmp/src/algo/onco/newsub/New.h"
out=$("$script" "$tmp/src")
case "$out" in *"algo/onco/newsub"*"no place"*) ;; *) echo "an unplaced onco sub-area passed: $out"; exit 1;; esac
rm -r "$tmp/src/algo/onco/newsub"

mkdir -p "$tmp/src/algo/newarea"
: > "$tmp/src/algo/newarea/New.h"
out=$("$script" "$tmp/src")
case "$out" in *"algo/newarea"*"no place"*) ;; *) echo "an unplaced area passed: $out"; exit 1;; esac
exit 0
