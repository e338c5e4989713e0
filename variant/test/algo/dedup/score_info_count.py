#!/usr/bin/python3
"""Independent count of score-file records and paired read spans with pysam.

records BAM MASK REDUCE THRESHOLD SHARD STEP READAHEAD READBEHIND
    Prints the expected record lines, sorted like the score file: the walk
    cuts every contig into shards and steps; each step fetches the reads
    overlapping [a - readbehind, b) ([a - readbehind, b + readahead) at the
    shard end) in file order and handles the reads starting in
    [max(shard begin, a - readahead), b - readahead) (b at the shard end).
    A read gets a record when its flag word has no MASK bit, it is paired, its
    mate has a contig and a position and lies on another contig or at least
    THRESHOLD bases away, and, with REDUCE, another read of its fetched list
    shares its unclipped 5' end, mate contig and orientation bits.

spans BAM
    Prints "max_read_span = N" and the histogram lines of the spans (end -
    start) of the paired reads that are neither secondary nor supplementary.
"""
import bisect
import sys

import pysam

SOFT_CLIP, HARD_CLIP = 4, 5


def clip_length(ops):
    total = 0
    for op, length in ops:
        if op == SOFT_CLIP:
            total += length
        elif op != HARD_CLIP:
            break
    return total


def end_of(r):
    # Without a CIGAR a read covers one base.
    return r.reference_end if r.cigartuples else r.reference_start + 1


def five_prime(r):
    ops = r.cigartuples or []
    if r.flag & 0x10:
        return end_of(r) - 1 + clip_length(reversed(ops))
    return r.reference_start - clip_length(ops)


def score(r):
    quals = r.query_qualities
    if quals is None:
        return 255 * r.query_length
    return sum(q for q in quals if q > 14)


def marks(r):
    """Mark byte of the flag word: badmate 1, malformed 2, MAPQ 255 4, MAPQ 0 8,
    N operation 32, no reference bases 64. bwa writes no CIGAR with misplaced
    clips or indels, so the bad-CIGAR mark (16) never applies here."""
    m = 0
    if (r.flag & 1) and not (r.flag & 8) and r.next_reference_id != r.reference_id:
        m |= 1
    if r.mapping_quality == 255:
        m |= 4
    elif r.mapping_quality == 0:
        m |= 8
    if r.flag & 4:
        return m | (2 if r.query_length == 0 else 0)
    ops = r.cigartuples or []
    query = sum(n for op, n in ops if op in (0, 1, 4, 7, 8))
    if r.query_length == 0 or (ops and query != r.query_length):
        m |= 2
    if any(op == 3 for op, _ in ops):
        m |= 32
    if sum(n for op, n in ops if op in (0, 2, 3, 7, 8)) == 0:
        m |= 64
    return m


def flag_word(r):
    return marks(r) << 16 | r.flag


def cigar_text(r):
    return "".join("%d%s" % (n, "MIDNSHP=XB"[op]) for op, n in (r.cigartuples or []))


def is_far(r, threshold):
    if r.next_reference_id < 0 or r.next_reference_start < 0:
        return False
    if r.reference_id != r.next_reference_id:
        return True
    return abs(r.reference_start - r.next_reference_start) >= threshold


def records(path, mask, reduce, threshold, shard, step, ahead, behind):
    bam = pysam.AlignmentFile(path)
    names = bam.references
    by_contig = {}
    for r in bam.fetch(until_eof=True):
        if r.reference_id >= 0:
            by_contig.setdefault(r.reference_id, []).append(r)
    out = []
    for tid, reads in by_contig.items():
        starts = [r.reference_start for r in reads]
        ends = [max(end_of(r), r.reference_start + 1) for r in reads]
        longest = max(e - s for s, e in zip(starts, ends))
        keys = [(five_prime(r), (r.flag >> 4) & 3, r.next_reference_id) for r in reads]
        length = bam.lengths[tid]
        for shard_begin in range(0, length, shard):
            shard_end = min(length, shard_begin + shard)
            for a in range(shard_begin, shard_end, step):
                b = min(shard_end, a + step)
                last = b >= shard_end
                fetch_begin, fetch_end = max(0, a - behind), (b + ahead if last else b)
                lo = bisect.bisect_left(starts, fetch_begin - longest)
                hi = bisect.bisect_left(starts, fetch_end)
                fetched = [i for i in range(lo, hi) if ends[i] > fetch_begin]
                begin, end = max(shard_begin, a - ahead), (b if last else max(0, b - ahead))
                counts = {}
                for i in fetched:
                    counts[keys[i]] = counts.get(keys[i], 0) + 1
                for ordinal, i in enumerate(fetched, 1):
                    r = reads[i]
                    if flag_word(r) & mask or not r.flag & 1 or not is_far(r, threshold):
                        continue
                    if not begin <= r.reference_start < end:
                        continue
                    if reduce and counts[keys[i]] < 2:
                        continue
                    line = "%s\t%d\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%s;%s" % (
                        names[r.next_reference_id], r.next_reference_start + 1, five_prime(r), score(r),
                        flag_word(r), ordinal, cigar_text(r), r.query_name)
                    out.append((r.next_reference_id, r.next_reference_start + 1, line.encode()))
    for _, _, line in sorted(out):
        print(line.decode())


def spans(path):
    counts = {}
    for r in pysam.AlignmentFile(path).fetch(until_eof=True):
        if r.reference_id < 0 or not r.flag & 1 or r.flag & 0x900:
            continue
        span = end_of(r) - r.reference_start
        counts[span] = counts.get(span, 0) + 1
    print("max_read_span = %d" % max(counts, default=0))
    total = sum(counts.values())
    running = 0
    for span in sorted(counts):
        running += counts[span]
        print("%d\t%d\t%d\t%f" % (span, counts[span], running, running / total))


if __name__ == "__main__":
    if sys.argv[1] == "records":
        records(sys.argv[2], *(int(v, 0) for v in sys.argv[3:10]))
    else:
        spans(sys.argv[2])
