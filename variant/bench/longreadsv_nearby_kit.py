#!/usr/bin/python3
"""Planted genome for the nearby-SV and large-insertion benchmark.

  longreadsv_nearby_kit.py CHR20.fa OUT SEED

On 2.5 Mb of chromosome 20: 12 pairs of deletions and 12 pairs of insertions
whose second event starts 20-480 bases after the first, on the other
haplotype (a deletion pair: one het on each haplotype; an insertion pair: the
first homozygous, the second het), and 10 heterozygous or homozygous
insertions of random sequence of 5-10 kb. Writes ref.fa, hap1.fa, hap2.fa,
truth.vcf and conf.bed through the long-read kit's writer.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../test/algo/sv/longread"))
from longread_kit import plant, read_fasta, write_one_contig  # noqa: E402

STEP = 40_000


def main():
    chr20, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(seed)
    ref = next(iter(read_fasta(chr20).values())).upper()[35_000_000:37_500_000]
    assert "N" not in ref
    edits = {1: [], 2: []}
    records = []

    def put(x, kind, size, haps):
        plant(rng, edits, records, x, kind, size, haps)

    x = 20_000
    for i in range(24):
        kind = "DEL" if i < 12 else "INS"
        a, b = rng.randint(300, 2_500), rng.randint(300, 3_000)
        d = rng.randint(20, 480)
        if kind == "DEL":
            put(x, "DEL", a, (1,))
            put(x + d, "DEL", b, (2,))
        else:
            put(x, "INS", a, (1, 2))
            put(x + d, "INS", b, (2,))
        x += STEP
    for i in range(10):
        put(x, "INS", 5_000 + 500 * i + rng.randint(0, 400), (1, 2) if i % 2 else (1,))
        x += STEP
    assert x < len(ref) - 20_000
    records.sort()
    write_one_contig(out, ref, edits, records)


if __name__ == "__main__":
    main()
