#!/usr/bin/python3
"""Independent checks of recalibration outputs, for the QualCal end-to-end tests.

  qcal_checks.py truth TABLE TRUTH_TSV [--unmasked]
      every cell with at least 2,000 true errors has an empirical quality
      within 1 of the quality of the errors the reads carry; with
      --unmasked (a run without known sites) every cell's observations are
      exactly the truth's as well.
  qcal_checks.py bins REF KNOWN_VCF_GZ INPUT_BAM RECALIBRATED_BAM OFFSETS
      mismatches against the reference (known sites excluded) per output
      quality: every bin with 2,000 mismatches errs at its quality (within
      1); per read group and input quality, the input was off by about the
      read group's offset (OFFSETS: "rgA=5,rgB=2"); OQ holds the input
      qualities; BI and BD are as long as the reads.
  qcal_checks.py realistic REF RECALIBRATED_BAM
      mean |empirical - reported| over bins with 500 mismatches or more.
  qcal_checks.py plot CSV LABEL=TABLE...
      the CSV, read with the csv module, equals a recomputation from the
      tables; rows labelled "After" with 2,000 errors have |Accuracy| <= 1.

Prints "checked N ..." and one "FAIL ..." line per failure; exits 1 on any.
"""
import collections
import csv
import gzip
import math
import sys

import numpy as np
import pysam

MIN_ERRORS = 2000
failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def finish():
    sys.exit(1 if failures else 0)


def quality(errors, observations):
    return -10.0 * math.log10(errors / observations)


# ---- recalibration tables ----

def table_rows_of(path):
    """(table name, fields) of every data row of a table file."""
    name = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#:MIROVANE_QCAL_TABLE:"):
                field = line.split(":")[2]
                if not field.isdigit():
                    name = field
                continue
            if line and not line.startswith(("ReadGroup", "Argument", "QualityScore")):
                yield name, line.split("\t")


def read_table(path):
    """{(rg, event, covariate, quality, value): (empirical, observations, errors text)}"""
    rows = {}
    for name, f in table_rows_of(path):
        if name == "RecalTable0":
            rows[(f[0], f[1], "ReadGroup", "", "")] = (float(f[2]), int(f[4]), f[5])
        elif name == "RecalTable1":
            rows[(f[0], f[2], "QualityScore", f[1], f[1])] = (float(f[3]), int(f[4]), f[5])
        elif name == "RecalTable2":
            rows[(f[0], f[4], f[3], f[1], f[2])] = (float(f[5]), int(f[6]), f[7])
    return rows


def check_truth(table_path, truth_path, unmasked):
    table = read_table(table_path)
    column = 7 if unmasked else 5
    truth = {}
    groups = collections.defaultdict(lambda: [0, 0])
    with open(truth_path) as f:
        next(f)
        for line in f:
            x = line.rstrip("\n").split("\t")
            observations, errors = int(x[column]), int(x[column + 1])
            if observations == 0:
                continue
            truth[tuple(x[:5])] = (observations, errors)
            if x[2] == "QualityScore":
                groups[(x[0], x[1])][0] += observations
                groups[(x[0], x[1])][1] += errors
    for (rg, event), counts in groups.items():
        truth[(rg, event, "ReadGroup", "", "")] = tuple(counts)
    checked = 0
    for key, (observations, errors) in sorted(truth.items()):
        if key not in table:
            fail(f"{key}: {observations} observations in the reads, no row in the table")
            continue
        empirical, table_observations, _ = table[key]
        if unmasked and table_observations != observations:
            fail(f"{key}: {table_observations} observations in the table, {observations} in the reads")
        if errors < MIN_ERRORS:
            continue
        checked += 1
        true_quality = quality(errors, observations)
        if abs(empirical - true_quality) > 1.0:
            fail(f"{key}: empirical quality {empirical}, the reads err at {true_quality:.2f}")
    if unmasked:
        for key in table:
            if key not in truth:
                fail(f"{key}: a table row without observations in the reads")
    print(f"checked {checked} cells")


# ---- mismatches in BAM files ----

def load_reference(path):
    with open(path) as f:
        f.readline()
        return np.frombuffer(f.read().replace("\n", "").encode(), dtype=np.uint8)


def load_sites(path, length):
    sites = np.zeros(length, dtype=bool)
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                sites[int(line.split("\t")[1]) - 1] = True
    return sites


def matched_bases(bam_path, ref, sites, each_read=None):
    """Per aligned base outside the sites: mismatch flag, quality, input
    quality (from OQ when the read has one) and read-group number. each_read,
    when given, sees every record first."""
    plain = collections.defaultdict(list)   # read length -> (start, bases, qualities, input, group)
    columns = collections.defaultdict(list)

    def add(seq, quals, oq, rg, r_index):
        """Aligned bases with their reference positions (arrays of one shape)."""
        keep = ~sites[r_index]
        columns["mismatch"].append(seq[keep] != ref[r_index][keep])
        columns["quality"].append(quals[keep].astype(np.int64))
        columns["input"].append(oq[keep].astype(np.int64))
        columns["group"].append(np.broadcast_to(rg, r_index.shape)[keep].astype(np.int64))

    with pysam.AlignmentFile(bam_path) as bam:
        groups = {g["ID"]: i for i, g in enumerate(bam.header.to_dict().get("RG", []))}
        for r in bam:
            if each_read:
                each_read(r)
            if r.is_unmapped or r.is_secondary or r.is_duplicate or r.is_qcfail or r.mapping_quality in (0, 255):
                continue
            if not r.has_tag("RG"):
                continue
            rg = groups[r.get_tag("RG")]
            oq = r.get_tag("OQ") if r.has_tag("OQ") else r.qual
            cigar = r.cigartuples
            if len(cigar) == 1 and cigar[0][0] == 0:
                plain[cigar[0][1]].append((r.reference_start, r.query_sequence, r.qual, oq, rg))
                continue
            pairs = np.array(r.get_aligned_pairs(matches_only=True), dtype=np.int64).reshape(-1, 2)
            q_index = pairs[:, 0]
            text = lambda t: np.frombuffer(t.encode(), dtype=np.uint8)[q_index]
            add(text(r.query_sequence), text(r.qual) - 33, text(oq) - 33, np.int64(rg), pairs[:, 1])
    for length, reads in plain.items():
        starts, seqs, quals, oqs, rgs = zip(*reads)
        as_matrix = lambda texts: np.frombuffer("".join(texts).encode(), dtype=np.uint8).reshape(-1, length)
        add(as_matrix(seqs), as_matrix(quals) - 33, as_matrix(oqs) - 33, np.array(rgs)[:, None],
            np.array(starts)[:, None] + np.arange(length)[None, :])
    return {k: np.concatenate([x.ravel() for x in v]) for k, v in columns.items()}, groups


def bins_of(keys, mismatch):
    """{key: (bases, mismatches)} for non-negative integer keys."""
    observations = np.bincount(keys)
    errors = np.bincount(keys, weights=mismatch)
    return {int(k): (int(observations[k]), int(errors[k])) for k in np.nonzero(observations)[0]}


def check_bins(ref_path, vcf_path, input_path, output_path, offsets_text):
    ref = load_reference(ref_path)
    sites = load_sites(vcf_path, len(ref))
    original = {}
    with pysam.AlignmentFile(input_path) as bam:
        for r in bam:
            original[(r.query_name, r.flag)] = r.qual

    def tags(r):
        key = (r.query_name, r.flag)
        if key not in original:
            fail(f"{r.query_name} {r.flag}: not in the input")
            return
        if not r.has_tag("OQ") or r.get_tag("OQ") != original.pop(key):
            fail(f"{r.query_name} {r.flag}: OQ differs from the input qualities")
        for tag in ("BI", "BD"):
            if not r.has_tag(tag) or len(r.get_tag(tag)) != r.query_length:
                fail(f"{r.query_name} {r.flag}: {tag} missing or not as long as the read")

    bases, groups = matched_bases(output_path, ref, sites, tags)
    if original:
        fail(f"{len(original)} input reads missing from the output")
    checked = 0
    for q, (observations, errors) in sorted(bins_of(bases["quality"], bases["mismatch"]).items()):
        if errors < MIN_ERRORS:
            continue
        checked += 1
        empirical = quality(errors, observations)
        if abs(empirical - q) > 1.0:
            fail(f"output quality {q}: {errors} mismatches in {observations} bases, empirical {empirical:.2f}")
    print(f"checked {checked} output bins")
    offsets = dict(x.split("=") for x in offsets_text.split(","))
    by_id = {i: g for g, i in groups.items()}
    inputs = 0
    for key, (observations, errors) in sorted(bins_of(bases["group"] * 256 + bases["input"], bases["mismatch"]).items()):
        if errors < MIN_ERRORS:
            continue
        g, q = divmod(key, 256)
        inputs += 1
        off = q - quality(errors, observations)
        expected = float(offsets[by_id[g]])
        # The late cycles and the CG context add errors beyond the offset.
        if not expected - 0.5 <= off <= expected + 2.0:
            fail(f"input {by_id[g]} quality {q}: off by {off:.2f}, the reads were made {expected} off")
    print(f"checked {inputs} input bins")


def check_realistic(ref_path, bam_path):
    ref = load_reference(ref_path)
    bases, _ = matched_bases(bam_path, ref, np.zeros(len(ref), dtype=bool))
    gaps = []
    for q, (observations, errors) in sorted(bins_of(bases["quality"], bases["mismatch"]).items()):
        if errors >= 500:
            gaps.append(abs(quality(errors, observations) - q))
            print(f"quality {q}: {errors} mismatches in {observations} bases, empirical "
                  f"{quality(errors, observations):.2f}")
    if not gaps:
        fail("no populated quality bin")
    elif sum(gaps) / len(gaps) >= 1.0:
        fail(f"mean |empirical - reported| {sum(gaps) / len(gaps):.2f} over {len(gaps)} bins")
    print(f"checked {len(gaps)} bins")


# ---- the plot CSV ----

LOG10_PRIOR = [math.log10(0.9 * math.exp(-2.0 * d * d)) if 0.9 * math.exp(-2.0 * d * d) > 0
               else -1.7976931348623157e308 for d in range(41)]


def log10_binomial(n, k):
    return (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) / math.log(10.0)


def bayesian_quality(observations, cap, prior, errors):
    n = observations + 2
    k = int(errors + 0.5) + 1
    if n > 2147483646:
        k = int(2147483646.0 / n * k + 0.5)
        n = 2147483646
    base = log10_binomial(n, k)
    best, best_posterior = 0, -1.7976931348623157e308
    for j in range(61):
        d = min(abs(int(j - prior)), 40)
        correct = math.log10(1.0 - 10.0 ** (-j / 10.0)) if j > 0 else -math.inf
        likelihood = base + k * (-j / 10.0) + (n - k) * correct
        if math.isinf(likelihood) or math.isnan(likelihood):
            likelihood = -1.7976931348623157e308
        posterior = LOG10_PRIOR[d] + likelihood
        if posterior > best_posterior:
            best, best_posterior = j, posterior
    return float(min(cap, best))


def plot_rows(table_path, label):
    """The CSV rows of one table, recomputed from its text."""
    cells = collections.defaultdict(lambda: [0.0, 0, 0])   # reported, observations, fixed-point errors
    order = []
    for name, f in table_rows_of(table_path):
        if name == "RecalTable1":
            order.append((f[0], "QualityScore", f[1], f[2], int(f[1]), f[4], f[5]))
        elif name == "RecalTable2":
            order.append((f[0], f[3], f[2], f[4], int(f[1]), f[6], f[7]))
    events = {"M": 0, "I": 1, "D": 2}
    # Cells fold in the order of the table's maps: by quality byte within a value.
    order.sort(key=lambda r: (r[0], r[1], r[4] + (33 if r[3] != "M" else 0)))
    for rg, covariate, value, event, q, observations, errors in order:
        cell = cells[(rg, {"Context": 2, "Cycle": 3, "QualityScore": 4}[covariate], value, events[event])]
        n, e = int(observations), round(float(errors) * 16777216.0)
        if cell[1] == 0:
            cell[:] = [float(q), n, e]
        else:
            a = 10.0 ** (-cell[0] / 10.0) * cell[1]
            b = 10.0 ** (-float(q) / 10.0) * n
            cell[0] = -10.0 * math.log10((a + b) / (cell[1] + n))
            cell[1] += n
            cell[2] += e
    names = {2: "Context", 3: "Cycle", 4: "QualityScore"}
    kinds = ["Base Substitution", "Base Insertion", "Base Deletion"]
    rows = []
    for key in sorted(cells, key=lambda k: (k[0].encode(), k[1], k[2].encode(), k[3])):
        reported, n, e = cells[key]
        errors = e / 16777216.0
        empirical = bayesian_quality(n, 93, reported, errors)
        rows.append([key[0], key[2], names[key[1]], kinds[key[3]], str(n), f"{errors:.2f}", f"{empirical:.2f}",
                     f"{reported:.2f}", f"{empirical - reported:.2f}", label])
    return rows


def check_plot(csv_path, inputs):
    with open(csv_path, newline="") as f:
        got = list(csv.reader(f))
    header = ["ReadGroup", "CovariateValue", "CovariateName", "EventType", "Observations", "Errors",
              "EmpiricalQuality", "AverageReportedQuality", "Accuracy", "Recalibration"]
    if not got or got[0] != header:
        fail(f"header {got[:1]}")
        return
    expected = []
    for item in inputs:
        label, path = item.split("=", 1)
        expected += plot_rows(path, label)
    if len(got) - 1 != len(expected):
        fail(f"{len(got) - 1} rows, {len(expected)} recomputed")
    for have, want in zip(got[1:], expected):
        if have != want:
            fail(f"row {have} recomputed as {want}")
    after = 0
    for row in got[1:]:
        if row[9] == "After" and float(row[5]) >= MIN_ERRORS:
            after += 1
            if abs(float(row[8])) > 1.0:
                fail(f"after recalibration {row}")
    print(f"checked {len(got) - 1} rows, {after} after-rows")


def main():
    mode = sys.argv[1]
    if mode == "truth":
        check_truth(sys.argv[2], sys.argv[3], "--unmasked" in sys.argv[4:])
    elif mode == "bins":
        check_bins(*sys.argv[2:7])
    elif mode == "realistic":
        check_realistic(sys.argv[2], sys.argv[3])
    elif mode == "plot":
        check_plot(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(f"unknown mode {mode}")
    finish()


if __name__ == "__main__":
    main()
