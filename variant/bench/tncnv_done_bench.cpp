// The finishing steps of the tumor/normal copy-number stage on simulated
// data: 10^3, 10^4 and 10^5 heterozygous sites (one per target, two
// targets per site) in ten segments of distinct copy ratio and minor allele
// fraction, the copy-number segmentation given as those ten. Seconds of the
// allele-fraction segmentation (with its estimation rounds), the joining
// with the copy-number segments and small-segment merging, the first fit,
// each merging iteration with its refit, and the output files.
//
// usage: bench_tncnv_done_bench [MAX_SITES] [MAX_SNP_ITER]
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TNcnvJoint.h"
#include "algo/cnv/TNcnvSegments.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kSegments = 10;
// (log2 copy ratio, minor allele fraction) of each segment.
constexpr double kLevels[kSegments][2] = {{0, 0.5},      {-1, 0.02},  {0.585, 0.33}, {0, 0.02},  {0, 0.5},
                                          {-1, 0.02},   {0, 0.5},    {0.585, 0.33}, {0, 0.5},   {-1, 0.02}};

void run(int sites, int maxSnpIter)
{
    std::mt19937_64 g(3);
    std::poisson_distribution<int> depth(60);
    std::normal_distribution<double> noise(0, 0.15);
    const int targets = 2 * sites;
    std::deque<IntervalList::Target> loci;
    Segments::Targets pointers;
    std::vector<double> ratios;
    AllelicFraction data;
    for (int i = 0; i < targets; ++i) {
        const int segment = i * kSegments / targets;
        IntervalList::Target t;
        t.contig = "chr1";
        t.start = 1000 * (uint32_t)i;
        t.end = t.start + 200;
        loci.push_back(t);
        pointers.push_back(&loci.back());
        ratios.push_back(kLevels[segment][0] + noise(g));
        if (i % 2 == 0) {
            const double f = kLevels[segment][1];
            const int n = depth(g);
            const int alt = std::binomial_distribution<int>(n, g() % 2 ? f : 1 - f)(g);
            data.rawSites.push_back({"chr1", t.start + 100, n - alt, alt});
        }
    }
    Segments cnv(pointers, ratios.data());
    for (int k = 0; k < kSegments; ++k)
        cnv.segments.push_back(
            std::make_unique<SegmentPiece>(&cnv, "chr1", k * targets / kSegments, (k + 1) * targets / kSegments));

    auto start = std::chrono::steady_clock::now();
    data.groupSitesByContig();
    data.prepareSites();
    snpSegmentation(data, maxSnpIter, "/tmp", false);
    const double segmentation = seconds(start);
    start = std::chrono::steady_clock::now();
    std::vector<SegmentRecord> records = joinSegmentations(data, cnv, false);
    for (SegmentRecord& r : records)
        finishSegmentRecord(r);
    records = mergeSmallSegments(data, records, 3, false);
    const double joining = seconds(start);
    std::printf("%7d sites: segmentation %.2f s (%zu segments), joining %.3f s (%zu records)\n", sites, segmentation,
                data.snpSegments->segments.size(), joining, records.size());

    ACNVModeller model(records, data, 100, 50, 200, 100);
    start = std::chrono::steady_clock::now();
    model.fit();
    std::printf("%7d sites: first fit %.2f s\n", sites, seconds(start));
    for (int i = 1; i <= 2; ++i) {
        const size_t before = model.segments.size();
        start = std::chrono::steady_clock::now();
        model.mergeSimilarSegments(2.0, 2.0);
        const double merging = seconds(start);
        start = std::chrono::steady_clock::now();
        model.fit();
        std::printf("%7d sites: merging %d %.4f s (%zu -> %zu segments), refit %.2f s\n", sites, i, merging, before,
                    model.segments.size(), seconds(start));
        if (model.segments.size() == before)
            break;
    }
    const std::string out = "/tmp/tncnv_done_bench_" + std::to_string(getpid());
    start = std::chrono::steady_clock::now();
    model.writeOutputs(out, "T", "bench");
    std::printf("%7d sites: outputs %.3f s\n", sites, seconds(start));
    for (const char* suffix : {".seg", ".af.param", ".cr.param"})
        std::remove((out + suffix).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int maxSites = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int maxSnpIter = argc > 2 ? std::atoi(argv[2]) : 25;
    for (int n = 1000; n <= maxSites; n *= 10)
        run(n, maxSnpIter);
    return 0;
}
