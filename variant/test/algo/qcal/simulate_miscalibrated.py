#!/usr/bin/python3
"""Simulates read pairs whose reported qualities are known to be wrong.

usage: simulate_miscalibrated.py OUTDIR [--fasta-gz F] [--start S] [--length N]
                                 [--coverage C] [--seed N] [--no-truth]

Writes to OUTDIR:
  ref.fa(.fai)        the slice [S, S + N) of the first contig of F, named "20"
  sim.bam(.bai)       coordinate-sorted pairs with their true alignments, two
                      read groups (PL ILLUMINA, PU unit1 / unit2)
  known.vcf.gz(.tbi)  the planted SNPs (one every 1,000 bases, homozygous)
  truth.tsv           per recalibration cell, the observations and mismatches
                      the reads really carry (with and without the SNP bases)

Reported qualities come in runs along each read. Substitution errors occur at the rate of the reported quality minus 5 (unit1)
or minus 2 (unit2), twice as often past cycle 100 of second reads and three
times as often on a G sequenced after a C. Insertions (1e-4 per base) and
deletions (3e-4 per base) follow a base in sequencing order.
"""
import argparse
import gzip
import os
import subprocess
import sys

import numpy as np

READ_LENGTH = 150
GROUPS = [("rgA", "unit1", 5.0), ("rgB", "unit2", 2.0)]
QUALITIES = np.array([20, 25, 30, 35, 40])
INSERTION_RATE = 1e-4
DELETION_RATE = 3e-4
SITE_SPACING = 1000
BASES = np.frombuffer(b"ACGT", dtype=np.uint8)
COMPLEMENT = np.zeros(256, dtype=np.uint8)
for a, b in zip(b"ACGTN", b"TGCAN"):
    COMPLEMENT[a] = b
CODE = np.full(256, 4, dtype=np.int64)
for i, b in enumerate(b"ACGT"):
    CODE[b] = i
CYCLES = 2 * READ_LENGTH + 1


def read_slice(path, start, length):
    """Bases [start, start + length) of the first record of a gzipped FASTA."""
    out = bytearray()
    seen = 0
    with gzip.open(path, "rb") as f:
        f.readline()
        for line in f:
            if line.startswith(b">"):
                break
            line = line.rstrip()
            if seen + len(line) > start:
                out += line[max(0, start - seen):]
                if len(out) >= length:
                    break
            seen += len(line)
    return np.frombuffer(bytes(out[:length]).upper(), dtype=np.uint8).copy()


def quality_profile(rng, n):
    """Reported qualities per base: three runs along the read, lower toward its end.

    Runs keep the neighbours of most bases at the same quality, so the errors
    that base alignment quality spreads over a few bases stay in their cell."""
    weights = np.array([[0.05, 0.10, 0.20, 0.30, 0.35], [0.10, 0.15, 0.25, 0.30, 0.20],
                        [0.25, 0.25, 0.20, 0.20, 0.10]])
    runs = np.stack([rng.choice(len(QUALITIES), n, p=w) for w in weights], axis=1)
    first_end = rng.integers(30, 80, n)[:, None]
    second_end = rng.integers(90, 140, n)[:, None]
    t = np.arange(READ_LENGTH)[None, :]
    run = (t >= first_end).astype(np.int64) + (t >= second_end)
    return QUALITIES[np.take_along_axis(runs, run, axis=1)]


class Tally:
    """Observations and mismatches per recalibration cell (with and without the SNP bases)."""

    def __init__(self):
        self.cells = {}

    def add(self, key_parts, sizes, observed, hit, keep):
        """key_parts: integer arrays combined with sizes into one index per base."""
        total = int(np.prod(sizes))
        key = np.zeros(observed.shape, dtype=np.int64)
        for part, size in zip(key_parts, sizes):
            key = key * size + part
        # bases that are not observations go to one extra cell
        key = np.where(observed, key, total).ravel()
        store = self.cells.setdefault(tuple(sizes), np.zeros((4, total), dtype=np.int64))
        hit = hit.ravel()
        keep = keep.ravel()
        for row, weights in enumerate((keep, keep & hit, None, hit)):
            counts = np.bincount(key, weights=weights, minlength=total + 1)
            store[row] += counts[:total].astype(np.int64)


def place_fragments(rng, unknown, n):
    """Fragment starts whose 460 bases hold no unknown (N) base."""
    begin = rng.integers(0, len(unknown) - 461, n)
    while True:
        bad = unknown[begin + 460] - unknown[begin] > 0
        if not bad.any():
            return begin
        begin[bad] = rng.integers(0, len(unknown) - 461, int(bad.sum()))


def simulate_reads(rng, ref, unknown, sites_alt, n_pairs):
    """Both reads of n_pairs fragments: sequencing-order bases, qualities and layout."""
    n = 2 * n_pairs
    fragment = rng.integers(250, 450, n_pairs)
    begin = place_fragments(rng, unknown, n_pairs)
    reverse_first = rng.random(n_pairs) < 0.5
    # read 2k is the first of pair, 2k + 1 the second
    second = np.tile([False, True], n_pairs)
    reverse = np.empty(n, dtype=bool)
    reverse[0::2] = reverse_first
    reverse[1::2] = ~reverse_first
    group = np.repeat(rng.integers(0, 2, n_pairs), 2)
    quals = quality_profile(rng, n)

    roll = rng.random((n, READ_LENGTH))
    inserted_after = roll < INSERTION_RATE
    deleted_after = (roll >= INSERTION_RATE) & (roll < INSERTION_RATE + DELETION_RATE)
    inserted_after[:, -1] = False
    deleted_after[:, -1] = False
    inserted = np.zeros_like(inserted_after)
    inserted[:, 1:] = inserted_after[:, :-1]
    deleted_before = np.zeros_like(deleted_after)
    deleted_before[:, 1:] = deleted_after[:, :-1]
    # reference offset of each base in sequencing direction (inserted bases: the base before)
    offset = np.cumsum(~inserted, axis=1) - 1 + np.cumsum(deleted_before, axis=1)
    span = offset[:, -1] + 1
    fragment_pairs = np.repeat(fragment, 2)
    fragment_begin = np.repeat(begin, 2)
    # forward reads start at the fragment start, reverse reads end at its end
    start = np.where(reverse, fragment_begin + fragment_pairs - span, fragment_begin)
    position = np.where(reverse[:, None], start[:, None] + span[:, None] - 1 - offset, start[:, None] + offset)
    template = ref[position]
    alt = sites_alt[position]
    template = np.where(alt > 0, alt, template)
    template = np.where(reverse[:, None], COMPLEMENT[template], template)
    reference_base = np.where(reverse[:, None], COMPLEMENT[ref[position]], ref[position])
    at_site = (sites_alt[position] > 0) & ~inserted

    offsets = np.array([g[2] for g in GROUPS])[group]
    rate = 10.0 ** (-(quals - offsets[:, None]) / 10.0)
    cycle = np.arange(1, READ_LENGTH + 1)
    rate = rate * np.where(second[:, None] & (cycle[None, :] > 100), 2.0, 1.0)
    previous = np.zeros_like(template)
    previous[:, 1:] = template[:, :-1]
    rate = rate * np.where((previous == ord("C")) & (template == ord("G")), 3.0, 1.0)
    error = (rng.random((n, READ_LENGTH)) < rate) & ~inserted
    shift = rng.integers(1, 4, (n, READ_LENGTH))
    seq = template.copy()
    seq[error] = BASES[(CODE[template[error]] + shift[error]) % 4]
    seq[inserted] = BASES[rng.integers(0, 4, int(inserted.sum()))]
    mismatch = ~inserted & (seq != reference_base)
    return dict(seq=seq, quals=quals, reverse=reverse, second=second, group=group, start=start, span=span,
                inserted=inserted, deleted_after=deleted_after, inserted_after=inserted_after, at_site=at_site,
                mismatch=mismatch, fragment_begin=fragment_begin, fragment=fragment_pairs)


def tally_reads(tally, r):
    n = len(r["group"])
    seq_code = CODE[r["seq"]]
    group = np.broadcast_to(r["group"][:, None], (n, READ_LENGTH))
    quals = r["quals"]
    keep = ~r["at_site"]
    observed = np.ones((n, READ_LENGTH), dtype=bool)
    sign = np.where(r["second"], -1, 1)
    cycle = sign[:, None] * np.arange(1, READ_LENGTH + 1)[None, :] + READ_LENGTH
    ctx2 = np.full((n, READ_LENGTH), -1, dtype=np.int64)
    ctx2[:, 1:] = seq_code[:, :-1] * 4 + seq_code[:, 1:]
    ctx3 = np.full((n, READ_LENGTH), -1, dtype=np.int64)
    ctx3[:, 2:] = seq_code[:, :-2] * 16 + seq_code[:, 1:-1] * 4 + seq_code[:, 2:]
    indel_cycle = np.zeros((n, READ_LENGTH), dtype=bool)
    indel_cycle[:, 4:-4] = True
    mismatch = r["mismatch"]
    tally.add([group, quals], [2, 94], observed, mismatch, keep)
    valid = ctx2 >= 0
    tally.add([group, quals, np.maximum(ctx2, 0)], [2, 94, 16], observed & valid, mismatch, keep)
    tally.add([group, quals, cycle], [2, 94, CYCLES], observed, mismatch, keep)
    for event, hit in ((1, r["inserted_after"]), (2, r["deleted_after"])):
        ev = np.full((n, READ_LENGTH), event, dtype=np.int64)
        tally.add([group, ev], [2, 3], observed, hit, keep)
        tally.add([group, ev, np.maximum(ctx3, 0)], [2, 3, 64], observed & (ctx3 >= 0), hit, keep)
        tally.add([group, ev, cycle], [2, 3, CYCLES], observed & indel_cycle, hit, keep)


def context_text(key, k):
    return "".join("ACGT"[(key >> (2 * (k - 1 - t))) & 3] for t in range(k))


def write_truth(tally, path):
    lines = ["ReadGroup\tEventType\tCovariate\tQualityScore\tValue\tObservations\tErrors\tObservationsAll\tErrorsAll"]

    def rows(sizes, label, value_of, quality_of):
        store = tally.cells[tuple(sizes)]
        for index in np.nonzero(store[2])[0]:
            parts = []
            rest = int(index)
            for size in reversed(sizes):
                parts.append(rest % size)
                rest //= size
            parts.reverse()
            counts = "\t".join(str(int(v)) for v in store[:, index])
            g = GROUPS[parts[0]][0]
            event, quality, value = quality_of(parts), None, value_of(parts)
            yield f"{g}\t{event[0]}\t{label}\t{event[1]}\t{value}\t{counts}"

    lines += rows([2, 94], "QualityScore", lambda p: p[1], lambda p: ("M", p[1]))
    lines += rows([2, 94, 16], "Context", lambda p: context_text(p[2], 2), lambda p: ("M", p[1]))
    lines += rows([2, 94, CYCLES], "Cycle", lambda p: p[2] - READ_LENGTH, lambda p: ("M", p[1]))
    lines += rows([2, 3], "QualityScore", lambda p: 45, lambda p: ("MID"[p[1]], 45))
    lines += rows([2, 3, 64], "Context", lambda p: context_text(p[2], 3), lambda p: ("MID"[p[1]], 45))
    lines += rows([2, 3, CYCLES], "Cycle", lambda p: p[2] - READ_LENGTH, lambda p: ("MID"[p[1]], 45))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def cigar_of(inserted, deleted_after, reverse):
    """CIGAR in reference order of one read."""
    ops = []
    for t in range(READ_LENGTH):
        ops.append("I" if inserted[t] else "M")
        if deleted_after[t]:
            ops.append("D")
    if reverse:
        ops.reverse()
    out = []
    for op in ops:
        if out and out[-1][1] == op:
            out[-1][0] += 1
        else:
            out.append([1, op])
    return "".join(f"{n}{op}" for n, op in out)


def sam_lines(r, contig, first_name):
    n = len(r["group"])
    stored = np.where(r["reverse"][:, None], COMPLEMENT[r["seq"][:, ::-1]], r["seq"])
    quals = np.where(r["reverse"][:, None], r["quals"][:, ::-1], r["quals"])
    qual_text = (quals + 33).astype(np.uint8)
    plain = ~(r["inserted"].any(axis=1) | r["deleted_after"].any(axis=1))
    out = []
    for i in range(n):
        mate = i ^ 1
        flag = 0x1 | 0x2 | (0x80 if r["second"][i] else 0x40)
        if r["reverse"][i]:
            flag |= 0x10
        if r["reverse"][mate]:
            flag |= 0x20
        left = min(r["start"][i], r["start"][mate])
        right = max(r["start"][i] + r["span"][i], r["start"][mate] + r["span"][mate])
        tlen = right - left if not r["reverse"][i] else -(right - left)
        cigar = f"{READ_LENGTH}M" if plain[i] else cigar_of(r["inserted"][i], r["deleted_after"][i], r["reverse"][i])
        out.append(f"p{first_name + i // 2}\t{flag}\t{contig}\t{r['start'][i] + 1}\t60\t{cigar}\t=\t"
                   f"{r['start'][mate] + 1}\t{tlen}\t{stored[i].tobytes().decode()}\t"
                   f"{qual_text[i].tobytes().decode()}\tRG:Z:{GROUPS[r['group'][i]][0]}")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--fasta-gz", default="/usr/share/doc/vt/examples/ref/20.fa.gz")
    parser.add_argument("--start", type=int, default=2000000)
    parser.add_argument("--length", type=int, default=2000000)
    parser.add_argument("--coverage", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--no-truth", action="store_true")
    args = parser.parse_args()
    out = args.out
    rng = np.random.default_rng(args.seed)
    contig = "20"

    ref = read_slice(args.fasta_gz, args.start, args.length)
    if len(ref) != args.length:
        sys.exit("the slice passes the end of the contig")
    # prefix counts of bases other than A, C, G and T, where no read goes
    unknown = np.concatenate([[0], np.cumsum(CODE[ref] > 3)])
    if unknown[-1] > len(ref) // 2:
        sys.exit("the slice is mostly unknown bases")
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(f">{contig}\n")
        text = ref.tobytes().decode()
        f.write("\n".join(text[i:i + 60] for i in range(0, len(text), 60)) + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)

    sites_alt = np.zeros(len(ref), dtype=np.uint8)
    site_positions = np.arange(SITE_SPACING // 2, len(ref), SITE_SPACING)
    site_positions = site_positions[CODE[ref[site_positions]] < 4]
    sites_alt[site_positions] = BASES[(CODE[ref[site_positions]] + 2) % 4]
    vcf = os.path.join(out, "known.vcf")
    with open(vcf, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write(f"##contig=<ID={contig},length={len(ref)}>\n")
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for p in site_positions:
            f.write(f"{contig}\t{p + 1}\t.\t{chr(ref[p])}\t{chr(sites_alt[p])}\t.\tPASS\t.\n")
    subprocess.run(["bgzip", "-f", vcf], check=True)
    subprocess.run(["tabix", "-p", "vcf", vcf + ".gz"], check=True)

    header = [f"@HD\tVN:1.6\tSO:unsorted", f"@SQ\tSN:{contig}\tLN:{len(ref)}"]
    for gid, unit, _ in GROUPS:
        header.append(f"@RG\tID:{gid}\tPL:ILLUMINA\tPU:{unit}\tLB:lib1\tSM:sample1")
    sorter = subprocess.Popen(["samtools", "sort", "-@", str(args.threads), "-l", "1", "-o",
                               os.path.join(out, "sim.bam"), "-"], stdin=subprocess.PIPE)
    sorter.stdin.write(("\n".join(header) + "\n").encode())
    pairs = int(args.coverage * len(ref) / (2 * READ_LENGTH))
    tally = Tally()
    chunk = 5000
    for first in range(0, pairs, chunk):
        r = simulate_reads(rng, ref, unknown, sites_alt, min(chunk, pairs - first))
        if not args.no_truth:
            tally_reads(tally, r)
        sorter.stdin.write(("\n".join(sam_lines(r, contig, first)) + "\n").encode())
    sorter.stdin.close()
    if sorter.wait() != 0:
        sys.exit("samtools sort failed")
    subprocess.run(["samtools", "index", os.path.join(out, "sim.bam")], check=True)
    if not args.no_truth:
        write_truth(tally, os.path.join(out, "truth.tsv"))


if __name__ == "__main__":
    main()
