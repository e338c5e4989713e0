#!/bin/sh
# Phasing of heterozygous SNPs against a truth with phased GTs: neighbouring
# calls that carry PGT with one PID form a pair, and the pair agrees when
# "same PGT" equals "same truth GT". Only SNPs whose truth GT at that
# position is a single phased 0|1 or 1|0 count (a split multiallelic truth
# site gives two records and is left out). Prints "PAIRS AGREEING FRACTION".
# Usage: phasing_agreement.sh TRUTH CALLS
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bcftools query -f '%POS %REF %ALT [%GT]\n' "$1" >"$tmp/truth.txt"
bcftools query -i 'FMT/PGT!="."' -f '%POS %REF %ALT [%GT %PGT %PID]\n' "$2" >"$tmp/phased.txt"
awk 'FNR == NR { n[$1]++; key[$1] = $2 " " $3; gt[$1] = $4; next }
     { split($3, alt, ",")
       t = ""
       if (n[$1] == 1 && key[$1] == $2 " " alt[1] && length($2) == 1 && length(alt[1]) == 1)
           t = gt[$1]
       if ($4 != "0/1" && $4 != "0|1" && $4 != "1|0") next
       if ((t == "0|1" || t == "1|0") && pid == $6 && (pt == "0|1" || pt == "1|0")) {
           pairs++; if (($5 == ppgt) == (t == pt)) agree++ }
       pid = $6; ppgt = $5; pt = t }
     END { printf "%d %d %.4f\n", pairs, agree, pairs ? agree / pairs : 0 }' \
    "$tmp/truth.txt" "$tmp/phased.txt"
