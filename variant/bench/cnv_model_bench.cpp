// The copy-number models' cost: seconds per MCMC iteration of the
// allele-fraction model (10^3, 10^4, 10^5 heterozygous sites in ten segments)
// and of the copy-ratio model (as many targets in ten segments), and the rate
// of site log-likelihood evaluations (a draw of a global parameter costs up
// to 119 passes over all sites). Data are drawn from the models themselves.
//
// usage: bench_cnv_model_bench [MAX_SIZE]
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/AllelicFractionModeller.h"
#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/CopyRatioModeller.h"
#include "algo/cnv/Segments.h"
#include "base/java_random.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kSegments = 10;

void simulateSites(AllelicFraction& data, int sites)
{
    std::mt19937_64 g(7);
    std::poisson_distribution<int> depth(60);
    // Shape and scale are chosen to give mean 1.05 and variance 0.02, the same two values that the
    // likelihood timing in alleleFraction passes.
    std::gamma_distribution<double> bias(1.05 * 1.05 / 0.02, 0.02 / 1.05);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < sites; ++i) {
        // The integer division yields the segment number 0 to 9, so the fraction rises in steps
        // from 0.05 to 0.5. With 1000 sites, site 250 is in segment 2 and gets 0.05 + 0.45 * 2 / 9
        // = 0.15.
        const double f = 0.05 + 0.45 * (i * kSegments / sites) / (kSegments - 1);
        const double lambda = bias(g);
        // Either allele is the minor one with equal chance. A bias of 1 reduces the two branches
        // to f and 1 - f; a larger bias lowers the share of alternate reads.
        const double pAlt = unit(g) < 0.5 ? f / (f + (1 - f) * lambda) : (1 - f) / ((1 - f) + f * lambda);
        const int n = depth(g);
        const int alt = std::binomial_distribution<int>(n, pAlt)(g);
        data.rawSites.push_back({"chr1", (uint32_t)(1000 * i), n - alt, alt});
    }
    data.groupSitesByContig();
    data.prepareSites();
}

std::vector<SegmentRecord> siteSegments(AllelicFraction& data, int sites)
{
    // Holds plain pointers to loci owned by data, so data must outlive the segments and the
    // records built from them.
    Segments::Targets targets;
    for (const auto& locus : data.siteLoci)
        targets.push_back(locus.get());
    data.snpSegments = std::make_unique<Segments>(targets, nullptr);
    std::vector<SegmentRecord> records;
    for (int k = 0; k < kSegments; ++k) {
        // Half-open ranges that join without gaps: with 1000 sites, segment 3 covers 300 to 399.
        // They match the steps in simulateSites because the sizes used are multiples of ten.
        const int first = k * sites / kSegments, end = (k + 1) * sites / kSegments;
        data.snpSegments->segments.push_back(std::make_unique<SegmentPiece>(data.snpSegments.get(), "chr1", first, end));
        SegmentRecord r;
        r.contig = "chr1";
        r.siteData = data.snpSegments.get();
        r.siteFirst = first;
        r.siteEnd = end;
        r.siteCount = end - first;
        records.push_back(r);
    }
    return records;
}

void alleleFraction(int sites)
{
    AllelicFraction data;
    simulateSites(data, sites);
    const std::vector<SegmentRecord> records = siteSegments(data, sites);

    // Evaluation rate of the site term.
    const int passes = std::max(1, 2000000 / sites);
    // The pass count aims at about two million evaluations whatever the size: 2000 passes for 1000
    // sites, 20 for 100,000.
    auto start = std::chrono::steady_clock::now();
    double sink = 0;
    // The last argument shifts by a millionth per pass so that no two calls are the same, and the
    // sum is printed at the end so the work cannot be optimised away.
    for (int p = 0; p < passes; ++p)
        sink += segmentHetLogLikelihood(data.sites.data(), 0, sites, 1.05, 0.02, 0.01, 0.3 + 1e-6 * p);
    const double evaluations = (double)passes * sites / seconds(start);

    start = std::chrono::steady_clock::now();
    AllelicFractionModeller model;
    model.initialize(records, data);
    const double fit = seconds(start);
    // Few iterations for large inputs, with a floor of three: 1000 sites run 20, while 10,000 and
    // 100,000 run 3.
    const int iterations = std::max(3, 20000 / sites);
    JavaUtil::Random state(42);
    start = std::chrono::steady_clock::now();
    model.runMCMC(state, iterations + 1, 0);
    const double perIteration = seconds(start) / iterations;
    std::printf("allele fraction  %7d sites: %.4f s/iteration (%d iterations), maximum likelihood %.2f s, "
                "%.3g site evaluations/s (%.3g)\n",
                sites, perIteration, iterations, fit, evaluations, sink);
}

void copyRatio(int targets)
{
    std::mt19937_64 g(11);
    std::normal_distribution<double> noise(0, 0.1);
    std::uniform_real_distribution<double> unit(0, 1), wide(-3, 3);
    std::vector<double> values;
    for (int i = 0; i < targets; ++i) {
        // Segment numbers modulo 3 cycle through the levels -1, 0 and 1; segment 5 gives 2 - 1.0 =
        // 1.
        const double level = (i * kSegments / targets) % 3 - 1.0;
        // About 3% of the values are outliers spread evenly over -3 to 3; the rest lie around the
        // level with a standard deviation of 0.1.
        values.push_back(unit(g) < 0.03 ? wide(g) : level + noise(g));
    }
    // Sized in full before any address is taken, so the pointers collected below stay valid.
    std::vector<IntervalList::Target> loci(targets);
    Segments::Targets pointers;
    for (auto& t : loci)
        pointers.push_back(&t);
    Segments segments(pointers, values.data());
    std::vector<SegmentRecord> records;
    for (int k = 0; k < kSegments; ++k) {
        SegmentRecord r;
        r.targetData = &segments;
        r.targetFirst = k * targets / kSegments;
        r.targetEnd = (k + 1) * targets / kSegments;
        r.targetCount = r.targetEnd - r.targetFirst;
        records.push_back(r);
    }
    CopyRatioModeller model;
    model.initialize(records);
    // Gives 200 iterations for 1000 targets, 20 for 10,000 and the floor of 3 for 100,000.
    const int iterations = std::max(3, 200000 / targets);
    JavaUtil::Random state(42);
    const auto start = std::chrono::steady_clock::now();
    model.runMCMC(state, iterations + 1, 0);
    std::printf("copy ratio       %7d targets: %.5f s/iteration (%d iterations)\n", targets,
                seconds(start) / iterations, iterations);
}

} // namespace

int main(int argc, char** argv)
{
    const int maxSize = argc > 1 ? std::atoi(argv[1]) : 100000;
    // Sizes go up tenfold and never pass the limit: 50,000 runs 1000 and 10,000. A limit below
    // 1000, or text that atoi reads as 0, runs nothing.
    for (int n = 1000; n <= maxSize; n *= 10) {
        copyRatio(n);
        alleleFraction(n);
    }
    return 0;
}
