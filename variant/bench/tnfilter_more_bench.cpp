// predict calls per second of every registered TN filter on one typical
// phased SNV that carries every key the filters read (the clustering model
// as built, unfitted; the learning filters with their initial parameters),
// the filters that are off by default also switched on.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "BenchSupport.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

struct Record {
    std::string ref = "A", alt = "C";
    VariantContext vc;
    VariantGetter g;
    Record()
    {
        vc.CHROM = "ctg1";
        vc.POS = 1000;
        vc.end = 1001;
        vc.REF.bases = (const uint8_t*)ref.data();
        vc.REF.length = 1;
        Allele a;
        a.bases = (const uint8_t*)alt.data();
        a.length = 1;
        vc.ALT.push_back(a);
        vc.INFO = {{"TLOD", {"12.5"}}, {"NLOD", {"3.2"}}, {"NALOD", {"1.4"}}, {"POPAF", {"5.5"}},
                   {"MBQ", {"30", "28"}}, {"MMQ", {"60", "60"}}, {"MFRL", {"310", "300"}}, {"MPOS", {"22"}},
                   {"ECNT", {"2"}}, {"AS_SB_TABLE", {"20", "18|6", "5"}}, {"RPA", {"4", "5"}}, {"RU", {"CA"}},
                   {"NCount", {"3"}}};
        vc.FORMAT["T"] = {{"AD", {"38", "11"}}, {"AF", {"0.224"}}, {"PGT", {"0|1"}}, {"PID", {"1000_A_C"}}};
        vc.FORMAT["N"] = {{"AD", {"40", "1"}}, {"AF", {"0.024"}}};
        g.vc = &vc;
    }
};

void BM_Predict(benchmark::State& state, std::string id, std::map<std::string, std::string> options)
{
    SomaticClustering model(1e6);
    const TNFilterContext ctx{"T", "N", &model};
    std::unique_ptr<TNFilter> filter(tnFilterRegistry().at(id)->create(options, ctx, id));
    Record r;
    const std::vector<unsigned char> bases;
    for (auto _ : state)
        benchmark::DoNotOptimize(filter->predict(r.g, bases, 0));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The registry is complete only once static initialisation is over.
int main(int argc, char** argv)
{
    const std::string table = benchTempDir() + "/contamination.tsv";
    std::ofstream(table) << "sample\tcontamination\terror\nT\t0.02\t0.001\n";
    const std::map<std::string, std::map<std::string, std::string>> switchedOn = {
        {"contamination", {{"contamination", table}}},
        {"n_ratio", {{"max_n_ratio", "0.5"}}},
        {"strict_strand", {{"min_alt_reads_per_strand", "1"}}}};
    for (const auto& [id, builder] : tnFilterRegistry()) {
        if (id[0] == '_')
            continue;
        auto on = switchedOn.find(id);
        benchmark::RegisterBenchmark(("BM_Predict/" + id).c_str(), BM_Predict, id,
                                     on == switchedOn.end() ? std::map<std::string, std::string>() : on->second);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
