#!/bin/sh
# Phasing of heterozygous SNPs against a truth with phased GTs. Only SNPs
# whose truth GT at that position is a single phased 0|1 or 1|0 count (a
# split multiallelic truth site gives two records and is left out).
#
# Default: neighbouring calls that carry PGT with one PID form a pair, and
# the pair agrees when "same PGT" equals "same truth GT". Prints
# "PAIRS AGREEING FRACTION".
#
# --ps: calls phased by GT "a|b" and a PS value. Within each PS block,
# neighbouring phased truth hets whose relation differs from the truth are
# switch errors. Prints one line of key=value words:
#   pairs switches rate (switches / pairs) phased (truth hets phased)
#   truth (truth hets) share (phased / truth) blocks n50 (block spans,
#   first to last phased record, N50 in bases)
#   ps_unphased (records with a PS but no phased GT)
#   ps_shared (PS values that come back after another block began)
#   ps_overlap (blocks that start before the previous block ends)
#   outside_bed (phased hets outside every PHASED stretch of BED; with BED only)
# Usage: phasing_agreement.sh TRUTH CALLS | phasing_agreement.sh --ps TRUTH CALLS [BED]
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ "$1" = --ps ]; then
    bcftools query -f '%POS %REF %ALT [%GT]\n' "$2" >"$tmp/truth.txt"
    bcftools query -f '%POS %REF %ALT [%GT] [%PS]\n' "$3" >"$tmp/calls.txt"
    if [ $# -ge 4 ]; then
        awk '$4 ~ /^PHASED/ { print $2, $3 }' "$4" >"$tmp/bed.txt"
    else
        : >"$tmp/bed.txt"
    fi
    awk -v withbed=$# '
        FILENAME == ARGV[1] { n[$1]++; key[$1] = $2 " " $3; gt[$1] = $4
                              if (length($2) == 1 && length($3) == 1 && ($4 == "0|1" || $4 == "1|0")) truthHets++
                              next }
        FILENAME == ARGV[2] { bs[++nb] = $1; be[nb] = $2; next }
        { ps = $5; g = $4
          if (ps != ".") {
              if (g !~ /\|/) psUnphased++
              if (ps != prevPs) {
                  if (ps in seen) shared++
                  seen[ps] = 1; blocks++
                  if (blocks > 1 && $1 <= lastPos) overlap++
                  first[blocks] = $1
              }
              last[blocks] = $1; lastPos = $1; prevPs = ps
          }
          t = ""
          if (n[$1] == 1 && key[$1] == $2 " " $3 && length($2) == 1 && length($3) == 1) t = gt[$1]
          if (t != "0|1" && t != "1|0") next
          if (ps == "." || (g != "0|1" && g != "1|0")) next
          phased++
          if (withbed >= 4) {
              while (bi < nb && be[bi + 1] < $1) bi++
              inside = 0
              for (j = bi; j <= nb && j <= bi + 2; j++) if (j > 0 && bs[j] < $1 && $1 <= be[j]) inside = 1
              if (!inside) outside++
          }
          if (ps == hetPs) { pairs++; if ((g == hetGt) != (t == hetT)) switches++ }
          hetPs = ps; hetGt = g; hetT = t }
        END {
          total = 0
          for (b = 1; b <= blocks; b++) { span[b] = last[b] - first[b] + 1; total += span[b] }
          # N50: sort the spans downwards (insertion sort; blocks are few).
          for (i = 2; i <= blocks; i++) { v = span[i]; j = i - 1
              while (j >= 1 && span[j] < v) { span[j + 1] = span[j]; j-- }
              span[j + 1] = v }
          acc = 0; n50 = 0
          for (b = 1; b <= blocks; b++) { acc += span[b]; if (2 * acc >= total) { n50 = span[b]; break } }
          printf "pairs=%d switches=%d rate=%.5f phased=%d truth=%d share=%.4f blocks=%d n50=%d ps_unphased=%d ps_shared=%d ps_overlap=%d outside_bed=%d\n",
              pairs, switches, pairs ? switches / pairs : 0, phased, truthHets, truthHets ? phased / truthHets : 0,
              blocks, n50, psUnphased, shared, overlap, outside }' \
        "$tmp/truth.txt" "$tmp/bed.txt" "$tmp/calls.txt"
    exit 0
fi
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
