#!/bin/sh
# What Kaltrin's structural-variant side reaches on short reads, beside
# Debian's delly on the same BAMs at the same threads, in two parts.
# 1. Small variants at called breakpoints: the full Kaltrin run on fixture KT
#    (kt_fixture.sh, tn mode: six somatic SVs at purity 0.4), counting the
#    PASS small variants within 50 b of a PASS breakend the same run calls,
#    true (in somatic.vcf.gz, POS within 5) or false; then the same run with
#    --sv_mask_ext 150, which drops small variants inside the called spans,
#    and its small-variant recall beside the default's (what masking costs).
# 2. Sizes and types: a 2 Mb slice of chromosome 20 (vt-examples) carrying
#    10 deletions of 100-149 b, 10 of 150-499 b and 10 insertions of
#    100-300 b of random sequence, 60 kb apart; tumor 30x of that genome,
#    normal 30x of the reference (dwgsim 2x150, insert 400 +- 40, bwa mem);
#    Kaltrin --disable_detector snv_indel against `delly call` + `delly
#    filter -f somatic`. An event is found when a PASS record with SVTYPE has
#    POS, END or a breakend mate within 50 b of its start or end. Prints the
#    recall per class (ours90: ours with --MinSVSize 90; full: the full
#    Kaltrin run, its small indels of 50 b or more counted too), the records
#    near no event and the wall seconds (of the SV-only run).
# Data are made once in BENCH_DIR. Not a test: prints numbers.
# Usage: kaltrin_sv_sizes_vs_delly.sh BUILD_DIR [LENGTH] [THREADS]
set -eu
build=$(readlink -f "${1:?usage: $0 BUILD_DIR [LENGTH] [THREADS]}")
length=${2:-150000}
threads=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../test/support
base=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/variant-bench/kaltrin-sizes}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

# near CALLS.vcf.gz: "chrom pos" of every PASS record with SVTYPE (POS, END,
# breakend mate).
near() {
    bcftools query -i 'FILTER="PASS" || FILTER="."' -f '%CHROM\t%POS\t%INFO/END\t%ALT\t%INFO/SVTYPE\n' "$1" 2>/dev/null |
        awk -F'\t' '$5 != "." { print $1, $2; if ($3 != ".") print $1, $3
            s = $4; if (gsub(/[\[\]]/, " ", s) > 0) { n = split(s, w, " ")
                for (i = 1; i <= n; i++) if (split(w[i], m, ":") == 2 && m[2] ~ /^[0-9]+$/) print m[1], m[2] } }'
}

echo "== part 1: small variants at breakpoints the same run calls"
kt=$base/kt-$length
sh "$support/kt_fixture.sh" "$kt" "$length" 7 "$threads" 30 tn
for ext in 0 150; do
    "$build/driver" -t "$threads" -r "$kt/ref.fa" -i "$kt/tumor.bam" -i "$kt/normal.bam" --algo Kaltrin \
        --tumor_sample T --normal_sample N --sv_mask_ext "$ext" "$tmp/kt$ext.vcf.gz" 2>/dev/null
    near "$tmp/kt$ext.vcf.gz" >"$tmp/bp$ext"
    bcftools query -f '%CHROM %POS\n' "$kt/somatic.vcf.gz" >"$tmp/somatic"
    bcftools query -i 'FILTER="PASS" && INFO/SVTYPE="."' -f '%CHROM %POS %REF %ALT\n' "$tmp/kt$ext.vcf.gz" 2>/dev/null |
        awk -v bp="$tmp/bp$ext" -v tru="$tmp/somatic" -v ext="$ext" '
            BEGIN { while ((getline l < bp) > 0) { split(l, a, " "); b[++nb] = a[1] " " a[2] }
                    while ((getline l < tru) > 0) { split(l, a, " "); t[++nt] = a[1] " " a[2] } }
            function close_to(list, n, c, p, d,   i, x) { for (i = 1; i <= n; i++) { split(list[i], x, " ")
                if (x[1] == c && p - x[2] <= d && x[2] - p <= d) return 1 } return 0 }
            { tp = close_to(t, nt, $1, $2, 5); all++; good += tp
              if (close_to(b, nb, $1, $2, 50)) { at++; if (!tp) { atfalse++
                  printf "  false PASS small variant at a called breakpoint: %s %s %s>%s\n", $1, $2, substr($3, 1, 12), substr($4, 1, 12) } } }
            END { printf "sv_mask_ext %d: %d PASS small variants, %d true of %d somatic (recall %.3f); %d within 50 b of a called breakend, %d of them false\n",
                  ext, all, good, nt, good / nt, at, atfalse }'
done

echo "== part 2: deletions of 100-499 b and insertions"
sz=$base/sizes
if [ ! -f "$sz/complete" ]; then
    rm -rf "$sz"; mkdir -p "$sz"
    (cd "$sz"
    samtools faidx /usr/share/doc/vt/examples/ref/20.fa.gz 20:30000001-32000000 | sed 's/^>.*/>s/' >ref.fa
    samtools faidx ref.fa
    /usr/bin/python3 - <<'PY'
import random
random.seed(11)
seq = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">"))
kinds = [("del", random.randint(100, 149)) for _ in range(10)] + [("del", random.randint(150, 499)) for _ in range(10)] \
    + [("ins", random.randint(100, 300)) for _ in range(10)]
random.shuffle(kinds)
out, last, truth = [], 0, []
for i, (k, n) in enumerate(kinds):
    pos = 60000 * (i + 1) + random.randint(-5000, 5000)
    while "N" in seq[pos - 500:pos + n + 500]:
        pos += 1000
    out.append(seq[last:pos])
    if k == "del":
        last = pos + n
        truth.append(("del%s" % ("100-149" if n < 150 else "150-499"), pos, pos + n, n))
    else:
        out.append("".join(random.choice("ACGT") for _ in range(n)))
        last = pos
        truth.append(("ins100-300", pos, pos, n))
out.append(seq[last:])
alt = "".join(out)
with open("sv.fa", "w") as f:
    f.write(">s\n")
    for i in range(0, len(alt), 60):
        f.write(alt[i:i + 60] + "\n")
with open("truth.tsv", "w") as f:
    for t in truth:
        f.write("s\t%s\t%d\t%d\t%d\n" % (t[0], t[1], t[2], t[3]))
PY
    bwa index ref.fa 2>/dev/null
    for x in "sv.fa 30 21 t T tumor.bam" "ref.fa 30 22 n N normal.bam"; do
        set -- $x
        pairs=$(awk -v d="$2" '!/^>/ { n += length($0) } END { printf "%d", n * d / 300 }' "$1")
        dwgsim -N "$pairs" -1 150 -2 150 -d 400 -s 40 -r 0 -R 0 -y 0 -n 0 -e 0.001-0.005 -E 0.001-0.005 -z "$3" \
            -P "$4_" -o 1 "$1" "$4" >/dev/null 2>&1
        bwa mem -t "$threads" -K 10000000 -R "@RG\tID:$5\tSM:$5" ref.fa "$4.bwa.read1.fastq.gz" "$4.bwa.read2.fastq.gz" \
            2>/dev/null | samtools sort -@ "$threads" -o "$6" - 2>/dev/null
        samtools index "$6"
        rm -f "$4".bwa.* "$4".bfast.* "$4".mutations.*
    done
    rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
    touch complete)
fi
r=$(measureOnce "$build/driver" -t "$threads" -r "$sz/ref.fa" -i "$sz/tumor.bam" -i "$sz/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N --disable_detector snv_indel "$tmp/ours.vcf.gz")
ours=${r%% *}
# The full run: the small-variant caller writes some of these events as
# long indels (counted when REF and ALT differ by 50 b or more).
"$build/driver" -t "$threads" -r "$sz/ref.fa" -i "$sz/tumor.bam" -i "$sz/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N "$tmp/full.vcf.gz" 2>/dev/null
# The size floor is an option: the same run with it below the short deletions.
"$build/driver" -t "$threads" -r "$sz/ref.fa" -i "$sz/tumor.bam" -i "$sz/normal.bam" --algo Kaltrin \
    --tumor_sample T --normal_sample N --disable_detector snv_indel --MinSVSize 90 "$tmp/ours90.vcf.gz" 2>/dev/null
printf 'T\ttumor\nN\tcontrol\n' >"$tmp/samples.tsv"
cat >"$tmp/delly.sh" <<DELLY
set -e
OMP_NUM_THREADS=$threads delly call -g "$sz/ref.fa" -o "$tmp/all.bcf" "$sz/tumor.bam" "$sz/normal.bam" >/dev/null
delly filter -f somatic -s "$tmp/samples.tsv" -o "$tmp/somatic.bcf" "$tmp/all.bcf" >/dev/null
bcftools view -Oz -o "$tmp/delly.vcf.gz" "$tmp/somatic.bcf"
DELLY
r=$(measureOnce sh "$tmp/delly.sh")
delly=${r%% *}
for who in ours ours90 full delly; do
    { near "$tmp/$who.vcf.gz"
      bcftools query -i 'FILTER="PASS" && INFO/SVTYPE="."' -f '%CHROM %POS %REF %ALT\n' "$tmp/$who.vcf.gz" 2>/dev/null |
          awk '{ d = length($3) - length($4); if (d >= 50 || d <= -50) print $1, $2 }'; } | awk -v who="$who" -v truth="$sz/truth.tsv" '
        BEGIN { while ((getline l < truth) > 0) { split(l, a, "\t"); n++; k[n] = a[2]; s[n] = a[3]; e[n] = a[4]; total[a[2]]++ } }
        { hit = 0; for (i = 1; i <= n; i++) if ((($2 - s[i])^2 <= 2500) || (($2 - e[i])^2 <= 2500)) { f[i] = 1; hit = 1 }
          if (!hit) stray++ }
        END { for (i = 1; i <= n; i++) if (f[i]) found[k[i]]++
              printf "%-6s", who; for (c in total) printf "  %s %d/%d", c, found[c], total[c]
              printf "  positions near no event %d\n", stray }' 
done
echo "wall: ours $ours s, delly $delly s, ratio ours / delly $(ratio "$ours" "$delly")"
