#!/bin/sh
# TNsnv on the tumor/normal fixture of the tests (test/support/tn_fixture.sh)
# over a 10 Mb slice of human chromosome 20, the normal at 30x and the tumor
# at 60x (purities 0.1, 0.2, 0.4 and 0.8), against
# `bcftools mpileup -f ref.fa -a AD,DP tn.bam | bcftools call -mv` split into
# N region processes (peer_callers.sh), in the same run: wall seconds of
# TNsnv at 1 and N threads and of the peer (the goal at N threads: at most
# half the peer's wall time), and the kernel rates from the stage timers:
# stage-1 aligned bases per CPU second (one thread's rate) and stage-3
# candidate sites per CPU second. The accuracy of the run is printed too
# (tn_score.sh). The data are made once and kept in the user's cache
# (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: tnsnv_vs_bcftools.sh BUILD_DIR [N] [MEGABASES]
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
. "$here/peer_callers.sh"
# The run as a script of its thread count, for the timing helpers.
cat >"$tmp/tnsnv.sh" <<EOF
exec "$build/driver" -t "\$1" -r "$ref" -i "$bam" --algo TNsnv --tumor_sample tumor --normal_sample normal \\
    --dbsnp "$data/dbsnp.vcf.gz" --cosmic "$data/cosmic.vcf.gz" --pon "$data/pon.vcf.gz" \\
    --call_stats_out "$tmp/cs.txt" "$tmp/tnsnv.vcf.gz"
EOF
tnsnv="sh $tmp/tnsnv.sh"
echo "slice chr20:30000001-$((30000000 + length)), $(samtools view -c "$bam") reads"
for t in 1 "$threads"; do
    set -- $(measure $tnsnv "$t")
    echo "TNsnv -t $t: wall ${1}s, cpu ${2}s"
    [ "$t" = "$threads" ] && wall=$1
done
set -- $(measure sh -c "$(split_run bcftools)")
echo "bcftools mpileup | call -mv, $threads processes: wall ${1}s, cpu ${2}s; TNsnv/peer wall $(ratio "$wall" "$1")" \
    "(goal <= 0.50)"

# Kernel rates from one run at one thread.
set -- $(measureOnce $tnsnv 1)
bases=$(samtools stats "$bam" 2>/dev/null | awk -F'\t' '$2 == "bases mapped (cigar):" { print $3 }')
cpu() { awk -v name="$1" '$1 == name ":" { print $4 + $6; exit }' "$tmp/err"; }
s1=$(cpu stage1) s3=$(cpu stage3)
sites=$(($(wc -l <"$tmp/cs.txt") - 2))
echo "stage1: $bases aligned bases in ${s1}s CPU: $(rate "$bases" "$s1") bases per second per thread"
echo "stage3: $sites candidate sites written in ${s3}s CPU: $(rate "$sites" "$s3") per second" \
    "(stage2 $(cpu stage2)s CPU)"
sh "$here/../test/support/tn_score.sh" "$data" "$tmp/tnsnv.vcf.gz"
