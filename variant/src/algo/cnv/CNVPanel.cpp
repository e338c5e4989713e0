/*
 * Builds a panel of normals from the count matrix and saves it. Counts become per-sample
 * fractions, targets are filtered by median, and an optional QC pass builds a provisional panel to
 * find and remove suspicious samples. The final panel is then decomposed from the samples that
 * remain, with target variances taken from their own tangent normalisation. Filtering for a
 * decomposition happens on clones, while the shared count matrix itself is changed by the
 * normalisation, the median filter and the sample removal.
 */
#include "algo/cnv/CNV.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"
#include "base/Redact.h"

#include <algorithm>
#include <cstdio>

namespace {

// At least 3 samples and 5 targets left; the sample check first.
void checkLeft(const cnv::TargetWeightMatrix& m)
{
    if (m.nCols <= 2) {
        fprintf(stderr, "Only %d samples left after filtering.\n", m.nCols);
        throw RuntimeError("Not enough samples left to create Panel of Normals. Exiting...\n");
    }
    if (m.nRows <= 4) {
        fprintf(stderr, "Only %d target probes left after filtering.\n", m.nRows);
        throw RuntimeError("Not enough target probes left to create Panel of Normals. Exiting...\n");
    }
}

// Each sample's fraction of reads per target. Totals in 64 bits (32 would
// overflow above 2^31 reads), divided in single precision; a sample without
// reads keeps zeros, which the zero-count filter then removes.
void normaliseColumns(cnv::TargetWeightMatrix& m)
{
    for (int j = 0; j < m.nCols; ++j) {
        int64_t total = 0;
        for (int i = 0; i < m.nRows; ++i)
            total += (int64_t)m.rows[(size_t)i][(size_t)j];
        if (total == 0) {
            fprintf(stderr, "Sample %s has no reads on any target.\n", m.sampleNames[(size_t)j]);
            continue;
        }
        const float divisor = (float)total;
        for (int i = 0; i < m.nRows; ++i)
            m.rows[(size_t)i][(size_t)j] /= divisor;
    }
    // Every row and column may have been rescaled, so cached medians are stale.
    m.rowMediansValid = m.columnMediansValid = false;
}

// The filtered, log-normalised clone that a decomposition works on.
std::unique_ptr<cnv::TargetWeightMatrix> logNormalClone(const cnv::TargetWeightMatrix& counts, const CNV& s)
{
    // Filters only remove: too few before is too few after, and the filters
    // themselves would refuse an empty matrix with a less helpful message.
    checkLeft(counts);
    // The zero, outlier and truncation filters act on this clone, leaving counts with all its
    // targets and samples for the tangent step.
    std::unique_ptr<cnv::TargetWeightMatrix> m(counts.clone());
    cnv::filterAndNormalize(m.get(), s.max_zero_sample_percentile, s.max_zero_target_percentile,
                            s.outlier_median_sample_percentile, s.truncate_percentile, s.debug);
    checkLeft(*m);
    return m;
}

// Tangent normalisation of counts, conformed to the targets of logNormals.
std::unique_ptr<cnv::TangentResult> tangent(const cnv::TargetWeightMatrix& counts,
                                            const cnv::TargetWeightMatrix& logNormals, const cnv::PanelOfNormals& pon)
{
    std::unique_ptr<cnv::TargetWeightMatrix> conformed(counts.clone());
    // The decomposition knows just the targets that survived in logNormals, so the counts must
    // have the same rows before they are projected onto it.
    conformed->conformTargets(logNormals.targets);
    return std::unique_ptr<cnv::TangentResult>(cnv::tangentNormalize(conformed.get(), &pon));
}

// Lends the two matrices to the panel as plain pointers and copies the factors and target list.
// Both matrices must stay alive while the panel is dumped or saved.
void fillPanel(cnv::PanelOfNormals& pon, cnv::TargetWeightMatrix* counts, cnv::TargetWeightMatrix* logNormals,
               const std::vector<double>& factors, const std::vector<const IntervalList::Target*>& targets)
{
    pon.normalizedCounts = counts;
    pon.logNormals = logNormals;
    pon.targetFactors = factors;
    pon.rawTargets = targets;
}

} // namespace

// Runs once the counts are final, and overwrites them: afterwards counts_ holds filtered fractions
// instead of read numbers.
void CNV::createPanel()
{
    cnv::TargetWeightMatrix& counts = *counts_;
    normaliseColumns(counts);
    // Taken from the matrix size before the median filter: 50 samples on many targets give 20, 12
    // samples give 12.
    const int qcEigenSamples = std::min<int>({counts.nCols, 20, counts.nRows});
    // Factor i belongs to row i of counts as it is after this call, and callSegments pairs them by
    // that position. No later step may therefore remove or reorder rows of counts; the QC pass
    // cuts columns only.
    const std::vector<double> factors = cnv::filterTargetsByMedian(&counts, min_median_target_percentile, debug);
    checkLeft(counts);

    if (!no_qc) {
        // QC trial run: every sample is normalised against a panel built from the same samples,
        // and those that look suspicious in the result are dropped before the real panel is built.
        std::unique_ptr<cnv::TargetWeightMatrix> qc = logNormalClone(counts, *this);
        fprintf(stderr, "Starting QC with %d eigen-samples.\n", qcEigenSamples);
        std::unique_ptr<cnv::PanelOfNormals> qcPanel(qc->svd(qcEigenSamples));
        fprintf(stderr, "SVD is done. Starting to apply PoN to calculate tangent normals.\n");
        std::unique_ptr<cnv::TangentResult> result = tangent(counts, *qc, *qcPanel);
        qcPanel->targetVariances.reset(result->tangentNormalized->rowVariances(true));
        fprintf(stderr, "Tangent normals and target variances are calculated.\nStarting to identify suspicious "
                        "samples.\n");
        // The dump below needs these fields. qcPanel is declared after qc, so it is destroyed
        // first and its borrowed pointer does not outlive the matrix.
        fillPanel(*qcPanel, &counts, qc.get(), factors, targets);
        const std::vector<const char*> suspicious = cnv::findSuspiciousSamples(*result);
        if (!suspicious.empty()) {
            fprintf(stderr, "%zu sample columns are removed.\n", suspicious.size());
            // The names may live in the matrices being cut.
            const std::vector<std::string> names(suspicious.begin(), suspicious.end());
            for (const std::string& name : names) {
                counts.removeColumnByName(name.c_str());
                qc->removeColumnByName(name.c_str());
            }
        }
        if (debug != 0) {
            fprintf(stderr, "Saving QC results into %s.\n", redactSecrets(outputPath + ".QC.*").c_str());
            // Written after the removal, so these two files lack the suspicious samples.
            qc->writeText(outputPath + ".QC.logNorm.txt");
            counts.writeText(outputPath + ".QC.norm.txt");
            result->writeTangentResult(outputPath + ".QC", true);
            qcPanel->dump(outputPath + ".QC");
        }
        // Prints the reason but does not stop: the exception comes from checkLeft inside
        // logNormalClone just below, which refuses fewer than 3 samples.
        if (counts.nCols == 0)
            fprintf(stderr, "All samples are removed. No samples left to create Panel of Normals. Exiting...\n");
    }

    // The filters start again from counts instead of reusing qc, because percentiles and medians
    // shift once samples have been removed.
    std::unique_ptr<cnv::TargetWeightMatrix> logNormals = logNormalClone(counts, *this);
    panel_.reset(logNormals->svd(num_eigen_samples));
    fprintf(stderr, "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
            panel_->rank);
    // Variances need the tangent-normalised values, and those need the decomposition, so this
    // order is fixed.
    std::unique_ptr<cnv::TangentResult> result = tangent(counts, *logNormals, *panel_);
    fprintf(stderr, "Calculating target variances.\n");
    panel_->targetVariances.reset(result->tangentNormalized->rowVariances(false));
    fillPanel(*panel_, &counts, logNormals.get(), factors, targets);
    fprintf(stderr, "Saving panel of normals to %s.\n", redactSecrets(outputPath).c_str());
    if (debug != 0) {
        panel_->dump(outputPath);
        result->writeTangentResult(outputPath, true);
    }
    // Must follow fillPanel and the variances, and precede the reset of the borrowed pointers
    // below.
    panel_->save(outputPath.c_str());
    // The panel does not own these; they end with this pass.
    panel_->normalizedCounts = nullptr;
    panel_->logNormals = nullptr;
}
