#!/usr/bin/env python3
"""Gives simulated read pairs the shapes of real ones, so that an aligner
makes of them what it makes of real reads: adapter read-through of short
fragments, adapter tails, chimeric heads (supplementary records), junk heads
and tails of more than 100 bases (long soft clips), short junk heads and
low-quality tails; with "every", each read gets one of them. Deterministic
for a seed.
Usage: real_read_shapes.py IN1.fq IN2.fq REF.fa OUT1.fq OUT2.fq SEED [every]"""
import random
import sys

in1, in2, ref_path, out1, out2, seed = sys.argv[1:7]
rnd = random.Random(int(seed))
every = len(sys.argv) > 7 and sys.argv[7] == "every"
ref = "".join(line.strip() for line in open(ref_path) if not line.startswith(">"))
ADAPTER1 = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACATCACGATCTCGTATGCCGTCTTCTGCTTG"
ADAPTER2 = "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTAGATCTCGGTGGTCGCCGTATCATTAAAA"
COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def records(path):
    with open(path) as f:
        while True:
            name = f.readline()
            if not name:
                return
            bases = f.readline().strip()
            f.readline()
            yield name.strip(), bases, f.readline().strip()


def revcomp(s):
    return s[::-1].translate(COMPLEMENT)


def junk(n):
    return "".join(rnd.choice("ACGT") for _ in range(n))


def reshape(bases, quals):
    s, q, n = list(bases), list(quals), len(bases)
    x = rnd.random() * (0.16 if every else 1.0)
    if x < 0.03:  # adapter tail
        k = rnd.randint(5, 60)
        s[n - k:] = ADAPTER1[:k]
    elif x < 0.06:  # chimeric head from elsewhere on the contig
        k = rnd.randint(30, 120)
        p = rnd.randint(0, len(ref) - k - 1)
        piece = ref[p:p + k]
        s[:k] = revcomp(piece) if rnd.random() < 0.5 else piece
    elif x < 0.10:  # low-quality tail with errors
        k = rnd.randint(10, 50)
        for i in range(n - k, n):
            q[i] = chr(33 + rnd.choice([2, 2, 2, 7, 8, 9, 11, 12]))
            if rnd.random() < 0.3:
                s[i] = rnd.choice("ACGT")
    elif x < 0.12:  # short junk head
        k = rnd.randint(5, 40)
        s[:k] = junk(k)
    elif x < 0.14:  # long junk head
        k = rnd.randint(100, 115)
        s[:k] = junk(k)
    elif x < 0.16:  # long junk tail
        k = rnd.randint(100, 115)
        s[n - k:] = junk(k)
    return "".join(s), "".join(q)


with open(out1, "w") as o1, open(out2, "w") as o2:
    for (n1, s1, q1), (n2, s2, q2) in zip(records(in1), records(in2)):
        if rnd.random() < 0.03:  # a short fragment: both reads run into the adapter
            size = rnd.randint(60, 149)
            p = rnd.randint(0, len(ref) - size - 1)
            fragment = ref[p:p + size]
            if rnd.random() < 0.5:
                fragment = revcomp(fragment)
            tail = junk(300)
            s1 = (fragment + ADAPTER1 + tail)[:len(s1)]
            s2 = (revcomp(fragment) + ADAPTER2 + tail)[:len(s2)]
        s1, q1 = reshape(s1, q1)
        s2, q2 = reshape(s2, q2)
        o1.write(f"{n1}\n{s1}\n+\n{q1}\n")
        o2.write(f"{n2}\n{s2}\n+\n{q2}\n")
