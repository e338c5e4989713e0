// The standalone UMI trainers on simulated reads (umi_training_sim.py, 300
// amplicon loci at 1,000 pairs, a PCR tree of 10 doublings, sorted by "RX"
// with samtools into one chunk file): families per second of the family
// fits (trainErrorModels, base and indel) and of the allele-count pipeline
// (trainBigDataModels), on 8 pool threads. Needs pysam for /usr/bin/python3.
#include "BenchSupport.h"

#include "algo/umi/ClusterUmiReads.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiTraining.h"
#include "base/thread_coop.h"
#include "readdata/streams/ChunkIndex.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace UMI_MODEL;

// This file's directory: __FILE__ is relative to the build directory, two
// levels above the benchmark binary.
std::string sourceDir()
{
    std::string here = __FILE__;
    if (here[0] != '/') {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            std::abort();
        std::string exe(self, (size_t)n);
        here = exe.substr(0, exe.rfind('/')) + "/../../" + here;
    }
    return here.substr(0, here.rfind('/'));
}

struct Simulated {
    std::vector<MultiChunkFileInfo> files;
    int32_t contigLength = 0;
    double families = 0;   // families of two or more reads

    Simulated()
    {
        const std::string dir = benchTempDir() + "/umi_training";
        const std::string script = sourceDir() + "/../test/algo/umi/umi_training_sim.py";
        runOrStop({"/usr/bin/python3", script, dir, "7", "--pcr-cycles", "10"}, dir + ".summary");
        runOrStop({"/usr/bin/samtools", "sort", "-t", "RX", "-o", dir + "/sorted.bam", dir + "/umi.bam"});
        // chunk files carry the coordinate header their readers check
        runOrStop({"/usr/bin/samtools", "view", "-H", dir + "/umi.bam"}, dir + "/header.sam");
        runOrStop({"/usr/bin/samtools", "reheader", dir + "/header.sam", dir + "/sorted.bam"}, dir + "/byumi.bam");
        std::ofstream(dir + "/list.chunks.idx") << dir + "/byumi.bam\n";
        if (!loadChunkIndex(files, dir + "/list.chunks.idx"))
            std::abort();
        std::ifstream fai(dir + "/ref.fa.fai");
        std::string name;
        fai >> name >> contigLength;
        std::ifstream summary(dir + ".summary");
        std::string word;
        int64_t loci = 0, pairs = 0, all = 0;
        summary >> word >> loci >> word >> pairs >> word >> all;
        // each family of pairs is two families of reads
        families = 2.0 * (double)all;
    }
};

const Simulated& simulated()
{
    static Simulated s;
    return s;
}

UMIParam benchParam()
{
    UMIParam p;
    p.umi_tag = "RX";
    p.duplex = 0;
    p.model.locus_min_depth = 500;
    return p;
}

void BM_TrainErrorModels(benchmark::State& state)
{
    const Simulated& s = simulated();
    const UMIParam p = benchParam();
    ClusterUmiReadsByCoord clusterer(&p);
    ScopedPool pool(8);
    for (auto _ : state) {
        UMIBaseErrorModel* base = nullptr;
        UMIIndelErrorModel* indel = nullptr;
        trainErrorModels(p, &clusterer, &base, &indel, 3, s.files, &pool.pool);
        delete base;
        delete indel;
    }
    state.counters["families/s"] = benchmark::Counter(s.families, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TrainErrorModels)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TrainBigDataModels(benchmark::State& state)
{
    const Simulated& s = simulated();
    UMIParam p = benchParam();
    p.model.tidIntervals = std::make_shared<std::vector<TidInterval>>(
        std::vector<TidInterval>{{0, 0, (uint32_t)s.contigLength}});
    ClusterUmiReadsByCoord clusterer(&p);
    ScopedPool pool(8);
    for (auto _ : state) {
        UMIBaseErrorModelByBigData* base = nullptr;
        UMIIndelErrorModelByBigData* indel = nullptr;
        trainBigDataModels(p, &clusterer, &base, &indel, 3, s.files, nullptr, &pool.pool);
        delete base;
        delete indel;
    }
    state.counters["families/s"] = benchmark::Counter(s.families, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TrainBigDataModels)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
