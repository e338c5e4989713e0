// Germline model application: features of one 10,000-base window of calls
// (collect, encode, predict) as the Streamer's window tasks run them, per
// record. With --write DIR N, writes DIR/calls.vcf (N records on chromosomes
// of 10 M bases) and DIR/germline.model (trained by our trainer on the
// features of the first records) for dna_model_apply_vs_bcftools.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelFile.h"
#include "algo/vmodel/DNAModelPredictor.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// The single sample column S must match the samples set by hand on the VCFHeader objects below.
const char* kHeader = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";

// Record i: a call every 30 to 90 bases; a mix of SNPs, two-ALT SNPs and
// repeat indels with the annotations the germline caller writes.
std::string recordLine(uint64_t i, uint64_t& pos)
{
    // A multiplicative hash of i cut to 32 bits stands in for a random generator: every field
    // derives from x, so the same i and starting pos give the same line in the written VCF and in
    // the benchmark.
    const unsigned x = (unsigned)(i * 2654435761u);
    pos += 30 + x % 61;
    // pos runs on across chromosomes and is split here: 10,000,005 becomes chr2, position 6, as
    // chrom counts from 0 and VCF positions from 1.
    const uint64_t chrom = pos / 10000000, at = pos % 10000000 + 1;
    char line[512];
    const unsigned dp = 10 + x % 40, q = 20 + x % 500;
    switch (x % 5) {
    case 0:
    case 1:
        // The two AD values add up to DP even when it is odd: 25 gives 12 and 13. The zero in PL
        // stands at the called genotype, second of three for 0/1.
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tA\tC\t%u.5\tPASS\tAC=1;DP=%u;MQ=%u;MQRankSum=0.%u;FS=%u.1;SOR=0.%u;QD=%u.2;"
                 "NBQ=3%u;ReadPosEndDist=%u;MLEAF=0.5\tGT:AD:DP:GQ:PL\t0/1:%u,%u:%u:%u:%u,0,%u",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, 40 + x % 21, x % 9, x % 20, x % 99,
                 x % 30, x % 9, x % 50, dp / 2, dp - dp / 2, dp, x % 99, q, 2 * q);
        break;
    case 2:
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tG\tA\t%u.5\tPASS\tAC=2;DP=%u;MQ=60;FS=0;SOR=1.%u;QD=%u.2;MLEAF=1.0\t"
                 "GT:AD:DP:GQ:PL\t1/1:0,%u:%u:%u:%u,%u,0",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, x % 9, x % 30, dp, dp, x % 99, q,
                 x % 99);
        break;
    case 3:
        // Two ALT alleles need six PL values, ordered 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so the zero in
        // fifth place agrees with the 1/2 call. The repeat indels below follow the same layout.
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tA\tC,T\t%u.5\tPASS\tAC=1,1;DP=%u;MQ=58;QD=%u.2;MLEAF=0.5,0.5\t"
                 "GT:AD:DP:GQ:PL\t1/2:1,%u,%u:%u:%u:%u,200,250,210,0,240",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, x % 30, dp / 2, dp / 2, dp,
                 x % 99, q);
        break;
    default:
        snprintf(line, sizeof line,
                 "chr%llu\t%llu\t.\tATT\tA,AT\t%u.5\tPASS\tAC=1,1;DP=%u;MQ=59;RU=T;RPA=%u,%u,%u;QD=%u.2\t"
                 "GT:AD:DP:GQ:PL\t1/2:0,%u,%u:%u:%u:%u,90,80,70,0,60",
                 (unsigned long long)chrom + 1, (unsigned long long)at, q, dp, 5 + x % 5, 3, 4, x % 30, dp / 2,
                 dp / 2, dp, x % 99, q);
    }
    return line;
}

// The first list is taken by value, so the shared default names stay unchanged for the second
// call.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Trains on a row-major matrix of y.size() rows by cols columns and returns the model as text, or
// an empty string when setup or saving fails.
std::string train(const std::vector<double>& x, const std::vector<float>& y, int cols)
{
    // The trainer takes no infinities (features divide by counts that may be 0).
    std::vector<double> finite(x);
    // Infinities become plus or minus 1e30, which keeps their place at the ends of the order that
    // tree splits rely on; NaN passes through unchanged.
    for (double& v : finite)
        if (std::isinf(v))
            v = v > 0 ? 1e30 : -1e30;
    std::unique_ptr<GbmDataset> ds;
    std::unique_ptr<GbmBooster> booster;
    std::string text;
    // The chain stops at the first failure, and its order is needed: the labels go into an
    // existing dataset, and the booster is created from the labelled one. num_class=4 must cover
    // the labels 0 to 3 assigned in writeInputs.
    if (GbmDataset::fromMatrix(finite.data(), (int32_t)y.size(), cols, "", nullptr, ds) != 0 ||
        ds->setField("label", y.data(), y.size()) != 0 ||
        GbmBooster::create(*ds, "objective=multiclass num_class=4 num_leaves=15 learning_rate=0.2 num_threads=4 ",
                           booster) != 0)
        return "";
    // Up to 30 rounds; when the trainer reports that it is finished or returns an error, the trees
    // grown so far are still saved.
    for (int i = 0; i < 30; ++i) {
        bool finished = false;
        if (booster->updateOneIter(finished) != 0 || finished)
            break;
    }
    return booster->saveModelToString(text) == 0 ? text : "";
}

int writeInputs(const std::string& dir, uint64_t n)
{
    std::ofstream vcf(dir + "/calls.vcf");
    vcf << kHeader;
    VCFHeader header;
    header.samples = {"S"};
    DNAModelData data;
    data.setModel(20220301, {}, concat(DNAModelData::defaultFeatureNames, DNAModelData::snpExtraFeatureNames),
                  concat(DNAModelData::defaultFeatureNames, DNAModelData::indelExtraFeatureNames));
    // Index 0 collects SNP rows and index 1 indel rows, following r.type. Each record adds one row
    // to x and one label to y under the same index, which keeps them aligned.
    std::vector<double> x[2];
    std::vector<float> y[2];
    uint64_t pos = 0;
    VariantContext vc;
    VariantGetter handle;
    for (uint64_t i = 0; i < n; ++i) {
        std::string line = recordLine(i, pos);
        vcf << line << '\n';
        // All n records go into the VCF, but only the first 4,000 serve as training data.
        if (i >= 4000)
            continue;
        VcfEvent ev;
        if (VcfLine::parse(ev, line.data()) != 0)
            return 1;
        parseVariantContext(handle, ev, header, vc);
        DNAModelData::Record r;
        data.makeRecord(vc, header, r);
        data.encodeRecord(r);
        // The label tests below run in order, so QUAL decides first: a two-ALT call with QUAL 60.5
        // gets 0, and one with QUAL 300.5 gets 3.
        data.featureRow(x[r.type], r);
        // Labels from a few features, so that the trees have work to do.
        y[r.type].push_back(r.QUAL < 100 ? 0.0f : r.numAlts == 2 ? 3.0f : r.ad0 == 0 ? 2.0f : 1.0f);
    }
    // The column counts must equal the lengths of the SNP and indel name lists given to setModel,
    // since train cuts the flat vectors into rows by them; a changed feature list needs a changed
    // number here.
    const std::string snp = train(x[0], y[0], 71), indel = train(x[1], y[1], 74);
    // Both temporaries are closed at the end of their statements, so the model texts are on disk
    // before convertParamFile is given their paths.
    std::ofstream(dir + "/snp.txt") << snp;
    std::ofstream(dir + "/indel.txt") << indel;
    convertParamFile(JsonObject::parse(R"({"model_ID":"","algo_name":"lightgbm","algo_param":{},"SNP_model":")" +
                                       dir + R"(/snp.txt","INDEL_model":")" + dir + "/indel.txt\"}"),
                     dir + "/params.json", dir + "/germline.model", "bench");
    return vcf.good() ? 0 : 1;
}

// One window's lines, predicted by one Predictor as a window task does.
void BM_Window(benchmark::State& state)
{
    const char* dir = std::getenv("DNA_MODEL_BENCH_DIR");
    if (!dir) {
        state.SkipWithError("set DNA_MODEL_BENCH_DIR to a directory written by --write");
        return;
    }
    VCFHeader header;
    header.samples = {"S"};
    DNAModelApply::Model model;
    loadApplyModel(model, std::string(dir) + "/germline.model", header, "bench");
    model.ploidy = 2;
    const std::string name = "bench";
    // The predictor is handed the addresses of name, header and model, which are declared before
    // it and so outlive it.
    DNAModelApply::Predictor predictor(&name, &header, &model);
    std::vector<std::string> texts;
    uint64_t pos = 0;
    // Lines are generated past the window's end at 10,000, up to the first position at or beyond
    // 12,000. With steps of 30 to 90 bases that makes between 134 and 400 lines.
    for (uint64_t i = 0; pos < 12000; ++i)
        texts.push_back(recordLine(i, pos));
    // Sized up front because lines keeps pointers to the elements, which a growing vector would
    // invalidate. texts is likewise complete before its buffers are handed to the parser.
    std::vector<VcfEvent> events(texts.size());
    std::vector<const VcfEvent*> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (VcfLine::parse(events[i], texts[i].data()) != 0)
            return;
        lines.push_back(&events[i]);
    }
    std::vector<DNAModelApply::Predictor::Entry> entries;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later iterations need not regrow the vector, and leaves
        // one window's entries at the end for the item count below.
        entries.clear();
        predictor.process("chr1", 0, 10000, lines, entries);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)entries.size());
}
BENCHMARK(BM_Window)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Handled before the benchmark library sees the arguments, so --write never reaches its flag
    // parser.
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return writeInputs(argv[2], std::strtoull(argv[3], nullptr, 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
