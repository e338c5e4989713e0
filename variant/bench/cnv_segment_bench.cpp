// Copy-number segmentation of simulated log2 ratios (20 change points over
// the given number of targets, one or more contigs) at nperm 10,000: time
// per contig, and the share of permutations the stopping boundary avoided
// (from the debug-2 lines). Beside it, when cnvkit.py is on the PATH,
// `cnvkit.py segment -m cbs` on the same values. Last, maxArcStatistic time
// against n, to show its n^1.5 growth.
//
// usage: bench_cnv_segment_bench [TARGETS [CONTIGS]]
#include "algo/cnv/CircularBinarySegmentation.h"
#include "algo/cnv/Segments.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Data {
    std::deque<std::string> names;
    std::deque<IntervalList::Target> records;
    Segments::Targets targets;
    std::vector<double> values;
};

Data simulate(int n, int contigs)
{
    Data d;
    std::mt19937_64 rng(106);
    std::normal_distribution<double> noise(0, 0.8);
    const double levels[] = {0, -1, 0.58, 0, -0.4, 0.32, 0, 1, -1, 0};
    for (int c = 0; c < contigs; ++c)
        d.names.push_back("chr" + std::to_string(c + 1));
    for (int i = 0; i < n; ++i) {
        IntervalList::Target t;
        const int c = (int)((long)i * contigs / n);
        t.contig = d.names[(size_t)c].c_str();
        t.start = 1000u * (uint32_t)i;
        t.end = t.start + 200;
        t.name = "T" + std::to_string(i);
        d.records.push_back(t);
        // 21 pieces of equal length: 20 change points.
        d.values.push_back(levels[((long)i * 21 / n) % 10] + noise(rng));
    }
    for (const auto& t : d.records)
        d.targets.push_back(&t);
    return d;
}

void segmentation(int n, int contigs)
{
    Data d = simulate(n, contigs);
    Segments s(d.targets, d.values.data());
    s.prepare(true, false);
    const std::string trace = "/tmp/cnv_segment_bench." + std::to_string(getpid());
    fflush(stderr);
    FILE* saved = fdopen(dup(fileno(stderr)), "w");
    if (!freopen(trace.c_str(), "w", stderr))
        return;
    s.debug = 2;
    const auto t = std::chrono::steady_clock::now();
    s.segment();
    const double elapsed = seconds(t);
    fflush(stderr);
    dup2(fileno(saved), fileno(stderr));
    long tests = 0, done = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("with np = ");
        if (at == std::string::npos)
            continue;
        ++tests;
        done += atol(line.c_str() + at + 10) + 1;
    }
    unlink(trace.c_str());
    printf("segmentation: %d targets, %d contigs, %zu segments: %.2f s (%.2f s per contig); %ld permutation tests, "
           "%.1f %% of their permutations avoided by the boundary\n",
           n, contigs, s.segments.size(), elapsed, elapsed / contigs, tests,
           tests ? 100.0 * (1 - (double)done / ((double)tests * s.nperm)) : 0.0);

    // The peer on the same values, in its .cnr layout.
    // Debian installs cnvkit.py as cnvkit.
    const char* peer = system("command -v cnvkit >/dev/null 2>&1") == 0      ? "cnvkit"
                       : system("command -v cnvkit.py >/dev/null 2>&1") == 0 ? "cnvkit.py"
                                                                               : nullptr;
    if (peer) {
        const std::string cnr = trace + ".cnr", out = trace + ".cns";
        std::ofstream f(cnr);
        f << "chromosome\tstart\tend\tgene\tdepth\tlog2\tweight\n";
        for (size_t i = 0; i < d.records.size(); ++i)
            f << d.records[i].contig << "\t" << d.records[i].start << "\t" << d.records[i].end << "\t-\t1\t"
              << d.values[i] << "\t1\n";
        f.close();
        const auto p = std::chrono::steady_clock::now();
        const int rc =
            system((std::string(peer) + " segment -m cbs -o " + out + " " + cnr + " >/dev/null 2>&1").c_str());
        printf("%s segment -m cbs: %.2f s (exit %d)\n", peer, seconds(p), rc);
        unlink(cnr.c_str());
        unlink(out.c_str());
    } else {
        printf("cnvkit not found: no peer timing\n");
    }
}

void arcGrowth()
{
    printf("maxArcStatistic: n, seconds per call, seconds / n^1.5\n");
    for (int n : {1000, 4000, 16000, 64000, 256000}) {
        Data d = simulate(n, 1);
        Segments s(d.targets, d.values.data());
        SegmentPiece p(&s, "chr1", 0, n);
        cnv::centerPiece(p);
        cnv::shufflePiece(p, p.values.data());   // a permutation, as the test sees it
        const int calls = std::max(1, 4000000 / n);
        const auto t = std::chrono::steady_clock::now();
        double sink = 0;
        for (int k = 0; k < calls; ++k)
            sink += cnv::maxArcStatistic(p)->statistic;
        const double each = seconds(t) / calls;
        printf("  %7d  %.3e  %.3e%s\n", n, each, each / std::pow(n, 1.5), sink < 0 ? " " : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int targets = argc > 1 ? atoi(argv[1]) : 50000;
    const int contigs = argc > 2 ? atoi(argv[2]) : 1;
    segmentation(targets, contigs);
    if (argc <= 1)
        segmentation(100000, 1);
    arcGrowth();
    return 0;
}
