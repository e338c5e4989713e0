/*
 * Turns the counts into copy-number segments for each listed sample, measured against a panel of
 * normals. A copy of the counts is fitted to the panel's targets, divided by the panel's target
 * factors and tangent-normalised, in that order. Each sample's column of the result then runs
 * through its own Segments object, which segments, calls and writes it.
 */
#include "algo/cnv/CNV.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "readdata/reference/FAHandle.h"

#include <map>
#include <memory>

void CNV::callSegments()
{
    const cnv::PanelOfNormals& panel = *panel_;
    // Conforming and dividing change the matrix in place, so they work on a clone and counts_
    // keeps its values.
    std::unique_ptr<cnv::TargetWeightMatrix> copy(counts_->clone());
    copy->conformTargets(panel.logNormals->targets);

    std::map<std::string, double> factors;
    // The factors follow the rows of normalizedCounts, while copy has the rows of logNormals. Row
    // numbers may differ between the two, hence the match by name.
    const cnv::TargetWeightMatrix::Targets& factorTargets = panel.normalizedCounts->targets;
    for (size_t i = 0; i < factorTargets.size() && i < panel.targetFactors.size(); ++i)
        factors.emplace(factorTargets[i]->name, panel.targetFactors[i]);
    for (int i = 0; i < copy->nRows; ++i) {
        auto at = factors.find(copy->targets[(size_t)i]->name);
        // Dividing by a missing factor would carry infinities into the segments.
        if (at == factors.end())
            throw RuntimeError(formatText("%s: the panel of normals has no target factor for target %s.",
                                          name_.c_str(), copy->targets[(size_t)i]->name.c_str()));
        for (int j = 0; j < copy->nCols; ++j)
            copy->rows[(size_t)i][(size_t)j] /= at->second;
    }
    // The division wrote to the rows directly, so medians cached earlier no longer fit them.
    copy->rowMediansValid = copy->columnMediansValid = false;

    std::unique_ptr<cnv::TangentResult> result(cnv::tangentNormalize(copy.get(), &panel));
    if (debug != 0)
        copy->writeReadCounts(outputPath + "fnt.txt");
    result->writeTangentResult(outputPath, debug != 0);

    const int32_t nTargets = result->tangentNormalized->nRows;
    std::unique_ptr<double[]> columns(result->tangentNormalized->toColumnMajorArray());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    std::vector<std::string> contigNames;
    for (const Contig& c : contigs)
        contigNames.push_back(c.name);
    for (size_t s = 0; s < samples.size(); ++s) {
        // Column-major layout: with 1000 targets, sample 2 starts at value 2000. The order of
        // samples must therefore be that of the matrix columns.
        Segments segments(result->input->targets, columns.get() + s * (size_t)nTargets);
        segments.setParameters(min_target_per_segment, nperm, kmax, nmin, undo_splits, alpha, 0.05, trim, undo_prune,
                               undo_SD);
        segments.debug = debug;
        segments.prepare(true, false);
        segments.segment();
        segments.callSegments(outlier_cutoff, neutral_threshold);
        segments.write(outputPath, samples[s], contigNames);
    }
}
