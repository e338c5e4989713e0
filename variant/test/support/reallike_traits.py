#!/usr/bin/env python3
"""Traits of real genomes and reads for the "reallike" sample of
paralog_chr20.sh.

dups REF.fa SEED N: overwrites N stretches of 3-12 kb of the one-contig
REF.fa with diverged (1-3 %, a tenth of the changes 1-2 base indels) copies
of other stretches, as segmental duplications of a real genome do, so that
reads of either copy map with MAPQ 0 or onto the wrong one; the contig keeps
its length. Writes "source target length divergence" lines to stdout.

homopolymers IN.fq OUT.fq SEED: adds the indel errors of real reads in
homopolymer runs: a run of L >= 5 bases gains or loses one base with
probability 0.03 (L - 4) (at most 0.3); the read keeps its length (a
deletion takes a random base at the end, an insertion drops the last one).

Only random.random() draws are used, so a seed gives the same output on
every Python 3.
"""
import random
import sys

BASES = "ACGT"


def below(rng, n):
    return min(int(rng.random() * n), n - 1)


def diverge(rng, piece, rate):
    out = []
    for b in piece:
        if rng.random() < rate:
            if rng.random() < 0.1:
                if rng.random() < 0.5:
                    continue
                out.append(b + BASES[below(rng, 4)])
                continue
            out.append([c for c in BASES if c != b][below(rng, 3)])
        else:
            out.append(b)
    return "".join(out)


def dups(path, seed, n):
    rng = random.Random(seed)
    with open(path) as f:
        name = f.readline().strip()
        seq = "".join(line.strip().upper() for line in f)
    taken = []
    while len(taken) < 2 * n:
        size = 3000 + below(rng, 9000)
        src = below(rng, len(seq) - size)
        dst = below(rng, len(seq) - size)
        spans = [(src, src + size), (dst, dst + size)]
        if abs(src - dst) < size + 20000 or any(a < e + 5000 and s < b + 5000 for a, b in spans for s, e in taken):
            continue
        piece = seq[src:src + size]
        if piece.count("N") > 0:
            continue
        rate = 0.01 + 0.02 * rng.random()
        copy = (diverge(rng, piece, rate) + seq[dst + size:dst + 2 * size])[:size]
        seq = seq[:dst] + copy + seq[dst + size:]
        taken += spans
        print(src, dst, size, "%.4f" % rate)
    with open(path, "w") as f:
        f.write(name + "\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def homopolymers(src, dst, seed):
    rng = random.Random(seed)
    with open(src) as f, open(dst, "w") as o:
        while True:
            name = f.readline()
            if not name:
                return
            s = f.readline().strip()
            plus = f.readline()
            q = f.readline().strip()
            n, i = len(s), 0
            while i < len(s):
                j = i
                while j < len(s) and s[j] == s[i]:
                    j += 1
                run = j - i
                if run >= 5 and rng.random() < min(0.3, 0.03 * (run - 4)):
                    if rng.random() < 0.5:
                        s = s[:i] + s[i + 1:] + BASES[below(rng, 4)]
                        q = q[:i] + q[i + 1:] + q[-1]
                        j -= 1
                    else:
                        s = (s[:i] + s[i] + s[i:])[:n]
                        q = (q[:i] + q[i] + q[i:])[:n]
                        j += 1
                i = max(j, i + 1)
            o.write(f"{name}{s}\n{plus}{q}\n")


if sys.argv[1] == "dups":
    dups(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
elif sys.argv[1] == "homopolymers":
    homopolymers(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    sys.exit("usage: reallike_traits.py dups REF.fa SEED N | homopolymers IN.fq OUT.fq SEED")
