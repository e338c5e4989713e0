#!/bin/sh
# Bases [START, START + LENGTH) (0-based) of human chromosome 20 as shipped
# by Debian's vt-examples, as ./ref.fa with the one contig "chr20slice" and
# its .fai. The package's FASTA is decompressed first: its block index is
# itself gzipped, which samtools cannot use. A decompressed copy with its
# .fai named by VARIANT_CHR20_FA (one per build tree) is used instead.
# Usage: chr20_slice.sh START LENGTH
set -eu
start=$1 length=$2
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20.fai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    chr20=chr20.fa
fi
samtools faidx "$chr20" "20:$((start + 1))-$((start + length))" | sed '1s/.*/>chr20slice/' >ref.fa
[ "$chr20" != chr20.fa ] || rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
