#!/usr/bin/env bash
# check-layers accepts downward includes and fails on a planted upward one,
# on an include of a sibling area that the architecture page does not declare,
# on a header off an area's front door and on another folder's *_internal.h.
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
printf '#include "algo/umi/UmiContext.h"\n#include "algo/Algo.h"\n' > "$tmp/src/algo/dedup/Dedup.h"
: > "$tmp/src/algo/umi/UmiContext.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "dedup including umi was refused"; exit 1; fi
for form in '"algo/dedup/Dedup.h"' '<algo/dedup/Dedup.h>' '"../dedup/Dedup.h"' '"../../algo/dedup/Dedup.h"'; do
    printf '#include %s\n' "$form" > "$tmp/src/algo/umi/UmiContext.h"
    out=$("$script" "$tmp/src")
    if [ $? -ne 1 ]; then echo "umi including dedup as $form passed"; exit 1; fi
    case "$out" in *"algo/umi/UmiContext.h:1:"*) ;; *) echo "the report does not name the line: $out"; exit 1;; esac
done
: > "$tmp/src/algo/umi/UmiContext.h"
printf '#include "algo/umi/UmiContext.h"\n' > "$tmp/src/algo/Algo.h"
if "$script" "$tmp/src" >/dev/null; then echo "the stage framework including an area passed"; exit 1; fi
: > "$tmp/src/algo/Algo.h"

# onco's sub-areas: a later one may include an earlier one, never the reverse;
# a declared pair reaches the door headers of another area's folders too; an
# unplaced sub-folder is reported.
mkdir -p "$tmp/src/algo/onco/common" "$tmp/src/algo/onco/kaltrin" "$tmp/src/algo/onco/filter" "$tmp/src/algo/phaser" \
         "$tmp/src/algo/vcall/pairhmm"
: > "$tmp/src/algo/onco/common/Shared.h"
: > "$tmp/src/algo/vcall/pairhmm/PairHMM.h"
printf '#include "algo/onco/common/Shared.h"\n#include "algo/vcall/pairhmm/PairHMM.h"\n' > "$tmp/src/algo/onco/kaltrin/Caller.h"
printf '#include "algo/onco/kaltrin/Caller.h"\n' > "$tmp/src/algo/onco/filter/Filter.h"
: > "$tmp/src/algo/phaser/Phaser.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "a downward include between onco sub-areas was refused"; exit 1; fi
for pair in 'common/Shared.h:"algo/onco/kaltrin/Caller.h"' 'kaltrin/Caller.h:"../filter/Filter.h"' \
             'common/Shared.h:<algo/phaser/Phaser.h>' 'common/Shared.h:"../../cnv/CNV.h"'; do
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

mkdir -p "$tmp/src/algo/sv/newsub"
: > "$tmp/src/algo/sv/newsub/New.h"
out=$("$script" "$tmp/src")
case "$out" in *"algo/sv/newsub"*"no place"*) ;; *) echo "an unplaced sv sub-folder passed: $out"; exit 1;; esac
rm -r "$tmp/src/algo/sv/newsub"

# Sideways, off the door, internal: each refused with the file, line and
# include, whatever the order of the two areas; a door header passes.
mkdir -p "$tmp/src/algo/vcall" "$tmp/src/algo/qcal" "$tmp/src/driver" "$tmp/src/algo/onco/tnhaplotyper2"
: > "$tmp/src/algo/vcall/Genotyper.h"
: > "$tmp/src/algo/qcal/QualCal.h"
: > "$tmp/src/algo/qcal/QualCalFilter.h"
: > "$tmp/src/algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
: > "$tmp/src/algo/vcall/Engine_internal.h"
printf '#include "algo/qcal/QualCalFilter.h"\n' > "$tmp/src/driver/Driver.cpp"
if ! "$script" "$tmp/src" >/dev/null; then echo "the driver including a door header was refused"; exit 1; fi
while IFS='|' read -r file include what; do
    printf '#include %s\n' "$include" > "$tmp/src/$file"
    out=$("$script" "$tmp/src")
    if [ $? -ne 1 ]; then echo "$file including $include ($what) passed"; exit 1; fi
    bare=${include//[\"<>]/}
    case "$out" in *"$file:1: "*"$bare"*"$what"*) ;;
        *) echo "the report of $file including $include ($what) does not name it: $out"; exit 1;; esac
    : > "$tmp/src/$file"
done <<'CASES'
algo/phaser/Phaser.h|"algo/onco/filter/Filter.h"|beside it
algo/umi/UmiContext.h|"algo/vcall/Genotyper.h"|beside it
algo/onco/kaltrin/Caller.h|"algo/vcall/Genotyper.h"|not on the door
driver/Driver.cpp|<algo/qcal/QualCal.h>|not on the door
algo/onco/kaltrin/Caller.h|"../tnhaplotyper2/TNhaplotyper2_internal.h"|internal
algo/onco/kaltrin/Caller.h|"algo/vcall/Engine_internal.h"|internal
CASES
printf '#include "algo/onco/common/Shared.h"\n#include "algo/vcall/pairhmm/PairHMM.h"\n' > "$tmp/src/algo/onco/kaltrin/Caller.h"
if ! "$script" "$tmp/src" >/dev/null; then echo "the tree without the planted includes was refused"; exit 1; fi

# Without the page's tables nothing would be checked: that is an error of its own.
printf '# How the code is laid out\n' > "$tmp/empty.md"
"$script" --doc "$tmp/empty.md" "$tmp/src" 2>/dev/null
if [ $? -ne 2 ]; then echo "a page without the sideways and door tables was not refused"; exit 1; fi

# The real tree passes.
out=$("$script") || { echo "the real tree was refused: $out"; exit 1; }

mkdir -p "$tmp/src/algo/newarea"
: > "$tmp/src/algo/newarea/New.h"
out=$("$script" "$tmp/src")
case "$out" in *"algo/newarea"*"no place"*) ;; *) echo "an unplaced area passed: $out"; exit 1;; esac
exit 0
