#!/bin/sh
# Primer trimming as reads load (TrimPrimerReadTransform through ReadWriter,
# clip=soft) against `samtools ampliconclip --both-ends` with the same
# primers as BED, on the same simulated amplicon reads: reads per second,
# wall and CPU seconds and their ratios, with 1 and N threads.
# Usage: primer_trim_vs_ampliconclip.sh BUILD_DIR [AMPLICONS] [PAIRS_PER_AMPLICON] [N]
# Reads are made here: a random reference, amplicons of 250 bases with
# 22-base primers every 2,000 bases, pairs of 150-base reads over each with
# ends jittered by up to 3 bases and one read in ten carrying its primer
# bases as a soft clip (the case the alignment rescue serves). Not a test:
# prints numbers. Our side also writes the BAI, the peer only the BAM.
set -eu
build=${1:?usage: $0 BUILD_DIR [AMPLICONS] [PAIRS_PER_AMPLICON] [N]}
amplicons=${2:-1000}
pairs=${3:-200}
threads=${4:-$(nproc)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" "$amplicons" "$pairs" <<'PY'
import random, sys
tmp, n, pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
length = n * 2000 + 2000
ref = "".join(rng.choice("ACGT") for _ in range(length))
with open(tmp + "/ref.fa", "w") as fa:
    fa.write(">chr1\n")
    for i in range(0, length, 60):
        fa.write(ref[i:i + 60] + "\n")
comp = str.maketrans("ACGT", "TGCA")
records = []
with open(tmp + "/amplicons.txt", "w") as table, open(tmp + "/primers.bed", "w") as bed:
    for a in range(n):
        s = 1000 + a * 2000
        e = s + 250
        table.write(f"chr1\t{s}\t{e}\tamp{a}\t0\t+\t{s + 22}\t{e - 22}\n")
        bed.write(f"chr1\t{s}\t{s + 22}\tamp{a}_L\t0\t+\nchr1\t{e - 22}\t{e}\tamp{a}_R\t0\t-\n")
        for p in range(pairs):
            b = s + rng.randint(-3, 3)
            f = e + rng.randint(-3, 3)
            r1, r2 = b, f - 150
            c1 = "150M"
            if rng.random() < 0.1:
                c1, r1 = "15S135M", b + 15
            name = f"a{a}p{p}"
            seq1 = ref[b:b + 150]
            seq2 = ref[r2:f]
            tlen = f - r1
            records.append((r1, f"{name}\t99\tchr1\t{r1 + 1}\t60\t{c1}\t=\t{r2 + 1}\t{tlen}\t{seq1}\t{'I' * 150}"))
            records.append((r2, f"{name}\t147\tchr1\t{r2 + 1}\t60\t150M\t=\t{r1 + 1}\t{-tlen}\t{seq2}\t{'I' * 150}"))
records.sort(key=lambda r: r[0])
with open(tmp + "/in.sam", "w") as sam:
    sam.write(f"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:{length}\n@RG\tID:g1\tSM:s1\n")
    for _, line in records:
        sam.write(line + "\tRG:Z:g1\n")
PY
samtools faidx "$tmp/ref.fa"
samtools view -b -o "$tmp/in.bam" "$tmp/in.sam"
samtools index "$tmp/in.bam"
rm "$tmp/in.sam"

. "$(dirname "$0")/measure.sh"

reads=$(samtools view -c "$tmp/in.bam")
echo "$amplicons amplicons, $reads reads"
for t in 1 "$threads"; do
    ours=$(measure "$build/driver" -t "$t" -r "$tmp/ref.fa" -i "$tmp/in.bam" --read_filter \
        "TrimPrimerReadTransform,amplicon_table=$tmp/amplicons.txt,clip=soft,discard_unmatched=0,calc_stat=0" \
        --algo ReadWriter "$tmp/out.bam")
    peer=$(measure samtools ampliconclip --both-ends --soft-clip --no-PG -@ $((t - 1)) -b "$tmp/primers.bed" \
        -o "$tmp/peer.bam" "$tmp/in.bam")
    set -- $ours
    ow=$1 oc=$2
    set -- $peer
    pw=$1 pc=$2
    echo "threads $t: ours wall ${ow}s cpu ${oc}s ($(ratio "$reads" "$ow") reads/s);" \
        "samtools ampliconclip wall ${pw}s cpu ${pc}s ($(ratio "$reads" "$pw") reads/s);" \
        "ratio wall $(ratio "$ow" "$pw") cpu $(ratio "$oc" "$pc")"
done
