"""Population sites and two individuals for the contamination fixture.

sites REF SEED DIR: a site every 50 bases (1-based 25, 75, ...) of a
non-N reference base: REF the major allele, ALT another base, the minor
frequency m uniform in [0.05, 0.5]. Writes DIR/pop.vcf (INFO
CEU={X=f,Y=f}, the two alleles in random order), DIR/gt.vcf (individual
A's genotypes at every site) and DIR/haps.vcf (phased haplotypes of A and
B where either carries ALT); each haplotype carries ALT with probability m.

cut SAM NAME NA NB: the records of one BAM of the fixture (see
contamination_fixture.sh) on standard output; pools A1 and A2 hold NA
pairs each, B1 and B2 NB pairs each."""
import random
import sys


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                name = line[1:].split()[0]
            else:
                seq.append(line.strip())
    return name, "".join(seq)


def sites(ref_path, seed, out):
    contig, seq = read_fasta(ref_path)
    rng = random.Random(seed)
    head = ("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (contig, len(seq)) +
            '##INFO=<ID=CEU,Number=1,Type=String,Description="Allele frequencies">\n' +
            '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    pop = open(out + "/pop.vcf", "w")
    gt = open(out + "/gt.vcf", "w")
    haps = open(out + "/haps.vcf", "w")
    pop.write(head + cols + "\n")
    gt.write(head + cols + "\tFORMAT\tA\n")
    haps.write(head + cols + "\tFORMAT\tA\tB\n")
    for pos in range(25, len(seq) + 1, 50):
        ref = seq[pos - 1].upper()
        if ref not in "ACGT":
            continue
        alt = rng.choice([b for b in "ACGT" if b != ref])
        m = round(rng.uniform(0.05, 0.5), 4)
        entries = ["%s=%.4f" % (alt, m), "%s=%.4f" % (ref, 1 - m)]
        if rng.random() < 0.5:
            entries.reverse()
        h = [1 if rng.random() < m else 0 for _ in range(4)]
        site = "%s\t%d\t.\t%s\t%s\t.\tPASS\t" % (contig, pos, ref, alt)
        pop.write(site + "CEU={%s,%s}\n" % tuple(entries))
        gt.write(site + ".\tGT\t%d/%d\n" % tuple(sorted(h[:2])))
        if any(h):
            haps.write(site + ".\tGT\t%d|%d\t%d|%d\n" % tuple(h))


def cut(sam, name, na, nb):
    # (pool limits per haplotype, read group, sample, name prefix) per part.
    def mix(c):
        return {"A": round((1 - c) * na), "B": round(c / 0.05 * nb)}
    parts = {
        "mix0": [(mix(0), "rg1", "s1", "")],
        "mix1": [(mix(0.01), "rg1", "s1", "")],
        "mix3": [(mix(0.03), "rg1", "s1", "")],
        "mix5": [(mix(0.05), "rg1", "s1", "")],
        "lanes": [(mix(0), "lane1", "s1", "l1."), (mix(0.05), "lane2", "s1", "l2.")],
        "samples": [(mix(0), "rgA", "s1", "a."), (mix(0.03), "rgB", "s2", "b."),
                    ({"A": 20, "B": 0}, "rgC", "s3", "c.")],
    }[name]
    out = sys.stdout
    with open(sam) as f:
        for line in f:
            if line.startswith("@"):
                if line.startswith("@SQ"):
                    out.write(line)
                    for _, rg, sm, _ in parts:
                        out.write("@RG\tID:%s\tSM:%s\tLB:%s\tPL:ILLUMINA\n" % (rg, sm, rg))
                continue
            qname, rest = line.split("\t", 1)
            pool, index = qname.split(":")
            for limits, rg, _, prefix in parts:
                if int(index) < limits[pool[0]]:
                    out.write(prefix + qname + "\t" + rest.rstrip("\n") + "\tRG:Z:" + rg + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "sites":
        sites(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        cut(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
