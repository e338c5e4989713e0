#!/bin/sh
# Breakpoints of a low-purity tumor: the CNV stage's segments, TNcnv's
# segments (default, --segment_merging_iter 0, --copyratio_thresh 0.5,
# --no_merge_neutral) and `cnvkit segment -m cbs` on the same tangent-normalised
# ratios, each scored against the truth. Data: support/cnv_fixture.sh in its
# long layout (2 Mb, 300 targets, 13 segments of 10-30 targets, 40x) with
# NORMALS normals in the panel; the tumor is PURITY of the fixture's tumor
# reads and 1 - PURITY of the matched normal's (samtools view -s), renamed to
# SM tumor. A true breakpoint is the index of the first target after it; a
# called one spans the targets from the first after a segment's end to the
# first of the next segment (targets the panel drops leave gaps), and matches
# a true one (one to one, nearest first) that lies in it or one target away.
# Not a test: prints numbers. cnvkit (Debian) is used when installed.
# usage: tncnv_purity_vs_cnvkit.sh DRIVER WORK_DIR [PURITY] [NORMALS] [THREADS]
set -eu
driver=$(realpath "$1") work=$2 purity=${3:-0.3} normals=${4:-12} threads=${5:-3}
case $purity in
0.[0-9]*) ;;
*) echo "tncnv_purity_vs_cnvkit.sh: PURITY must be written 0.x (above 0, below 1)" >&2; exit 1 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(realpath "$work")
fx=$work/fixture
sh "$here/../test/support/cnv_fixture.sh" "$fx" 2000000 300 "$normals" 40 7 "$threads" long
cd "$work"

frac=${purity#0.}
rest=$(echo "1 - $purity" | bc)
samtools view -b -s "11.$frac" "$fx/tumor.bam" >t.part.bam
samtools view -b -s "12${rest#0}" "$fx/mn.bam" >n.part.bam
samtools merge -f -o - t.part.bam n.part.bam |
    samtools addreplacerg -w -r ID:tumor -r SM:tumor -m overwrite_all -o mix.bam -
samtools index mix.bam
rm -f t.part.bam n.part.bam

ins=""
for k in $(seq "$normals"); do ins="$ins -i $fx/n$k.bam"; done
# shellcheck disable=SC2086
"$driver" -t "$threads" -r "$fx/ref.fa" $ins --algo CNV --target "$fx/targets.bed" --create_pon pon.h5 >pon.log 2>&1
"$driver" -t "$threads" -r "$fx/ref.fa" -i mix.bam --algo CNV --pon pon.h5 tumor.seg >call.log 2>&1
tncnv() {
    out=$1
    shift
    "$driver" -t "$threads" -r "$fx/ref.fa" -i mix.bam -i "$fx/mn.bam" --interval "$fx/targets.bed" --algo TNcnv \
        --tumor_sample tumor --normal_sample mn --tan_normal tumor.seg.tn.tsv --cnv tumor.seg "$@" "$out" \
        >"$out.log" 2>&1
}
tncnv tn_default
tncnv tn_iter0 --segment_merging_iter 0
tncnv tn_thresh05 --copyratio_thresh 0.5
tncnv tn_nomerge --no_merge_neutral
have_cnvkit=0
if command -v cnvkit >/dev/null 2>&1; then
    awk 'BEGIN { OFS = "\t"; print "chromosome", "start", "end", "gene", "depth", "log2", "weight" }
         NR > 1 { print $1, $2 - 1, $3, $4, 1, $5, 1 }' tumor.seg.tn.tsv >tumor.cnr
    cnvkit segment -m cbs -o tumor.cns tumor.cnr >cnvkit.log 2>&1 && have_cnvkit=1
fi

# Scoring: segments as (contig, start, end) with 1-based starts (CNV, TNcnv)
# or 0-based (cnvkit); both are mapped to the index of the first target.
score() {
    python3 - "$fx/targets.bed" "$fx/truth.tsv" "$@" <<'EOF'
import sys
bed, truth, name, path, zero = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "0"
targets = {}
for line in open(bed):
    c, s, e, _ = line.split("\t")
    targets.setdefault(c, []).append((int(s), int(e)))
def first_target(c, pos):
    # index of the first target ending after pos (0-based pos)
    for i, (s, e) in enumerate(targets[c]):
        if e > pos:
            return i
    return len(targets[c])
def breakpoints(rows):
    # (contig, first target after the previous segment, first target of the
    # next): targets dropped by the panel leave a gap the change may lie in.
    out, last = set(), None
    for c, s, e in rows:
        if last and c == last[0]:
            out.add((c, first_target(c, last[2]), first_target(c, s)))
        last = (c, s, e)
    return out
true = {(c, a) for c, a, b in breakpoints([(l.split("\t")[0], int(l.split("\t")[1]), int(l.split("\t")[2]))
                                           for l in open(truth)])}
rows = []
with open(path) as f:
    head = f.readline().rstrip("\n").split("\t")
    ci = next(i for i, h in enumerate(head) if h.lower() in ("chromosome", "contig"))
    si = next(i for i, h in enumerate(head) if h.lower() == "start")
    ei = next(i for i, h in enumerate(head) if h.lower() == "end")
    for line in f:
        p = line.rstrip("\n").split("\t")
        rows.append((p[ci], int(p[si]) - (0 if zero else 1), int(p[ei])))
# cnvkit orders contigs by name: sort by reference order within each contig
rows.sort(key=lambda r: (r[0], r[1]))
called = breakpoints(rows)
def gap(t, b):
    return 0 if b[1] <= t[1] <= b[2] else min(abs(t[1] - b[1]), abs(t[1] - b[2]))
pairs = sorted((gap(a, b), a, b) for a in true for b in called if a[0] == b[0] and gap(a, b) <= 1)
used_t, used_c, tp = set(), set(), 0
for d, a, b in pairs:
    if a not in used_t and b not in used_c:
        used_t.add(a); used_c.add(b); tp += 1
missed = sorted(true - used_t)
p = tp / len(called) if called else 0.0
r = tp / len(true) if true else 0.0
f1 = 2 * p * r / (p + r) if p + r else 0.0
print("%-34s %4d %4d %4d   %.3f  %.3f  %.3f  missed: %s" % (name, len(rows), len(called), tp, p, r, f1,
      " ".join("%s:%d" % m for m in missed) or "-"))
EOF
}
echo "purity $purity, $normals normals, $threads threads; truth: $(($(wc -l <"$fx/truth.tsv"))) segments"
echo "true segments:"
awk '{ printf " %s:%d-%d %s", $1, $2, $3, $6 }' "$fx/truth.tsv"; echo ")"
printf '%-34s %4s %4s %4s   %-5s  %-5s  %-5s\n' run segs bps tp prec recall F1
score "CNV stage" tumor.seg 1
score "TNcnv default" tn_default.seg 1
score "TNcnv --segment_merging_iter 0" tn_iter0.seg 1
score "TNcnv --copyratio_thresh 0.5" tn_thresh05.seg 1
score "TNcnv --no_merge_neutral" tn_nomerge.seg 1
[ "$have_cnvkit" = 0 ] || score "cnvkit segment -m cbs" tumor.cns 0
echo "CNV stage segments (start end targets mean call):"
awk 'NR > 1 { printf "  %s %s %s %s %s %s\n", $2, $3, $4, $5, $6, $7 }' tumor.seg
echo "TNcnv default segments (start end targets sites cr-mode cr-lo cr-hi maf-mode):"
awk 'NR > 1 { printf "  %s %s %s %s %s %s %s %s %s\n", $2, $3, $4, $5, $6, $7, $8, $9, $19 }' tn_default.seg
