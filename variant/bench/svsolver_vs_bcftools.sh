#!/bin/sh
# SVSolver on planted breakends (variant/test/algo/sv/svsolver_plant.py: mate
# pairs among random single breakends on four contigs of 10 Mb) of 10^4 and
# 10^5 breakends, at -t 1 and -t 8. The solve's wall time is the run's less
# the load and save timers (the solve timer adds up its chunks), which also
# holds the driver's start and genome walk; bench_svsolver_bench then times
# the solve alone without a pool and on pools of 1 and 8 threads (target: at
# 8 threads at least 5 times faster than at 1). Seed-window searches per second
# count every breakend against itself and every later one (n (n + 1) / 2).
# Load and save rates in records per second are set against bcftools view
# -Oz of the same file timed in the same run. No Debian tool pairs single
# breakends, so the solve has no peer.
# Usage: svsolver_vs_bcftools.sh BUILD_DIR [BREAKEND_COUNT...]
set -e
build=${1:-build}
shift || true
counts=${*:-10000 100000}
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"

for n in $counts; do
    dir=$tmp/p$n
    /usr/bin/python3 "$here/../test/algo/sv/svsolver_plant.py" "$dir" "$n" 7 10000000
    searches=$(awk -v n="$n" 'BEGIN { printf "%.0f", n * (n + 1) / 2 }')
    peer=$(measure bcftools view -Oz -o "$tmp/peer.vcf.gz" "$dir/calls.vcf.gz")
    for t in 1 8; do
        run=$(measureOnce "$driver" -t "$t" -r "$dir/ref.fa" --algo SVSolver --vcf "$dir/calls.vcf.gz" \
            "$tmp/out.vcf.gz")
        load=$(stageTimer svsolver_load) save=$(stageTimer svsolver_save)
        solve=$(awk -v w="${run%% *}" -v l="$load" -v s="$save" 'BEGIN { printf "%.2f", w - l - s }')
        eval "solve$t=$solve"
        printf '%s breakends -t %s: wall %s s, solve %s s, %s searches/s, load %s rec/s, save %s rec/s, peak %s MiB\n' \
            "$n" "$t" "${run%% *}" "$solve" "$(rate "$searches" "$solve")" "$(rate "$n" "$load")" \
            "$(rate "$n" "$save")" "${run##* }"
    done
    printf '%s breakends: bcftools view -Oz %s rec/s; run speed-up -t 8 over -t 1 less load and save: %s\n' \
        "$n" "$(rate "$n" "${peer%% *}")" "$(ratio "$solve1" "$solve8")"
    SVSOLVER_BENCH_DIR=$dir "$build/variant/bench/bench_svsolver_bench" --benchmark_min_time=3
done
