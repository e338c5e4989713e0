// One record of a population or genotype VCF for the contamination estimate
// (the input is the line after CHROM and POS): the population frequency and
// the genotype are read within the line, and a frequency read is a minor
// one, in [0, 0.5].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/onco/contamination/ContaminationAssessmentCore.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line = "c1\t101\t" + std::string((const char*)data, size);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, buffer.data()) != 0)
        return 0;
    SiteAlleles site;
    if (populationSite(event, "CEU", site) && !(site.minorFreq >= 0 && site.minorFreq <= 0.5))
        abort();
    (void)homozygousSite(event);
    return 0;
}
