// Whole external sorts of one VCF file by sortVcfFile (not run in CI): the file
// named by VCF_SORT_BENCH_FILE into VCF_SORT_BENCH_OUT (default: a ".vcf.gz"
// beside the input), on the calling thread (arg 1) or a pool of arg threads.
// The process's peak resident memory is reported as the counter "peak_rss_mb";
// vcf_sort_vs_bcftools.sh runs one thread count per process and compares with
// bcftools sort.
#include "base/thread_coop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfSorter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The contigs of the header's ##contig lines, in order.
std::vector<Contig> headerContigs(const VCFHeader& header)
{
    std::vector<Contig> contigs;
    auto it = header.fields.find("contig");
    if (it == header.fields.end())
        return contigs;
    for (const VCFHeader::Field& f : it->second) {
        uint32_t length = 0;
        for (const std::string& a : f.attributes)
            if (a.compare(0, 7, "length=") == 0)
                length = (uint32_t)std::strtoul(a.c_str() + 7, nullptr, 10);
        contigs.push_back(Contig{f.ID.c_str(), 0, length});
    }
    return contigs;
}

void BM_VcfSort(benchmark::State& state)
{
    const char* input = std::getenv("VCF_SORT_BENCH_FILE");
    if (!input) {
        state.SkipWithError("VCF_SORT_BENCH_FILE is not set");
        return;
    }
    const char* out = std::getenv("VCF_SORT_BENCH_OUT");
    std::string output = out ? out : std::string(input) + ".sorted.vcf.gz";
    std::string tempDir = output.substr(0, output.rfind('/') + 1) + "sort_tmp";
    VCFHeader header;
    readVcfHeader(input, header);
    std::vector<Contig> contigs = headerContigs(header);
    const int threads = (int)state.range(0);
    for (auto _ : state) {
        thread_coop pool;
        for (int i = 0; threads > 1 && i < threads; ++i)
            pool.addThread([] {});
        (void)mkdir(tempDir.c_str(), 0700);
        sortVcfFile("bench", contigs, {input}, output, tempDir, &header, threads > 1 ? &pool : nullptr);
        pool.shutdown();
        (void)rmdir(tempDir.c_str());
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = (double)usage.ru_maxrss / 1024.0;
}

} // namespace

BENCHMARK(BM_VcfSort)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
