// The panel of normals: the sample-independent coverage pattern learnt from
// normal samples, its construction from a target-by-sample count matrix, the
// tangent normalisation of samples against it, and its file and text forms.
#pragma once

#include "algo/cnv/Matrix.h"
#include "algo/cnv/TargetWeightMatrix.h"

#include <memory>
#include <string>
#include <vector>

namespace cnv {

class PanelOfNormals {
public:
    // Adopts the column-major arrays (a null one is allocated uninitialised):
    // pinv nSamples x nTargets, reduced nTargets x rank, reducedPinv rank x
    // nTargets; and the singular values. rawTargets starts as targets.
    PanelOfNormals(int32_t nTargets, int32_t nSamples, int32_t nSingular, int32_t rank, double* pinv,
                   double* singular, double* reduced, double* reducedPinv, const TargetWeightMatrix::Targets& targets);
    // Loads a panel file. RuntimeError naming the step or dataset that fails,
    // InvalidArgument when the file cannot be opened.
    explicit PanelOfNormals(const char* path);
    PanelOfNormals(const PanelOfNormals&) = delete;
    PanelOfNormals& operator=(const PanelOfNormals&) = delete;
    virtual ~PanelOfNormals();

    // Writes the panel file: to a temporary name beside path, renamed over
    // path only when complete. RuntimeError on failure.
    void save(const char* path) const;
    // The nine text dumps named prefix + "_inverse.txt" and so on.
    void dump(const std::string& prefix) const;

    int32_t nTargets = 0;
    int32_t nSamples = 0;
    int32_t nSingular = 0;
    int32_t rank = 0;
    std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;
    std::unique_ptr<double[]> singularValues;
    std::unique_ptr<ColumnMajorMatrix> reducedPon;
    std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;
    std::unique_ptr<double[]> targetVariances;
    TargetWeightMatrix::Targets rawTargets;
    std::vector<double> targetFactors;
    // A loaded panel's own (ownedCounts, ownedLogNormals); a panel being
    // built points them at its caller's matrices.
    TargetWeightMatrix* normalizedCounts = nullptr;
    TargetWeightMatrix* logNormals = nullptr;
    std::unique_ptr<TargetWeightMatrix> ownedCounts;
    std::unique_ptr<TargetWeightMatrix> ownedLogNormals;
    double version = 6.0;
    // The records of a loaded panel's targets.
    std::shared_ptr<LabelStore> labels;

private:
    void load(const char* path);
};

// Rounds every count (four significant digits below 1, three decimals
// otherwise), removes targets whose median is relatively below the p-th
// percentile of the target medians, and divides each target by its median.
// Returns those medians (the target factors). RuntimeError when no target is
// left. A non-zero debug level prints the medians and threshold, 2 or more
// each removed target.
std::vector<double> filterTargetsByMedian(TargetWeightMatrix* counts, double p, int32_t debug);

// Removes samples and targets with too many zeros and samples with extreme
// medians, imputes zeros with row medians, truncates outliers, then takes
// log2 of each value over its column median and centres. RuntimeError when
// no sample or no target is left. debug as for filterTargetsByMedian.
void filterAndNormalize(TargetWeightMatrix* m, double maxZeroSamplePct, double maxZeroTargetPct,
                        double extremeMedianPct, double truncatePct, int32_t debug);

// The result of tangent normalisation; all four matrices owned.
struct TangentResult {
    std::unique_ptr<RowMajorMatrix> tangentNormalized;  // targets x samples
    std::unique_ptr<RowMajorMatrix> betaHats;           // rank x samples
    std::unique_ptr<TargetWeightMatrix> input;          // copy of the counts
    std::unique_ptr<TargetWeightMatrix> preTangent;     // log2 ratios before the projection

    // prefix + ".tn.tsv", and with debug the coefficients and the
    // pre-tangent ratios.
    void writeTangentResult(const std::string& prefix, bool debug) const;
};

// counts must follow the panel's targets (nTargets rows, in its order).
TangentResult* tangentNormalize(const TargetWeightMatrix* counts, const PanelOfNormals* pon);

// Samples whose normalised coverage over a quarter of a contig block strays
// from the block median by 0.12 or more; each name once, in order found.
std::vector<const char*> findSuspiciousSamples(const TangentResult& result);

} // namespace cnv
