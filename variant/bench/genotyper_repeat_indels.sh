#!/bin/sh
# Indels in repeats for the Genotyper (--var_type both --emit_mode all)
# beside `bcftools mpileup | bcftools call -m` and the Haplotyper, on the
# same 2x150 reads: a 200 kb random genome with a heterozygous 38-b
# deletion, 1-b insertions and 2-b deletions in 10-20-b homopolymers, 2-b
# insertions in dinucleotide repeats, 5-b deletions of a unit of a 5-b
# repeat, and as many indels in unique sequence and SNPs, read by
# art_illumina (HiSeq 2500 errors, extra indel errors) at 40x over both
# haplotypes and aligned by bwa mem (so many reads ending inside the long
# deletion are soft-clipped there instead of gapped).
# A true indel is found when a call with a non-0/0 genotype has the same
# length change within 20 b of it (repeats move indels around). Prints
# recall per event class, how many true indels the Genotyper writes as 0/0,
# and the ratios to the peers; then the homopolymer insertions again with
# their evidence split over the two ends of the run. With KEEP=DIR the data and calls are kept
# in DIR.
# Usage: genotyper_repeat_indels.sh BUILD_DIR [N] [SEED]
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N] [SEED]}
threads=${2:-4}
seed=${3:-11}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
python3 - "$seed" <<'PY'
import random, sys
rnd = random.Random(int(sys.argv[1]))
n, step = 200000, 1000
ref = [rnd.choice("ACGT") for _ in range(n)]
events = []          # (pos0 of change start, ref removed, alt added, class, hom)
for k, pos in enumerate(range(2000, n - 2000, step)):
    cls = ["del38", "ins1_hp", "ins2_di", "del5_rep", "del5_uniq", "ins1_uniq", "del2_hp", "snp"][k % 8]
    hom = rnd.random() < 0.25 and cls != "del38"
    if cls in ("ins1_hp", "del2_hp"):
        b = rnd.choice("ACGT"); L = rnd.randint(10, 20)
        ref[pos:pos + L] = [b] * L
        ref[pos - 1] = rnd.choice([c for c in "ACGT" if c != b]); ref[pos + L] = rnd.choice([c for c in "ACGT" if c != b])
        events.append((pos + L // 2, "", b, cls, hom) if cls == "ins1_hp" else (pos + L // 2, b + b, "", cls, hom))
    elif cls in ("ins2_di", "del5_rep"):
        unit = 2 if cls == "ins2_di" else 5
        u = "".join(rnd.choice("ACGT") for _ in range(unit))
        while len(set(u)) < 2:
            u = "".join(rnd.choice("ACGT") for _ in range(unit))
        L = rnd.randint(8, 15) if unit == 2 else rnd.randint(4, 6)
        ref[pos:pos + unit * L] = u * L
        mid = pos + unit * (L // 2)
        events.append((mid, "", u, cls, hom) if unit == 2 else (mid, u, "", cls, hom))
    elif cls == "del38":
        events.append((pos, "".join(ref[pos:pos + 38]), "", cls, False))
    elif cls == "del5_uniq":
        events.append((pos, "".join(ref[pos:pos + 5]), "", cls, hom))
    elif cls == "ins1_uniq":
        events.append((pos, "", rnd.choice("ACGT"), cls, hom))
    else:
        events.append((pos, ref[pos], "", cls, hom))
# fix ref removed texts after all repeats are laid out
ev = []
for pos, r, a, cls, hom in events:
    r = "".join(ref[pos:pos + len(r)])
    if cls == "snp":
        a = rnd.choice([c for c in "ACGT" if c != r])
    ev.append((pos, r, a, cls, hom))
open("ref.fa", "w").write(">chr1\n" + "\n".join("".join(ref[i:i + 60]) for i in range(0, n, 60)) + "\n")
for h in (1, 2):
    seq, last = [], 0
    for pos, r, a, cls, hom in ev:
        if h == 1 or hom:
            seq.append("".join(ref[last:pos])); seq.append(a); last = pos + len(r)
    seq.append("".join(ref[last:]))
    open("hap%d.fa" % h, "w").write(">hap%d\n%s\n" % (h, "".join(seq)))
with open("truth.tsv", "w") as t:
    for pos, r, a, cls, hom in ev:
        t.write("%d\t%d\t%s\t%s\n" % (pos, len(a) - len(r), cls, "1/1" if hom else "0/1"))
PY
for h in 1 2; do
    art_illumina -q -ss HS25 -i hap$h.fa -p -l 150 -f 20 -m 400 -s 30 -ir 0.0003 -ir2 0.0003 -dr 0.0003 -dr2 0.0003 -rs $((seed + h)) -na -o r$h >/dev/null 2>&1
done
cat r11.fq r21.fq >r_1.fq
cat r12.fq r22.fq >r_2.fq
samtools faidx ref.fa
bwa index ref.fa 2>/dev/null
bwa mem -t "$threads" -R '@RG\tID:s\tSM:s' ref.fa r_1.fq r_2.fq 2>/dev/null | samtools sort -@ "$threads" -o sim.bam - 2>/dev/null
samtools index sim.bam
t0=$(date +%s.%N)
"$build/driver" -t "$threads" -r ref.fa -i sim.bam --algo Genotyper --var_type both --emit_mode all geno.vcf.gz >geno.log 2>&1
t1=$(date +%s.%N)
"$build/driver" -t "$threads" -r ref.fa -i sim.bam --algo Haplotyper hap.vcf.gz >hap.log 2>&1
t2=$(date +%s.%N)
bcftools mpileup -f ref.fa sim.bam 2>/dev/null | bcftools call -m --threads "$threads" -Oz -o bcf.vcf.gz 2>/dev/null
t3=$(date +%s.%N)
echo "reads $(samtools view -c sim.bam); wall Genotyper $(echo "$t1 - $t0" | bc)s Haplotyper $(echo "$t2 - $t1" | bc)s bcftools $(echo "$t3 - $t2" | bc)s"
for c in geno hap bcf; do
    bcftools view -H "$c.vcf.gz" | awk -v c=$c 'BEGIN { OFS = "\t" } {
        split($10, f, ":"); n = split($5, alts, ",");
        for (i = 1; i <= n; i++) print c, $2 - 1, length(alts[i]) - length($4), f[1], $4, alts[i] }'
done >calls.tsv
python3 - <<'PY'
import collections
truth = [l.split("\t") for l in open("truth.tsv").read().split("\n") if l]
calls = collections.defaultdict(list)
for l in open("calls.tsv"):
    c, p, d, gt, r, a = l.rstrip("\n").split("\t")
    calls[c].append((int(p), int(d), gt))
names = {"geno": "Genotyper", "hap": "Haplotyper", "bcf": "bcftools"}
def hit(c, pos, diff, want_called):
    for p, d, gt in calls[c]:
        if abs(p - pos) <= 20 and d == diff and (gt not in ("0/0", "./.", "0|0", ".") if want_called else gt in ("0/0", "0|0")):
            return True
    return False
classes = sorted(set(t[2] for t in truth))
tp = {c: collections.Counter() for c in names}
tot = collections.Counter()
zero = collections.Counter()
for pos, diff, cls, gt in truth:
    pos, diff = int(pos), int(diff)
    if cls == "snp":
        continue
    tot[cls] += 1
    for c in names:
        if hit(c, pos, diff, True):
            tp[c][cls] += 1
        elif c == "geno" and hit(c, pos, diff, False):
            zero[cls] += 1
print("%-10s %5s %10s %10s %10s %12s" % ("class", "true", "Genotyper", "Haplotyper", "bcftools", "Geno 0/0"))
for cls in classes:
    if cls == "snp":
        continue
    print("%-10s %5d %10d %10d %10d %12d" % (cls, tot[cls], tp["geno"][cls], tp["hap"][cls], tp["bcf"][cls], zero[cls]))
T = sum(tot.values())
rec = {c: sum(tp[c].values()) / T for c in names}
fp = {}
for c in names:
    n = 0
    for p, d, gt in calls[c]:
        if d == 0 or gt in ("0/0", "./.", "0|0", "."):
            continue
        if not any(abs(p - int(t[0])) <= 20 and int(t[1]) == d for t in truth):
            n += 1
    fp[c] = n
for c in names:
    tpn = sum(tp[c].values()); prec = tpn / (tpn + fp[c]) if tpn + fp[c] else 0
    f1 = 2 * prec * rec[c] / (prec + rec[c]) if prec + rec[c] else 0
    print("%-10s indel recall %.3f precision %.3f F1 %.3f (false %d)" % (names[c], rec[c], prec, f1, fp[c]))
nocand = sum(1 for pos, diff, cls, gt in truth if cls != "snp" and
             not any(abs(p - int(pos)) <= 20 and d != 0 for p, d, g in calls["geno"]))
print("Genotyper misses without any indel record within 20 b (only its 0/0 reference records): %d" % nocand)
print("recall ratio Genotyper/bcftools %.3f, Genotyper/Haplotyper %.3f, Genotyper 0/0 at true indels %d" %
      (rec["geno"] / rec["bcf"], rec["geno"] / rec["hap"], sum(zero.values())))
PY
# The same reads with split evidence: on every reverse-strand read that
# carries a homopolymer insertion, the insertion moves from the left end of
# the run to its right end (same bases, same alignment score), as some
# aligners write it.
samtools view -h sim.bam | python3 -c '
import re, sys
ref = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">"))
ends = {}
for l in open("truth.tsv"):
    pos, diff, cls, gt = l.split()
    if cls == "ins1_hp":
        pos = int(pos); b = ref[pos]; s = e = pos
        while ref[s - 1] == b: s -= 1
        while ref[e] == b: e += 1
        ends[s] = e
for l in sys.stdin:
    f = l.rstrip("\n").split("\t")
    if not l.startswith("@"):
        ops = re.findall(r"(\d+)([MIDS])", f[5])
        if len(ops) == 3 and ops[0][1] == "M" and ops[1] == ("1", "I") and ops[2][1] == "M" and int(f[1]) & 16:
            bp = int(f[3]) - 1 + int(ops[0][0])
            if bp in ends and int(ops[2][0]) > ends[bp] - bp + 5:
                k = ends[bp] - bp
                f[5] = "%dM1I%dM" % (int(ops[0][0]) + k, int(ops[2][0]) - k)
    print("\t".join(f))
' | samtools sort -o split.bam - 2>/dev/null
samtools index split.bam
"$build/driver" -t "$threads" -r ref.fa -i split.bam --algo Genotyper --var_type both --emit_mode all split_geno.vcf.gz >split.log 2>&1
"$build/driver" -t "$threads" -r ref.fa -i split.bam --algo Haplotyper split_hap.vcf.gz >>split.log 2>&1
bcftools mpileup -f ref.fa split.bam 2>/dev/null | bcftools call -m --threads "$threads" -Oz -o split_bcf.vcf.gz 2>/dev/null
for c in geno hap bcf; do
    bcftools view -H "split_$c.vcf.gz" | awk -v c=$c 'BEGIN { OFS = "\t" } {
        split($10, f, ":"); n = split($5, alts, ",");
        for (i = 1; i <= n; i++) print c, $2 - 1, length(alts[i]) - length($4), f[1] }'
done | python3 -c '
import sys
truth = [l.split() for l in open("truth.tsv") if l.split()[2] == "ins1_hp"]
calls = {}
for l in sys.stdin:
    c, p, d, gt = l.split()
    calls.setdefault(c, []).append((int(p), int(d), gt))
found = {c: sum(1 for pos, d, cls, gt in truth if any(abs(p - int(pos)) <= 20 and dd == 1 and g not in ("0/0", "./.", "0|0")
                                                  for p, dd, g in calls.get(c, []))) for c in ("geno", "hap", "bcf")}
print("split homopolymer insertions found: Genotyper %d, Haplotyper %d, bcftools %d of %d" %
      (found["geno"], found["hap"], found["bcf"], len(truth)))
'
if [ -n "${KEEP:-}" ]; then rm -rf "$KEEP"; cp -r "$tmp" "$KEEP"; fi
