#!/usr/bin/env python3
"""Long-read duplicate-marking inputs made at run time from aligned reads.

long_read_fixture.py marks IN.bam OUT.sam TRUTH [--seed N] [--tolerance T]
    Primary alignments of IN.bam whose unclipped starts lie more than 30
    bases apart become originals in two read groups (libraries lib1, lib2);
    some carry a "CB" tag. A third of them get 1-4 copies whose unclipped
    ends move by 0-8 bases through their soft clips (the aligned position
    stays, so a family never straddles a range edge), some in the other
    library, with another "CB" or none; planted chains (shifts 0, 4, 8) and
    pairs 5 apart; spliced families (one N operation) with look-alikes
    whose N moves; secondary, supplementary, QC-failed, placed-unmapped and
    unplaced copies. Every record has a distinct name and a constant
    quality, so quality sums differ inside each family. TRUTH lists the
    names of the duplicates: per library, "CB" and N sections, records whose
    unclipped start and end are both within T of each other join
    (transitively); all but the highest quality sum of each group.

long_read_fixture.py straddle IN.bam OUT.sam [--seed N]
    Primary alignments of IN.bam as originals in one library. Originals
    whose aligned start lies within 36 bases before a range edge of
    readahead 37, 100 or 250 (positions 963, 900 or 750 modulo 1000) get
    one or two copies whose aligned start lies past that edge, at most 38
    bases on (leading aligned bases become soft clip), with unclipped ends
    moved out by up to 4 bases; a third of the others get copies with aligned
    starts up to 6 bases on and ends moved by up to 8. Distinct quality sums,
    the original best in most families. Prints the number of copies that
    cross an edge.

long_read_fixture.py oracle IN.bam SHARD [--tolerance T] [--range R]
    The duplicates the marking rules give, one name a line: per shard of
    SHARD bases of each contig, the eligible reads whose aligned start lies
    in the shard or less than R bases after it are grouped (library, "CB",
    N sections; unclipped starts and ends within T, transitively), and of
    each group every read starting in the shard but the best (highest
    quality sum, then the smallest name) is a duplicate.

long_read_fixture.py peer IN.bam OUT.sam [--seed N]
    For comparisons with picard and samtools: one library, no tags, primary
    alignments only; copies keep the 5' end (the other end moves); no
    forward and reverse read share a 5' position. Quality sums stay below
    picard's cap on scores, so all three tools rank reads alike.

long_read_fixture.py umi IN.bam OUT.sam LIST.txt LIST.txt.gz [--seed N]
    UMI families: one library, primary alignments, each original with
    0-3 copies whose ends move by up to 4 bases; every family shares one
    "XR" value of a 16-base cell barcode, a 12-base UMI and, for some
    families, 4 more bases. Some originals get a second family at the same
    place under another UMI; some families get secondary and supplementary
    copies. A third of the barcodes are missing from the superlist, which
    is written as plain text and gzip.

long_read_fixture.py umi-check OUT.bam LIST.txt COUNTS
    Prints "checked N unlisted M" (records, kept records with an unlisted
    barcode), then the records whose "UB" is not characters 17-28 of their
    "XR"; and writes the counts expected of the
    non-duplicate records whose barcode the superlist holds, by count and
    then barcode, both descending.

long_read_fixture.py bench OUT.bam CONTIG LENGTH [--reads N] [--pile N] [--seed N]
    Streams a coordinate-sorted BAM for benchmarks without aligning: N
    reads of 1-3 kb at random places of one contig, a tenth of them with
    1-3 copies whose ends move by up to 8 bases, and a pile of reads with
    jittered ends at the middle of the contig (one range of that many
    reads).
"""
import argparse
import gzip
import random

import pysam

GROUP_MASK = 0x4 | 0x100 | 0x200 | 0x800


def ops(cigar):
    return [list(op) for op in cigar]


def clips(cigar):
    lead = trail = 0
    i = 0
    while i < len(cigar) and cigar[i][0] in (4, 5):
        lead += cigar[i][1] if cigar[i][0] == 4 else 0
        i += 1
    j = len(cigar) - 1
    while j >= 0 and cigar[j][0] in (4, 5):
        trail += cigar[j][1] if cigar[j][0] == 4 else 0
        j -= 1
    return lead, trail


def ref_length(cigar):
    return sum(n for op, n in cigar if op in (0, 2, 3, 7, 8))


def unclipped(rec):
    lead, trail = clips(rec['cigar'])
    start = rec['pos'] - lead
    return start, rec['pos'] + ref_length(rec['cigar']) + trail


def sections(rec):
    out, at = [], rec['pos']
    for op, n in rec['cigar']:
        if op == 3:
            out.append((at, at + n))
        if op in (0, 2, 3, 7, 8):
            at += n
    return tuple(out)


def score(rec):
    return sum(q for q in rec['qual'] if q >= 15)


def set_clip(rec, side, new_length, rng):
    """Sets the soft clip on one side (0 leading, 1 trailing) to new_length bases."""
    cigar = rec['cigar']
    idx = 0 if side == 0 else len(cigar) - 1
    have = cigar[idx][1] if cigar and cigar[idx][0] == 4 else 0
    seq = rec['seq']
    if new_length > have:
        extra = ''.join(rng.choice('ACGT') for _ in range(new_length - have))
        seq = extra + seq if side == 0 else seq + extra
    elif new_length < have:
        cut = have - new_length
        seq = seq[cut:] if side == 0 else seq[:len(seq) - cut]
    if have:
        if new_length:
            cigar[idx][1] = new_length
        else:
            del cigar[idx]
    elif new_length:
        if side == 0:
            cigar.insert(0, [4, new_length])
        else:
            cigar.append([4, new_length])
    rec['seq'] = seq


def jittered(rec, d_start, d_end, rng):
    """A copy whose unclipped start moves by d_start and end by d_end."""
    c = dict(rec)
    c['cigar'] = ops(rec['cigar'])
    c['tags'] = dict(rec['tags'])
    lead, trail = clips(c['cigar'])
    # A leading hard clip keeps its place: soft clips only sit inside it.
    if c['cigar'][0][0] == 5 or c['cigar'][-1][0] == 5:
        return None
    if lead - d_start < 0 or trail + d_end < 0:
        return None
    set_clip(c, 0, lead - d_start, rng)
    set_clip(c, 1, trail + d_end, rng)
    return c


def with_quality(rec, q):
    rec['qual'] = [q] * len(rec['seq'])
    return rec


def distinct_qualities(family, rng):
    used = set()
    for rec in family:
        while True:
            q = rng.randint(20, 60)
            s = q * len(rec['seq'])
            if s not in used:
                used.add(s)
                with_quality(rec, q)
                break


def low_qualities(family, rng):
    """Distinct sums below picard's score cap (16,383): k bases of 30, the rest 10."""
    for k, rec in zip(rng.sample(range(50, 500), len(family)), family):
        rec['qual'] = [30] * k + [10] * (len(rec['seq']) - k)


def load_originals(path, primary_only=True):
    out, last_start = [], None
    with pysam.AlignmentFile(path) as f:
        for a in f:
            if a.is_unmapped or a.is_secondary or a.is_supplementary:
                continue
            if a.cigartuples[0][0] == 5 or a.cigartuples[-1][0] == 5:
                continue
            rec = {'name': a.query_name, 'flag': a.flag & 0x10, 'tid': a.reference_id, 'pos': a.reference_start,
                   'mapq': a.mapping_quality, 'cigar': ops(a.cigartuples), 'seq': a.query_sequence,
                   'qual': list(a.query_qualities), 'tags': {}}
            start = unclipped(rec)[0]
            if last_start is not None and start - last_start <= 30:
                continue
            last_start = start
            out.append(rec)
    return out


def write_sam(path, header, records):
    with pysam.AlignmentFile(path, 'w', header=header) as o:
        for rec in records:
            a = pysam.AlignedSegment(o.header)
            a.query_name = rec['name']
            a.flag = rec['flag']
            a.reference_id = rec['tid']
            a.reference_start = rec['pos']
            a.mapping_quality = rec['mapq']
            if rec['cigar'] is not None:
                a.cigartuples = [tuple(op) for op in rec['cigar']]
            a.query_sequence = rec['seq']
            a.query_qualities = pysam.qualitystring_to_array(''.join(chr(q + 33) for q in rec['qual']))
            for k, v in rec['tags'].items():
                a.set_tag(k, v, value_type='Z')
            o.write(a)


def header_of(path, groups):
    with pysam.AlignmentFile(path) as f:
        h = f.header.to_dict()
    h.pop('PG', None)
    h['HD'] = {'VN': '1.6', 'SO': 'unsorted'}
    h['RG'] = [{'ID': rg, 'SM': 's1', 'LB': lb} for rg, lb in groups]
    return h


def tolerance_groups(records, key_of, tolerance):
    """Groups of records with one key whose unclipped starts and ends lie
    within tolerance of each other, joined transitively."""
    by_key = {}
    for r in records:
        by_key.setdefault(key_of(r), []).append(r)
    out = []
    for members in by_key.values():
        ends = [unclipped(r) for r in members]
        parent = list(range(len(members)))

        def find(i):
            while parent[i] != i:
                parent[i] = parent[parent[i]]
                i = parent[i]
            return i

        for i in range(len(members)):
            for j in range(i + 1, len(members)):
                if abs(ends[i][0] - ends[j][0]) <= tolerance and abs(ends[i][1] - ends[j][1]) <= tolerance:
                    parent[find(i)] = find(j)
        groups = {}
        for i in range(len(members)):
            groups.setdefault(find(i), []).append(members[i])
        out.extend(groups.values())
    return out


def truth_of(records, tolerance):
    eligible = [r for r in records if not (r['flag'] & GROUP_MASK) and r['tid'] >= 0]
    duplicates = []
    for g in tolerance_groups(eligible, lambda r: (r['tags'].get('RG'), r['tags'].get('CB'), sections(r)), tolerance):
        best = max(g, key=score)
        duplicates.extend(r['name'] for r in g if r is not best)
    return duplicates


def spliced(rec, rng, at, length):
    c = dict(rec)
    c['tags'] = dict(rec['tags'])
    query = len(rec['seq'])
    c['seq'] = rec['seq']
    c['cigar'] = [[0, at], [3, length], [0, query - at]]
    return c


def namer(records):
    """Appends a record under a distinct name: original name, kind, serial."""
    serial = [0]

    def add(rec, kind):
        serial[0] += 1
        rec['name'] = '%s_%s%d' % (rec['name'].split('_')[0], kind, serial[0])
        records.append(rec)
    return add


def marks(args):
    rng = random.Random(args.seed)
    originals = load_originals(args.input)
    records = []
    add = namer(records)

    for n, o in enumerate(originals):
        o['tags'] = {'RG': 'rg1' if n % 5 else 'rg2'}
        if n % 3 == 0:
            o['tags']['CB'] = 'AAAC%04d' % (n % 7)
        family = [o]
        roll = rng.random()
        if roll < 0.33:
            for _ in range(rng.randint(1, 4)):
                c = jittered(o, rng.randint(-8, 8), rng.randint(-8, 8), rng)
                if c:
                    family.append(c)
        elif roll < 0.40:
            for d in (4, 8):   # a chain: 0-4 and 4-8 join 0 and 8
                c = jittered(o, d, 0, rng)
                if c:
                    family.append(c)
        elif roll < 0.45:
            c = jittered(o, 5, -5, rng)   # 5 apart: two groups
            if c:
                family.append(c)
        elif roll < 0.55 and len(o['seq']) > 800 and o['cigar'][0][0] != 4 and o['cigar'][-1][0] != 4:
            s = spliced(o, rng, 400, 150)
            family = [o, s]
            for d in (0, 3):
                c = jittered(s, -d, d, rng)
                if c:
                    family.append(c)
            look = spliced(o, rng, 410, 150)   # same ends, other section
            family.append(look)
        distinct_qualities(family, rng)
        extras = []
        for c in family[1:]:
            roll = rng.random()
            if roll < 0.1:
                c['tags']['RG'] = 'rg2' if c['tags']['RG'] == 'rg1' else 'rg1'
            elif roll < 0.2:
                c['tags']['CB'] = 'GGGT%04d' % rng.randint(0, 99)
            elif roll < 0.25:
                c['tags'].pop('CB', None)
        if rng.random() < 0.2:
            for flag in (0x100, 0x800, 0x200, 0x4):
                c = jittered(o, 0, 0, rng)
                c['flag'] |= flag
                if flag == 0x4:
                    c['cigar'] = None
                    c['mapq'] = 0
                extras.append(c)
            u = jittered(o, 0, 0, rng)
            u.update({'flag': 0x4, 'tid': -1, 'pos': -1, 'cigar': None, 'mapq': 0})
            extras.append(u)
        for i, rec in enumerate(family):
            add(rec, 'o' if i == 0 else 'd')
        for rec in extras:
            add(rec, 'x')
    header = header_of(args.input, [('rg1', 'lib1'), ('rg2', 'lib2')])
    write_sam(args.output, header, records)
    with open(args.truth, 'w') as t:
        for name in sorted(truth_of(records, args.tolerance)):
            t.write(name + '\n')


EDGES = (963, 900, 750)


def shifted(rec, s):
    """The record with its first s aligned bases turned into soft clip: the
    aligned start moves by s, the unclipped start stays."""
    cigar = rec['cigar']
    i = 1 if cigar[0][0] == 4 else 0
    if cigar[i][0] != 0 or cigar[i][1] <= s:
        return None
    cigar[i][1] -= s
    if i == 1:
        cigar[0][1] += s
    elif s:
        cigar.insert(0, [4, s])
    rec['pos'] += s
    return rec


def straddle(args):
    rng = random.Random(args.seed)
    records = []
    add = namer(records)
    crossing = 0
    for o in load_originals(args.input):
        o['tags'] = {'RG': 'rg1'}
        family = [o]
        gap = min((e - o['pos'] - 1) % 1000 + 1 for e in EDGES)
        if gap <= 36:
            for _ in range(rng.randint(1, 2)):
                c = jittered(o, rng.randint(-4, 0), rng.randint(0, 4), rng)
                c = c and shifted(c, rng.randint(gap, 38))
                if c:
                    family.append(c)
                    crossing += 1
        elif rng.random() < 0.33:
            for _ in range(rng.randint(1, 3)):
                c = jittered(o, rng.randint(-8, 8), rng.randint(-8, 8), rng)
                c = c and shifted(c, rng.randint(0, 6))
                if c:
                    family.append(c)
        distinct_qualities(family, rng)
        if len(family) > 1 and rng.random() < 0.8:
            with_quality(family[0], max(r['qual'][0] for r in family) + 1)
        for i, rec in enumerate(family):
            add(rec, 'o' if i == 0 else 'd')
    write_sam(args.output, header_of(args.input, [('rg1', 'lib1')]), records)
    print(crossing)


def oracle(args):
    reads = {}
    with pysam.AlignmentFile(args.input) as f:
        libraries = {rg['ID']: rg.get('LB', '') for rg in f.header.to_dict().get('RG', [])}
        lengths = dict(zip(f.references, f.lengths))
        for a in f:
            if a.is_unmapped or a.flag & GROUP_MASK:
                continue
            rec = {'name': a.query_name, 'pos': a.reference_start, 'cigar': ops(a.cigartuples),
                   'qual': list(a.query_qualities)}
            rg = a.get_tag('RG') if a.has_tag('RG') else None
            cb = a.get_tag('CB') if a.has_tag('CB') else None
            rec['key'] = (libraries.get(rg, ''), cb, sections(rec))
            reads.setdefault(a.reference_name, []).append(rec)
    duplicates = []
    for contig, members in reads.items():
        for begin in range(0, lengths[contig], args.shard):
            end = begin + args.shard
            cands = [r for r in members if begin <= r['pos'] < end + args.range]
            for g in tolerance_groups(cands, lambda r: r['key'], args.tolerance):
                best = min(g, key=lambda r: (-score(r), r['name']))
                duplicates.extend(r['name'] for r in g if r is not best and begin <= r['pos'] < end)
    for name in sorted(duplicates):
        print(name)


def five_prime(rec):
    start, end = unclipped(rec)
    return end - 1 if rec['flag'] & 0x10 else start


def peer(args):
    rng = random.Random(args.seed)
    originals = load_originals(args.input)
    records = []
    for n, o in enumerate(originals):
        o['tags'] = {'RG': 'rg1'}
        family = [o]
        if rng.random() < 0.4:
            for _ in range(rng.randint(1, 3)):
                d = rng.randint(-30, 30)
                c = jittered(o, 0, d, rng) if not o['flag'] & 0x10 else jittered(o, d, 0, rng)
                if c:
                    family.append(c)
        low_qualities(family, rng)
        for i, rec in enumerate(family):
            rec['name'] = '%s_p%d_%d' % (o['name'].split('_')[0], n, i)
            records.append(rec)
    # Our key has no strand: drop families whose 5' ends meet across strands.
    forward = {five_prime(r) for r in records if not r['flag'] & 0x10}
    kept = []
    for r in records:
        p = five_prime(r)
        if r['flag'] & 0x10 and any(abs(p - f) <= 2 for f in forward):
            continue
        kept.append(r)
    write_sam(args.output, header_of(args.input, [('rg1', 'lib1')]), kept)


def random_bases(rng, n):
    return ''.join(rng.choice('ACGT') for _ in range(n))


def umi(args):
    rng = random.Random(args.seed)
    barcodes = [random_bases(rng, 16) for _ in range(12)]
    listed = barcodes[:8]
    records = []
    add = namer(records)

    def family_of(o):
        family = [o]
        for _ in range(rng.randint(0, 3)):
            c = jittered(o, rng.randint(-4, 4), rng.randint(-4, 4), rng)
            if c:
                family.append(c)
        xr = rng.choice(barcodes) + random_bases(rng, 12) + (random_bases(rng, 4) if rng.random() < 0.3 else '')
        for rec in family:
            rec['tags'] = {'RG': 'rg1', 'XR': xr}
        return family

    for o in load_originals(args.input):
        families = [family_of(o)]
        if rng.random() < 0.2:
            twin = jittered(o, 0, 0, rng)
            families.append(family_of(twin))
        for family in families:
            distinct_qualities(family, rng)
            extras = []
            if rng.random() < 0.15:
                for flag in (0x100, 0x800):
                    c = jittered(family[0], 0, 0, rng)
                    c['flag'] |= flag
                    extras.append(c)
            for i, rec in enumerate(family):
                add(rec, 'o' if i == 0 else 'd')
            for rec in extras:
                add(rec, 'x')
    write_sam(args.output, header_of(args.input, [('rg1', 'lib1')]), records)
    text = '# cell barcodes\n' + ''.join(b + '\n' for b in listed)
    with open(args.superlist, 'w') as f:
        f.write(text)
    with gzip.open(args.superlist_gz, 'wt') as f:
        f.write(text)


def umi_check(args):
    with open(args.superlist) as f:
        listed = {line.strip() for line in f if not line.startswith('#')}
    counts, checked, unlisted, wrong = {}, 0, 0, []
    with pysam.AlignmentFile(args.bam) as f:
        for a in f:
            xr = a.get_tag('XR')
            checked += 1
            if not a.has_tag('UB') or a.get_tag('UB') != xr[16:28]:
                wrong.append(a.query_name)
            if a.is_duplicate:
                continue
            if xr[:16] in listed:
                counts[xr[:16]] = counts.get(xr[:16], 0) + 1
            else:
                unlisted += 1
    print('checked %d unlisted %d' % (checked, unlisted))
    for name in wrong:
        print(name)
    with open(args.counts, 'w') as o:
        for barcode, n in sorted(counts.items(), key=lambda kv: (kv[1], kv[0]), reverse=True):
            o.write('%s\t%d\n' % (barcode, n))


def bench(args):
    rng = random.Random(args.seed)
    header = {'HD': {'VN': '1.6', 'SO': 'coordinate'}, 'SQ': [{'SN': args.contig, 'LN': args.length}],
              'RG': [{'ID': 'rg1', 'SM': 's1', 'LB': 'lib1'}]}
    starts = sorted(rng.randrange(0, args.length - 4000) for _ in range(args.reads))
    middle = args.length // 2
    pile_done = False
    bases = 'ACGTTGCAAGCT' * 300
    with pysam.AlignmentFile(args.output, 'wb', header=header) as o:
        def emit(name, pos, length, lead, trail, q, reverse):
            a = pysam.AlignedSegment(o.header)
            a.query_name = name
            a.flag = 0x10 if reverse else 0
            a.reference_id = 0
            a.reference_start = pos
            a.mapping_quality = 60
            cigar = ([(4, lead)] if lead else []) + [(0, length)] + ([(4, trail)] if trail else [])
            a.cigartuples = cigar
            n = lead + length + trail
            a.query_sequence = bases[:n]
            a.query_qualities = pysam.qualitystring_to_array(chr(q + 33) * n)
            a.set_tag('RG', 'rg1')
            o.write(a)

        def pile():
            for i in range(args.pile):
                emit('pile%d' % i, middle, 500, rng.randint(0, 8), rng.randint(0, 8), rng.randint(20, 60), False)

        for i, pos in enumerate(starts):
            if not pile_done and pos >= middle:
                pile()
                pile_done = True
            length = rng.randint(1000, 3000)
            reverse = rng.random() < 0.5
            emit('r%d' % i, pos, length, 8, 8, rng.randint(20, 60), reverse)
            if rng.random() < 0.1:
                for c in range(rng.randint(1, 3)):
                    emit('r%d_d%d' % (i, c), pos, length, rng.randint(0, 16), rng.randint(0, 16),
                         rng.randint(20, 60), reverse)
        if not pile_done:
            pile()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest='mode', required=True)
    m = sub.add_parser('marks')
    m.add_argument('input')
    m.add_argument('output')
    m.add_argument('truth')
    m.add_argument('--seed', type=int, default=11)
    m.add_argument('--tolerance', type=int, default=4)
    st = sub.add_parser('straddle')
    st.add_argument('input')
    st.add_argument('output')
    st.add_argument('--seed', type=int, default=23)
    o = sub.add_parser('oracle')
    o.add_argument('input')
    o.add_argument('shard', type=int)
    o.add_argument('--tolerance', type=int, default=4)
    o.add_argument('--range', type=int, default=40)
    q = sub.add_parser('peer')
    q.add_argument('input')
    q.add_argument('output')
    q.add_argument('--seed', type=int, default=13)
    u = sub.add_parser('umi')
    u.add_argument('input')
    u.add_argument('output')
    u.add_argument('superlist')
    u.add_argument('superlist_gz')
    u.add_argument('--seed', type=int, default=19)
    c = sub.add_parser('umi-check')
    c.add_argument('bam')
    c.add_argument('superlist')
    c.add_argument('counts')
    b = sub.add_parser('bench')
    b.add_argument('output')
    b.add_argument('contig')
    b.add_argument('length', type=int)
    b.add_argument('--reads', type=int, default=1000000)
    b.add_argument('--pile', type=int, default=600000)
    b.add_argument('--seed', type=int, default=17)
    args = p.parse_args()
    {'marks': marks, 'straddle': straddle, 'oracle': oracle, 'peer': peer, 'umi': umi, 'umi-check': umi_check,
     'bench': bench}[args.mode](args)


if __name__ == '__main__':
    main()
