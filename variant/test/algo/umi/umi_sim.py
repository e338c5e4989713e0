#!/usr/bin/env python3
"""Writes UMI-tagged reads of known molecules: at each of a number of
positions, molecules with random 12-base UMIs in "RX", PCR copies whose UMI
bases each carry a substitution with the given rate, and the true molecule
in each read name ("mol<position>_<molecule>#<copy>"). With --strands the
UMIs end in "-0" or "-1" (the strand of the copy).

usage: umi_sim.py OUT.bam SEED [--strands]
"""
import random
import sys

import pysam

POSITIONS = 300
MOLECULES = 12
READ_LEN = 50
ERROR_RATE = 0.005


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    strands = "--strands" in sys.argv[3:]
    rng = random.Random(seed)
    header = {"HD": {"VN": "1.6", "SO": "coordinate"},
              "SQ": [{"SN": "chr1", "LN": 1000000}],
              "RG": [{"ID": "rg1", "SM": "s1", "LB": "lib1"}]}
    with pysam.AlignmentFile(out, "wb", header=header) as bam:
        for p in range(POSITIONS):
            pos = 1000 + p * 200
            reads = []
            for m in range(MOLECULES):
                umi = "".join(rng.choice("ACGT") for _ in range(12))
                # Zipf-like copy numbers
                copies = max(1, int(40 / (m + 1) ** 1.2))
                for c in range(copies):
                    bases = [b if rng.random() >= ERROR_RATE else rng.choice([x for x in "ACGT" if x != b])
                             for b in umi]
                    value = "".join(bases)
                    if strands:
                        value += "-%d" % rng.randint(0, 1)
                    reads.append(("mol%d_%d#%d" % (p, m, c), value))
            rng.shuffle(reads)
            for name, value in reads:
                a = pysam.AlignedSegment()
                a.query_name = name
                a.flag = 0
                a.reference_id = 0
                a.reference_start = pos
                a.mapping_quality = 60
                a.cigartuples = [(0, READ_LEN)]
                a.query_sequence = "A" * READ_LEN
                a.query_qualities = pysam.qualitystring_to_array("I" * READ_LEN)
                a.set_tag("RX", value, "Z")
                a.set_tag("RG", "rg1", "Z")
                bam.write(a)


if __name__ == "__main__":
    main()
