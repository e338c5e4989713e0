/*
 * Fits a copy-ratio and an allele-fraction model to one segment list, joins neighbours that look
 * alike in both, and writes three tab-separated files. fit has to run first: it fills the draws
 * and from them the summary lists that mergeSimilarSegments compares. Merging shortens the
 * segments and their summaries in step but leaves the draws as they were. Since writeOutputs
 * summarises the draws again and pairs them with segments by index, another fit is needed between
 * a merge that joined anything and the output.
 */
#include "algo/cnv/TNcnvJoint.h"

#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TNcnvSegments.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/io/TextFileWriter.h"

#include <memory>

namespace {

constexpr double kAlpha = 0.05;

void appendSummary(std::string& text, const PosteriorSummary& s, bool lastField)
{
    appendFormat(text, "%.8f\t%.8f\t%.8f", s.center, s.lower, s.upper);
    for (double d : s.deciles)
        appendFormat(text, "\t%.8f", d);
    // The separator is written here, so a caller can append another summary or a new row directly.
    text += lastField ? "\n" : "\t";
}

// A tab precedes each name, so the text attaches to the column before it: Post_ gives nine
// columns, Post_10 to Post_90.
std::string deciles(const char* prefix)
{
    std::string text;
    for (int d = 10; d <= 90; d += 10)
        appendFormat(text, "\t%s%d", prefix, d);
    return text;
}

std::string parameterHeader()
{
    return "Parameter\tPost_Mode\tPost_Lo\tPost_Hi" + deciles("Post_") + "\n";
}

void appendParameter(std::string& text, const char* name, const PosteriorSummary& s)
{
    text += name;
    text += '\t';
    appendSummary(text, s, true);
}

} // namespace

ACNVModeller::ACNVModeller(const std::vector<SegmentRecord>& segments_, AllelicFraction& data,
                           int32_t copyRatioSamples_, int32_t copyRatioBurnIn_, int32_t alleleFractionSamples_,
                           int32_t alleleFractionBurnIn_)
    : segments(segments_), alleleData(data), copyRatioSamples(copyRatioSamples_), copyRatioBurnIn(copyRatioBurnIn_),
      alleleFractionSamples(alleleFractionSamples_), alleleFractionBurnIn(alleleFractionBurnIn_)
{
}

void ACNVModeller::fit()
{
    // snpSegments must already exist; segmentSNPs creates it.
    alleleData.snpSegments->rebuildFromRecords(segments);
    state.setSeed(42);
    copyRatio.initialize(segments);
    alleleFraction.initialize(segments, alleleData);
    copyRatio.runMCMC(state, copyRatioSamples, copyRatioBurnIn);
    // Seeding again frees the allele-fraction chain from how many numbers the copy-ratio chain
    // used, so changing copyRatioSamples leaves its draws alone.
    state.setSeed(42);
    alleleFraction.runMCMC(state, alleleFractionSamples, alleleFractionBurnIn);
    copyRatioSummaries = segmentPosteriors(copyRatio.meanDraws, kAlpha);
    alleleFractionSummaries = segmentPosteriors(alleleFraction.minorFractionDraws, kAlpha);
}

void ACNVModeller::mergeSimilarSegments(double copyRatioK, double alleleFractionK)
{
    // Both summary lists must hold an entry for each segment by now; the early return also keeps
    // segments[0] valid.
    if (segments.empty())
        return;
    std::vector<SegmentRecord> merged = {segments[0]};
    std::vector<PosteriorSummary> cr = {copyRatioSummaries[0]}, af = {alleleFractionSummaries[0]};
    for (size_t i = 1; i < segments.size(); ++i) {
        // Compares with the combined summary, not the previous segment's own. After A and B have
        // merged, C is held against AB, so it can stay apart even if it resembles B. The contig
        // test also meets the demand of mergeSegmentRecords, which throws on two contigs.
        if (merged.back().contig == segments[i].contig &&
            similarSummaries(cr.back(), copyRatioSummaries[i], copyRatioK) &&
            similarSummaries(af.back(), alleleFractionSummaries[i], alleleFractionK)) {
            merged.back() = mergeSegmentRecords(merged.back(), segments[i]);
            cr.back() = combineSummaries(cr.back(), copyRatioSummaries[i]);
            af.back() = combineSummaries(af.back(), alleleFractionSummaries[i]);
        } else {
            merged.push_back(segments[i]);
            cr.push_back(copyRatioSummaries[i]);
            af.push_back(alleleFractionSummaries[i]);
        }
    }
    // Replaced together, so entry i of either summary list still describes segment i.
    segments = std::move(merged);
    copyRatioSummaries = std::move(cr);
    alleleFractionSummaries = std::move(af);
}

void ACNVModeller::writeOutputs(const std::string& path, const std::string& sample, const std::string& owner) const
{
    // Every summary before any file, so that a model without draws leaves none.
    const PosteriorSummary biasVariance = posteriorSummary(alleleFraction.biasVarianceDraws, kAlpha);
    const PosteriorSummary meanBias = posteriorSummary(alleleFraction.meanBiasDraws, kAlpha);
    const PosteriorSummary afOutlier = posteriorSummary(alleleFraction.outlierProbabilityDraws, kAlpha);
    const std::vector<PosteriorSummary> minorFractions = segmentPosteriors(alleleFraction.minorFractionDraws, kAlpha);
    const PosteriorSummary crOutlier = posteriorSummary(copyRatio.outlierProbabilityDraws, kAlpha);
    const std::vector<PosteriorSummary> means = segmentPosteriors(copyRatio.meanDraws, kAlpha);
    const PosteriorSummary variance = posteriorSummary(copyRatio.varianceDraws, kAlpha);

    // The writes below depend on this order: files[0] takes the segments, files[1] the
    // allele-fraction parameters, files[2] the copy-ratio parameters.
    const std::string paths[3] = {path + ".seg", path + ".af.param", path + ".cr.param"};
    TextFileWriter files[3];
    bool opened[3];
    for (int k = 0; k < 3; ++k)
        opened[k] = files[k].tryOpen(paths[k]);
    for (int k = 0; k < 3; ++k)
        if (!opened[k])
            throw RuntimeError("Failed to open file " + redactSecrets(paths[k]));

    std::string seg = "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\t"
                      "Segment_Mean_Post_Lo\tSegment_Mean_Post_Hi" +
                      deciles("Segment_Mean_Post_") + "\tMAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi" +
                      deciles("MAF_Post_") + "\n";
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentRecord& r = segments[i];
        appendFormat(seg, "%s\t%s\t%u\t%u\t%d\t%d\t", sample.c_str(), r.contig.c_str(), r.start, r.end,
                     r.targetCount, r.siteCount);
        // Copy ratio first, ending in a tab, then minor fraction, ending the row; this has to
        // follow the header's column order.
        appendSummary(seg, means[i], false);
        appendSummary(seg, minorFractions[i], true);
    }
    files[0].write(seg);
    std::string af = parameterHeader();
    appendParameter(af, "MEAN_BIAS", meanBias);
    appendParameter(af, "BIAS_VARIANCE", biasVariance);
    appendParameter(af, "OUTLIER_PROBABILITY", afOutlier);
    files[1].write(af);
    std::string cr = parameterHeader();
    appendParameter(cr, "VARIANCE", variance);
    appendParameter(cr, "OUTLIER_PROBABILITY", crOutlier);
    files[2].write(cr);
    // All three closed before any is put into place.
    for (TextFileWriter& f : files)
        f.close(owner);
    for (TextFileWriter& f : files)
        f.commit(owner);
}
