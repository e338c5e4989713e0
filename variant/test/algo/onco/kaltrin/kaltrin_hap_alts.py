"""Truth events no haplotype record of a haplotype BAM carries.

Usage: kaltrin_hap_alts.py HAP_BAM TRUTH_VCF; prints "<events> <missing> <each missing>".
A haplotype record is one without a ZR tag; it carries an event when its
CIGAR places the ALT at the event position."""
import sys
import pysam

bam = pysam.AlignmentFile(sys.argv[1], check_sq=False)
haps = [r for r in bam.fetch(until_eof=True) if not r.has_tag("ZR")]


def carries(h, pos, ref, alt):
    pairs = h.get_aligned_pairs()
    seq = h.query_sequence
    for i, (q, r) in enumerate(pairs):
        if r != pos or q is None:
            continue
        if len(ref) == len(alt):
            return seq[q:q + len(alt)] == alt and all(
                p[0] is not None and p[1] is not None for p in pairs[i:i + len(alt)])
        if len(ref) > len(alt):
            nxt = pairs[i + 1:i + len(ref)]
            return len(nxt) == len(ref) - 1 and all(p[0] is None for p in nxt)
        nxt = pairs[i + 1:i + len(alt)]
        return len(nxt) == len(alt) - 1 and all(p[1] is None for p in nxt) and \
            seq[q + 1:q + len(alt)] == alt[1:]
    return False


missing = []
total = 0
for rec in pysam.VariantFile(sys.argv[2]):
    total += 1
    alt = rec.alts[0]
    if not any(h.reference_name == rec.chrom and h.reference_start <= rec.start < h.reference_end and
               carries(h, rec.start, rec.ref, alt) for h in haps):
        missing.append("%s:%d %s>%s" % (rec.chrom, rec.pos, rec.ref, alt))
print(total, len(missing), " ".join(missing))
