#!/bin/sh
# The TNfilter fixture: ref.fa with two contigs cut from chromosome 20 of
# vt-examples (ctg1: 20,000 bases from 30 Mb; ctg2: 10,000 bases from 40 Mb)
# with .fai, and the call set of tnfilter_fixture.py (calls.vcf.gz with .tbi,
# calls.vcf.gz.stats, expected.tsv, expected_interval.tsv).
# Made once: callers at the same time wait for the first (a lock beside DIR),
# later ones find DIR/complete holding the stamp of the scripts.
# Usage: tnfilter_fixture.sh DIR
set -eu
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/tnfilter_fixture.sh" "$here/tnfilter_fixture.py" | cksum)"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
cd "$dir"
# A decompressed copy with its .fai named by VARIANT_CHR20_FA (one per build
# tree) saves decompressing the chromosome again.
chr20=${VARIANT_CHR20_FA:-}
if [ -z "$chr20" ] || [ ! -f "$chr20.fai" ]; then
    bgzip -dc /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
    samtools faidx chr20.fa
    chr20=chr20.fa
fi
{ samtools faidx "$chr20" 20:30000001-30020000 | sed '1s/.*/>ctg1/'
  samtools faidx "$chr20" 20:40000001-40010000 | sed '1s/.*/>ctg2/'; } >ref.fa
[ "$chr20" != chr20.fa ] || rm -f chr20.fa chr20.fa.fai
samtools faidx ref.fa
/usr/bin/python3 "$here/tnfilter_fixture.py" .
echo "$stamp" >complete
