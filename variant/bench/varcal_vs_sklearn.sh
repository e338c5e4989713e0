#!/bin/sh
# VarCal training on synthetic sites-only calls (varcal_synthetic.py: N SNP
# sites, six annotations with 5% missing, 80% of the good sites as truth),
# K = 8 and a fixed number of VB iterations (prob_tol 0): training wall time
# (the good model's fit and scoring), seconds per VB iteration (E-step plus
# M-step) and peak memory per million sites at -t 1 and -t 8 (target: 5x
# faster at 8 threads); against python3-sklearn's BayesianGaussianMixture
# (full covariance, the same K and iterations) fitted on the same normalised
# training rows, timed in the same run (target: our -t 1 training at most
# the peer's fit).
# Usage: varcal_vs_sklearn.sh BUILD_DIR [N ...]   (default: 1000000 5000000)
# Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR [N ...]}
shift
[ $# -gt 0 ] || set -- 1000000 5000000
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
iterations=${ITERATIONS:-30}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/measure.sh"
python=/usr/bin/python3

echo "load: $(uptime)"
for n in "$@"; do
    rm -f "$tmp"/*
    "$python" "$here/varcal_synthetic.py" "$tmp" "$n"
    samtools faidx "$tmp/ref.fa"
    for v in calls truth; do
        bgzip -f "$tmp/$v.vcf"
        tabix -p vcf "$tmp/$v.vcf.gz"
    done
    echo "$n sites, K 8, $iterations VB iterations"
    for t in 1 8; do
        r=$(measureOnce "$driver" -t "$t" -r "$tmp/ref.fa" --algo VarCal --vcf "$tmp/calls.vcf.gz" \
            --resource "$tmp/truth.vcf.gz" --resource_param truth,training=true,truth=true,prior=15 \
            --annotation A1 --annotation A2 --annotation A3 --annotation A4 --annotation A5 --annotation A6 \
            --max_gaussians 8 --max_iter "$iterations" --prob_tol 0 --tranches_file "$tmp/t.tranches" \
            "$tmp/recal.vcf.gz")
        train=$(stageTimer vqsr::trainGoodModel)
        estep=$(awk '$1 == "VBEM::EStep:" { print $2, $8 }' "$tmp/err")
        mstep=$(awk '$1 == "VBEM::MStep:" { print $8 }' "$tmp/err")
        per=$(echo "$estep $mstep" | awk '{ printf "%.4f", ($2 + $3) / $1 }')
        peak=$(echo "$r" | awk -v n="$n" '{ printf "%.0f", $3 / (n / 1000000) }')
        echo "  -t $t: run $(echo "$r" | cut -d' ' -f1) s, good-model training $train s, $per s per VB iteration" \
            "(both models), $peak MiB peak per million sites"
        eval "train$t=$train"
    done
    peer=$(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$python" - "$tmp/train.npy" "$iterations" <<'PY'
import sys, time, warnings
import numpy as np
from sklearn.mixture import BayesianGaussianMixture
x = np.load(sys.argv[1])
model = BayesianGaussianMixture(n_components=8, covariance_type="full", max_iter=int(sys.argv[2]), tol=0,
                                weight_concentration_prior_type="dirichlet_distribution",
                                weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                degrees_of_freedom_prior=20.0, covariance_prior=np.eye(x.shape[1]) / 200,
                                random_state=0)
warnings.simplefilter("ignore")
start = time.perf_counter()
model.fit(x)
print("%.2f %d" % (time.perf_counter() - start, x.shape[0]))
PY
)
    echo "  peer sklearn fit: $(echo "$peer" | cut -d' ' -f1) s on $(echo "$peer" | cut -d' ' -f2) rows (one thread)"
    echo "  speed-up -t 8 over -t 1: $(ratio "$train1" "$train8"); -t 1 over peer: $(ratio "$train1" "$(echo "$peer" | cut -d' ' -f1)")"
done
echo "load: $(uptime)"
