#!/bin/sh
# Bases [START, START + LENGTH) (0-based) of human chromosome 20 as shipped
# by Debian's vt-examples, as ./ref.fa with the one contig "chr20slice" and
# its .fai. The package's FASTA is decompressed first: its block index is
# itself gzipped, which samtools cannot use.
# Usage: chr20_slice.sh START LENGTH
set -eu
start=$1 length=$2
bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
samtools faidx chr20.fa
samtools faidx chr20.fa "20:$((start + 1))-$((start + length))" | sed '1s/.*/>chr20slice/' >ref.fa
rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
