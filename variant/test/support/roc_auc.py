#!/usr/bin/env python3
"""Area under the ROC curve of a score for true against false calls.

usage: roc_auc.py SCORED TRUE FALSE [KEY]
SCORED is a VCF (plain or gzip) whose INFO holds the score KEY (default
VQSLOD); TRUE and FALSE are VCFs of the true and false calls. Calls are
matched by contig and position. Prints "auc positives negatives"; ties count
one half.
"""
import gzip
import sys


def records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def main():
    scored, true_path, false_path = sys.argv[1:4]
    key = sys.argv[4] if len(sys.argv) > 4 else "VQSLOD"
    score = {}
    for f in records(scored):
        for entry in f[7].split(";"):
            if entry.startswith(key + "="):
                score[(f[0], int(f[1]))] = float(entry[len(key) + 1:])
    pos = [score[k] for k in {(f[0], int(f[1])) for f in records(true_path)} if k in score]
    neg = [score[k] for k in {(f[0], int(f[1])) for f in records(false_path)} if k in score]
    if not pos or not neg:
        print("nan", len(pos), len(neg))
        return
    # Rank-sum form of the AUC, ties sharing their ranks.
    values = sorted([(v, 1) for v in pos] + [(v, 0) for v in neg])
    rank_sum, i = 0.0, 0
    while i < len(values):
        j = i
        while j < len(values) and values[j][0] == values[i][0]:
            j += 1
        mean_rank = (i + 1 + j) / 2
        rank_sum += mean_rank * sum(1 for v in values[i:j] if v[1])
        i = j
    auc = (rank_sum - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))
    print("%.4f %d %d" % (auc, len(pos), len(neg)))


if __name__ == "__main__":
    main()
