# The peer callers of the whole-run caller benchmarks, sourced by them: each
# peer runs as N processes over equal slices of one contig, then the parts
# are concatenated. Needs $tmp, $ref, $bam, $threads, $length and a contig
# named chr20slice.

# Prints the command that runs a peer ("bcftools" or "freebayes") split N ways.
split_run() {
    tool=$1
    step=$(((length + threads - 1) / threads))
    : >"$tmp/$tool.cmds"
    i=0
    while [ $i -lt "$threads" ]; do
        b=$((i * step + 1)) e=$(((i + 1) * step))
        [ $e -gt "$length" ] && e=$length
        r="chr20slice:$b-$e"
        if [ "$tool" = bcftools ]; then
            echo "bcftools mpileup -f '$ref' -a AD,DP -r $r '$bam' 2>/dev/null | bcftools call -mv -Oz -o '$tmp/$tool.$i.vcf.gz' 2>/dev/null" >>"$tmp/$tool.cmds"
        else
            echo "freebayes -f '$ref' -r $r '$bam' | bgzip >'$tmp/$tool.$i.vcf.gz'" >>"$tmp/$tool.cmds"
        fi
        i=$((i + 1))
    done
    echo "cat '$tmp/$tool.cmds' | xargs -P $threads -I{} sh -c '{}'"
}

# Joins a peer's parts into $tmp/<peer>.vcf.gz.
concat() {
    ls "$tmp/$1".*.vcf.gz | sort -t. -k2 -n | xargs bcftools concat -Oz -o "$tmp/$1.vcf.gz" 2>/dev/null
}
