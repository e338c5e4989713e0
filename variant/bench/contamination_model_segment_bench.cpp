// The allele-fraction segmentation of ContaminationModel on one contig of
// simulated heterozygous candidate sites (minor allele fraction 0.5 with
// three stretches at 1/3, binomial depth 40): seconds for 10^4 and 10^5
// sites and their ratio, which stays below 12 while the work is linear.
//
// usage: bench_contamination_model_segment_bench [SITES...]
#include "algo/onco/contamination/ContaminationModel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

std::vector<ContaminationModel::PileupRecord> simulate(int n)
{
    std::mt19937 random(17);
    std::vector<ContaminationModel::PileupRecord> sites;
    for (int i = 0; i < n; ++i) {
        const bool imbalanced = (i / (n / 7)) % 2 == 1;
        std::binomial_distribution<int> alt(40, imbalanced ? 1.0 / 3 : 0.5);
        ContaminationModel::PileupRecord r;
        r.contig = "chr1";
        r.position = (uint32_t)i * 100;
        r.allele_frequency = 0.1;
        r.alt_count = alt(random);
        r.ref_count = 40 - r.alt_count;
        r.total = 40;
        sites.push_back(r);
    }
    return sites;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000};
    double previous = 0;
    for (int n : sizes) {
        const auto sites = simulate(n);
        ContaminationModel::ContaminationSegmentation s;
        const auto start = std::chrono::steady_clock::now();
        s.computeSegments(sites);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%d sites: %.3f s, %zu segments", n, seconds, s.segments.size());
        if (previous > 0)
            std::printf(", ratio to the previous size %.2f", seconds / previous);
        std::printf("\n");
        previous = seconds;
    }
    return 0;
}
