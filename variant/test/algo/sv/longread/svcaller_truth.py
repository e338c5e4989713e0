#!/usr/bin/env python3
"""Called candidates from the long-read kit's truth, for the record writer.

  svcaller_truth.py KIT_DIR SCALE SEED OUT_DIR

Makes the kit's haplotypes again (longread_kit.py is deterministic), then
writes OUT_DIR/candidates.tsv (the columns of the _SvRecordStage test stage)
and OUT_DIR/expected.tsv (CHROM, POS, SVTYPE, SVLEN, END and PGT of the
record each candidate must give, when its depths pass the writer's default
limits), both in genome order. Per planted variant:
  DEL  ends x-1 '+' and x+size '-', consensus the base before: REF is
       [x-1, x+size), SVLEN -size
  INS  ends x-1 '+' and x '-', consensus the base before and the inserted
       bases of a carrying haplotype: SVLEN size
  INV  its left junction: ends x '+' and x+size '+', no bases between: a
       breakend at the base before x
  BND  the kit's pair: "1" a '+' with "2" b '-', and "2" b '-' with "1" a '+'
Allele depths: the reads with a record over the junction, by the haplotype in
their name (h1_, h2_); phase mode 2 with the haplotypes of the genotype.
"""
import gzip
import os
import re
import subprocess
import sys

import pysam

here = os.path.dirname(os.path.abspath(__file__))
kit, scale, seed, out = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
work = os.path.join(out, "haps")
os.makedirs(work, exist_ok=True)
chr20 = os.path.join(work, "chr20.fa")
with open(chr20, "wb") as f:
    subprocess.run(["bgzip", "-dc", "/usr/share/doc/vt/examples/ref/20.fa.gz"], stdout=f, check=True)
subprocess.run(["/usr/bin/python3", os.path.join(here, "longread_kit.py"), "make", chr20, work, scale, seed],
               check=True)
sys.path.insert(0, here)
from longread_kit import read_fasta  # noqa: E402

ref = read_fasta(os.path.join(work, "ref.fa"))
assert ref == read_fasta(os.path.join(kit, "ref.fa")), "the kit's reference was not made again"
haps = {h: read_fasta(os.path.join(work, "hap%d.fa" % h)) for h in (1, 2)}
order = {c: i for i, c in enumerate(ref)}
bam = pysam.AlignmentFile(os.path.join(kit, "hifi.bam"))


def inserted(c, x, size, carriers):
    """The bases a carrying haplotype holds between ref[x-50:x] and ref[x:x+50]."""
    left, right = ref[c][x - 50:x], ref[c][x:x + 50]
    for h in carriers:
        for seq in haps[h].values():
            i = seq.find(left)
            if i >= 0 and seq[i + 50 + size:i + 100 + size] == right:
                return seq[i + 50:i + 50 + size]
    raise SystemExit("inserted bases of %s:%d not found" % (c, x))


def depths(c, x, carriers):
    """Reads with a primary or supplementary record over the junction."""
    names = {r.query_name for r in bam.fetch(c, max(x - 1, 0), x) if not r.is_secondary}
    alt_n = sum(1 for n in names if int(n[1]) in carriers)
    return len(names) - alt_n, alt_n


rows = []
with gzip.open(os.path.join(kit, "truth.vcf.gz"), "rt") as f:
    for line in f:
        if line.startswith("#"):
            continue
        col = line.rstrip("\n").split("\t")
        c, svtype = col[0], col[2].split("_")[0]
        x = int(col[2].rsplit("_", 1)[1])
        info = dict(kv.split("=") for kv in col[7].split(";"))
        gt = col[9]
        carriers = [h for h, a in zip((1, 2), gt.split("|")) if a == "1"]
        d = depths(c, x, carriers)
        # Allele haplotypes: the reference on the haplotypes that do not carry.
        hap_lists = [",".join(str(h - 1) for h in (1, 2) if h not in carriers) or ".",
                     ",".join(str(h - 1) for h in carriers)]
        if svtype == "DEL":
            size = -int(info["SVLEN"])
            cand = (c, x - 1, "+", c, x + size, "-", ref[c][x - 1])
            expect = (c, x, "DEL", -size, x + size)
        elif svtype == "INS":
            size = int(info["SVLEN"])
            cand = (c, x - 1, "+", c, x, "-", ref[c][x - 1] + inserted(c, x, size, carriers))
            expect = (c, x, "INS", size, x)
        elif svtype == "INV":
            size = int(info["SVLEN"])
            cand = (c, x, "+", c, x + size, "+", "*")
            expect = (c, x, "BND", -1, x)
        else:
            mate = re.search(r"[\[\]]([^:\[\]]+):(\d+)[\[\]]", col[4]).groups()
            if c == "1":
                cand = (c, x, "+", mate[0], int(mate[1]) - 1, "-", "*")
                expect = (c, x, "BND", -1, x)
            else:
                cand = (c, x, "-", mate[0], int(mate[1]), "+", "*")
                expect = (c, x + 1, "BND", -1, x + 1)
        rows.append(((order[c], expect[1]), cand, d, hap_lists, gt, expect))

rows.sort(key=lambda r: r[0])
with open(os.path.join(out, "candidates.tsv"), "w") as f, open(os.path.join(out, "expected.tsv"), "w") as e:
    for i, (_, cand, d, hap_lists, gt, expect) in enumerate(rows):
        f.write("%s\t%d\t%s\t%s\t%d\t%s\t%s\t%d,%d\t2\tkit\t%s\t%d\t%d\n"
                % (cand + d + (";".join(hap_lists), 0, i)))
        # The writer's default limits: an allele fraction of 0.15 and a depth of 2.
        if d[1] >= 0.15 * sum(d) and sum(d) >= 2:
            e.write("%s\t%d\t%s\t%d\t%d\t%s\n" % (expect + (gt,)))
