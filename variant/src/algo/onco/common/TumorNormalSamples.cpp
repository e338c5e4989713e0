/*
 * Matches the sample names of the read groups to the tumor and the normal and refuses a header
 * that does not fit. Both indices are read as well as written: a value of 0 or above counts as
 * already found, so they should be negative on entry.
 */
#include "algo/onco/common/TumorNormalSamples.h"

#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

void resolveTumorNormalSamples(const ReadFileHeader& header, const std::string& stage, bool detectPon,
                               std::string& tumorSample, const std::string& normalSample, int32_t& tumorIndex,
                               int32_t& normalIndex)
{
    refuseOneSampleAsTumorAndNormal(stage, tumorSample, normalSample);
    bool unused = false;
    for (const ReadGroup& g : header.readGroups) {
        // Read groups may share a sample: two groups of index 0 named T pass, while indices 0 and
        // 1 both named T throw.
        if (g.sampleIndex == tumorIndex || g.sampleIndex == normalIndex)
            continue;
        const std::string sample = g.sample ? g.sample : "";
        // With detectPon the first sample becomes the tumor and any further one throws here.
        if (detectPon || sample == tumorSample) {
            if (tumorIndex >= 0)
                throw InvalidArgument(stage + ": multiple tumor sample id");
            tumorIndex = g.sampleIndex;
            if (detectPon)
                tumorSample = sample;
        } else if (sample == normalSample) {
            if (normalIndex >= 0)
                throw InvalidArgument(stage + ": multiple normal sample id");
            normalIndex = g.sampleIndex;
        } else {
            unused = true;
        }
    }
    // Missing names are reported before unused samples, so a misspelled name is shown as such.
    if (tumorIndex < 0)
        throw InvalidArgument(stage + ": tumor sample SM tag \"" + tumorSample + "\" is not present in the bam file");
    if (!normalSample.empty() && normalIndex < 0)
        throw InvalidArgument(stage + ": normal sample SM tag \"" + normalSample + "\" is not present in the bam file");
    if (unused)
        throw InvalidArgument(stage + ": the input bam file has SM tags that are not being used");
}

void refuseOneSampleAsTumorAndNormal(const std::string& stage, const std::string& tumorSample,
                                     const std::string& normalSample)
{
    // An empty normal name means a tumor-only run and passes.
    if (!normalSample.empty() && normalSample == tumorSample)
        throw InvalidArgument(stage + ": --tumor_sample and --normal_sample name one sample \"" + tumorSample +
                              "\"; the normal must be another sample, or leave out --normal_sample for a "
                              "tumor-only run");
}
