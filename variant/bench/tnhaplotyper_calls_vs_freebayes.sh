#!/bin/sh
# TNhaplotyper end to end on the tumor/normal fixture of the tests
# (test/support/tn_fixture.sh) over a 10 Mb slice of human chromosome 20,
# normal at 30x and tumor at 60x, in the same run as its peers:
# `freebayes -f ref.fa tn.bam` split into N region processes, and our
# Haplotyper on the same BAM at N threads. Prints wall seconds (best of
# three) against the goals (at most freebayes' wall time, at most 1.5 x the
# Haplotyper's), the accuracy table of test/support/tn_score.sh, the shares
# of the "pairhmm", "assemble_region", "realign" and "call_region" timers,
# the PairHMM cells per second (usable reads x haplotypes of every region
# of the area-information file over the "pairhmm" time), realignments per
# second (realigned records of the BAM over the "realign" time) and the wall
# time at 1, 4 and N threads. The data are made once and kept in the user's
# cache (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: tnhaplotyper_calls_vs_freebayes.sh BUILD_DIR [N] [MEGABASES]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [MEGABASES]}
threads=${2:-$(nproc)}
mb=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/tn-$mb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
sh "$here/../test/support/tn_fixture.sh" "$data" $((mb * 1000000)) 11 "$threads" 0.1,0.2,0.4,0.8

ref=$data/ref.fa bam=$data/tn.bam length=$((mb * 1000000))
cat >"$tmp/tn.sh" <<EOS
exec "$build/driver" -t "\$1" -r "$ref" -i "$bam" --algo TNhaplotyper --tumor_sample tumor \\
    --normal_sample normal --dbsnp "$data/dbsnp.vcf.gz" --cosmic "$data/cosmic.vcf.gz" --pon "$data/pon.vcf.gz" \\
    "$tmp/out.vcf.gz"
EOS
cat >"$tmp/hc.sh" <<EOS
exec "$build/driver" -t "\$1" -r "$ref" -i "$bam" --algo Haplotyper "$tmp/hc.vcf.gz"
EOS
echo "slice chr20:30000001-$((30000000 + length)), $(samtools view -c "$bam") reads"
for t in 1 4 "$threads"; do
    set -- $(measure sh "$tmp/tn.sh" "$t")
    echo "TNhaplotyper -t $t: wall ${1}s, cpu ${2}s"
    [ "$t" = "$threads" ] && wall=$1
done
set -- $(measure sh "$tmp/hc.sh" "$threads")
hc=$1
echo "Haplotyper -t $threads: wall ${1}s, cpu ${2}s"
step=$(((length + threads - 1) / threads))
: >"$tmp/peer.cmds"
i=0
while [ $i -lt "$threads" ]; do
    b=$((i * step + 1)) e=$(((i + 1) * step))
    [ $e -gt "$length" ] && e=$length
    echo "freebayes -f '$ref' -r chr20slice:$b-$e '$bam' >/dev/null 2>&1" >>"$tmp/peer.cmds"
    i=$((i + 1))
done
set -- $(measure sh -c "cat '$tmp/peer.cmds' | xargs -P $threads -I{} sh -c '{}'")
fb=$1
echo "freebayes, $threads processes: wall ${1}s, cpu ${2}s"
echo "TNhaplotyper/freebayes wall $(ratio "$wall" "$fb") (goal <= 1.00)," \
    "TNhaplotyper/Haplotyper wall $(ratio "$wall" "$hc") (goal <= 1.50)"

# One more run with the side outputs, for the accuracy and the kernel rates.
"$build/driver" -t "$threads" -r "$ref" -i "$bam" --algo TNhaplotyper --tumor_sample tumor \
    --normal_sample normal --dbsnp "$data/dbsnp.vcf.gz" --cosmic "$data/cosmic.vcf.gz" --pon "$data/pon.vcf.gz" \
    --bam_output "$tmp/hap.bam" --area_info "$tmp/area.txt" "$tmp/out.vcf.gz" >/dev/null 2>"$tmp/timers"
sh "$here/../test/support/tn_score.sh" "$data" "$tmp/out.vcf.gz" "$tmp/score" "$data/pon.vcf.gz"
timer() { awk -v n="$1:" '$1 == n { print $(NF - 1) }' "$tmp/timers"; }
total=$(timer overall)
for n in pairhmm assemble_region realign call_region; do
    echo "timer $n: $(timer $n)s real, $(ratio "$(timer $n)" "$total") of the run"
done
cells=$(awk '!/^#/ { c += $4 * $10 } END { printf "%.0f", c }' "$tmp/area.txt")
realigned=$(samtools view -c -d ZR "$tmp/hap.bam")
echo "PairHMM: $cells cells, $(rate "$cells" "$(timer pairhmm)") cells per second (summed over threads)"
echo "realignment: $realigned reads, $(rate "$realigned" "$(timer realign)") per second"
