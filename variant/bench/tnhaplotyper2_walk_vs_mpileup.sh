#!/bin/sh
# The TNhaplotyper2 locus walk alone (--assemble_mode 5: evidence, active sites,
# activity and depth tracks, no assembly) on the tumor/normal fixture of the tests
# (test/support/tn_fixture.sh) over a 10 Mb slice of human chromosome 20,
# normal at 30x and tumor at 60x, against `bcftools mpileup -f ref.fa -a AD,DP`
# split into N region processes, in the same run: wall seconds at 1 and N
# threads, bases per second per thread, and the wall ratio to the peer (the
# goal at N threads: at most 0.5). The data are made once and kept in the
# user's cache (~/.cache/variant-bench/tn-<MEGABASES>).
# Usage: tnhaplotyper2_walk_vs_mpileup.sh BUILD_DIR [N] [MEGABASES]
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
# The run as a script of its thread count, for the timing helpers.
cat >"$tmp/walk.sh" <<EOS
exec "$build/driver" -t "\$1" -r "$ref" -i "$bam" --algo TNhaplotyper2 --tumor_sample tumor \\
    --normal_sample normal --assemble_mode 5 "$tmp/out.vcf.gz"
EOS
echo "slice chr20:30000001-$((30000000 + length)), $(samtools view -c "$bam") reads"
for t in 1 "$threads"; do
    set -- $(measure sh "$tmp/walk.sh" "$t")
    echo "TNhaplotyper2 walk -t $t: wall ${1}s, cpu ${2}s, $(rate "$((length / t))" "$1") bases per second per thread"
    [ "$t" = "$threads" ] && wall=$1
done
step=$(((length + threads - 1) / threads))
: >"$tmp/peer.cmds"
i=0
while [ $i -lt "$threads" ]; do
    b=$((i * step + 1)) e=$(((i + 1) * step))
    [ $e -gt "$length" ] && e=$length
    echo "bcftools mpileup -f '$ref' -a AD,DP -r chr20slice:$b-$e '$bam' >/dev/null 2>&1" >>"$tmp/peer.cmds"
    i=$((i + 1))
done
set -- $(measure sh -c "cat '$tmp/peer.cmds' | xargs -P $threads -I{} sh -c '{}'")
echo "bcftools mpileup, $threads processes: wall ${1}s, cpu ${2}s; TNhaplotyper2/peer wall $(ratio "$wall" "$1")" \
    "(goal <= 0.50)"
