// The known-site readers and genotype priors that TNhaplotyper and Kaltrin
// open in their init and hand to their engines.
#pragma once

#include "readdata/vcf/VCFCache.h"

#include <memory>
#include <string>
#include <vector>

class VariantCallAlgo;

struct SomaticKnownSites {
    std::vector<std::string> cosmicPaths, ponPaths;
    std::vector<std::unique_ptr<VCFCache>> cosmic, pon;
    // Allele-count priors: [0] one diploid sample (3 entries), [1] two (5).
    std::vector<std::vector<double>> snpPriors, indelPriors;

    // Opens the caller's dbSNP when its path is set, COSMIC and the panel of
    // normals, and fills the priors.
    void openKnownSites(VariantCallAlgo& caller);
};
