#!/usr/bin/env python3
"""Writes the read-clip cases of the long-read calling helpers.

  svcaller_clips.py OUT_DIR
  svcaller_clips.py check BAM PIECES

The second form reads lines "name flag contig pos soff eoff rev bases" and
checks each against the bases pysam reads for that record: the stored bases
[soff, eoff), reverse-complemented when rev is 1. Prints the count checked.

OUT_DIR/ref.fa (contig "1" of 40,000 random bases, "2" of 10,000) with its
index, and OUT_DIR/clips.bam, sorted and indexed. Every read is a stretch of
contig "1"; "split" reads lose 1,000 bases at [3000, 4000), so their two
records meet across that gap. Names tell the case:
  fwd900, fwd1030, fwd1050, rev900  one record over [900|1030|1050, 6000)
  ns1030, ns4990                    like fwd1030, and [900, 4990)
  lowmq                             mapping quality 5
  split1   primary [500, 3000) soft-clipped + supplementary [4000, 6500)
           hard-clipped: the right end moves onto the primary
  split2   supplementary [500, 3000) hard-clipped + primary [4000, 6500)
           soft-clipped: the left end moves onto the primary
  split3   both pieces hard-clipped supplementary records; the primary lies
           on contig "2" at 100 with its secondary and supplementary twins
  split4   as split3, its SA tag first names an absent contig and a position
           that is no number; its primary shares the place of split3's
  split5   as split3 with no primary anywhere
  opp      primary forward [500, 3000), supplementary reverse [4000, 6500)
  long30000, long30001  one record over [1000, 31000|31001)
  dang     sequenced as the reverse complement of [500, 3000) followed by
           1,500 inserted bases (OUT_DIR/insert.txt): a reverse supplementary
           record [500, 3000) hard-clipped where the insertion lies, its
           forward primary record on contig "2" at 100
"""
import os
import random
import sys

import pysam


def check(bam_path, pieces_path):
    comp = str.maketrans("ACGTN", "TGCAN")
    bam = pysam.AlignmentFile(bam_path)
    n = 0
    with open(pieces_path) as f:
        for line in f:
            name, flag, contig, pos, soff, eoff, rev, bases = line.rstrip("\n").split("\t")
            rec = [r for r in bam.fetch(contig, int(pos), int(pos) + 1)
                   if r.query_name == name and r.flag == int(flag) and r.reference_start == int(pos)]
            if len(rec) != 1:
                raise SystemExit("%s: %d records at %s:%s" % (name, len(rec), contig, pos))
            want = rec[0].query_sequence[int(soff):int(eoff)]
            if rev == "1":
                want = want.translate(comp)[::-1]
            if want != bases:
                raise SystemExit("%s %s:%s [%s, %s): bases differ" % (name, contig, pos, soff, eoff))
            n += 1
    print(n)


if sys.argv[1] == "check":
    check(sys.argv[2], sys.argv[3])
    sys.exit(0)

rng = random.Random(115)
ref = {"1": "".join(rng.choice("ACGT") for _ in range(40_000)),
       "2": "".join(rng.choice("ACGT") for _ in range(10_000))}
one = ref["1"]
split_seq = one[500:3000] + one[4000:6500]   # 5,000 bases

out = sys.argv[1]
with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in ref.items():
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))

header = {"HD": {"VN": "1.6", "SO": "coordinate"},
          "SQ": [{"SN": n, "LN": len(s)} for n, s in ref.items()],
          "RG": [{"ID": "rg", "SM": "s"}]}
records = []


def add(name, tid, pos, cigar, seq, flag=0, mapq=60, sa=None):
    records.append((tid, pos, name, cigar, seq, flag, mapq, sa))


for name, start, end in [("fwd900", 900, 6000), ("fwd1030", 1030, 6000), ("fwd1050", 1050, 6000),
                         ("ns1030", 1030, 6000), ("ns4990", 900, 4990), ("lowmq", 900, 6000),
                         ("long30000", 1000, 31000), ("long30001", 1000, 31001)]:
    add(name, 0, start, "%dM" % (end - start), one[start:end], mapq=5 if name == "lowmq" else 60)
add("rev900", 0, 900, "5100M", one[900:6000], flag=16)

left_soft, right_soft = "2500M2500S", "2500S2500M"
left_hard, right_hard = "2500M2500H", "2500H2500M"
add("split1", 0, 500, left_soft, split_seq, sa="1,4001,+,%s,60,0;" % right_hard)
add("split1", 0, 4000, right_hard, split_seq[2500:], flag=2048, sa="1,501,+,%s,60,0;" % left_soft)
add("split2", 0, 500, left_hard, split_seq[:2500], flag=2048, sa="1,4001,+,%s,60,0;" % right_soft)
add("split2", 0, 4000, right_soft, split_seq, sa="1,501,+,%s,60,0;" % left_hard)
for name, sa in [("split3", "2,101,+,2500S2500M,60,0;"),
                 ("split4", "chrX,101,+,2500S2500M,60,0;2,abc,+,2500S2500M,60,0;2,101,+,2500S2500M,60,0;"),
                 ("split5", "chrX,101,+,2500S2500M,60,0;2,900000,+,2500S2500M,60,0;")]:
    add(name, 0, 500, left_hard, split_seq[:2500], flag=2048, sa=sa + "1,4001,+,%s,60,0;" % right_hard)
    add(name, 0, 4000, right_hard, split_seq[2500:], flag=2048, sa=sa + "1,501,+,%s,60,0;" % left_hard)
# Secondary and supplementary twins at the primary's place: the lookup must pass them over.
add("split4", 1, 100, right_soft, split_seq, flag=256)
add("split4", 1, 100, right_hard, split_seq[2500:], flag=2048)
add("split3", 1, 100, right_soft, split_seq, sa="1,501,+,%s,60,0;" % left_hard)
add("split4", 1, 100, right_soft, split_seq, sa="1,501,+,%s,60,0;" % left_hard)
add("opp", 0, 500, left_soft, split_seq, sa="1,4001,-,%s,60,0;" % right_hard)
add("opp", 0, 4000, right_hard, split_seq[2500:], flag=16 | 2048, sa="1,501,+,%s,60,0;" % left_soft)

insert = "".join(rng.choice("ACGT") for _ in range(1500))
with open(os.path.join(out, "insert.txt"), "w") as f:
    f.write(insert + "\n")
dang = one[500:3000] + insert   # reference orientation of the reverse record
dang_read = dang.translate(str.maketrans("ACGT", "TGCA"))[::-1]
add("dang", 0, 500, "2500M1500H", dang[:2500], flag=16 | 2048, sa="2,101,+,1500S2500M,60,0;")
add("dang", 1, 100, "1500S2500M", dang_read, sa="1,501,-,2500M1500H,60,0;")

unsorted = os.path.join(out, "unsorted.bam")
with pysam.AlignmentFile(unsorted, "wb", header=header) as bam:
    for tid, pos, name, cigar, seq, flag, mapq, sa in records:
        a = pysam.AlignedSegment()
        a.query_name = name
        a.flag = flag
        a.reference_id = tid
        a.reference_start = pos
        a.mapping_quality = mapq
        a.cigarstring = cigar
        a.query_sequence = seq
        a.query_qualities = pysam.qualitystring_to_array("I" * len(seq))
        tags = [("RG", "rg")]
        if sa:
            tags.append(("SA", sa))
        a.set_tags(tags)
        bam.write(a)
pysam.sort("-o", os.path.join(out, "clips.bam"), unsorted)
pysam.index(os.path.join(out, "clips.bam"))
os.remove(unsorted)
