// A test-only caller on the caller base: a SNP every N bases (where the
// reference base is A, C, G or T) and, in gVCF mode, reference sites
// everywhere else, their GQ taken from the read depth (or, without reads,
// from a band that changes about every 128 bases). Everything it writes is a function
// of the position, the reference and the reads, so any thread count and
// shard size must give the same output.
//
// driver ... --algo _TestCaller [--emit_mode variant|gvcf] [--snp_every N]
//            [--gq_bands TEXT] [--split_by_sample FILE] [--annotation A]...
//            [--dbsnp VCF] OUTPUT
// driver --passthru --algo _TestCaller --merge [--split_by_sample FILE] OUTPUT PARTIAL...
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

namespace {

const OptionSpec kOptions[] = {
    {"emit_mode", 1, 0, "variant or gvcf (default variant)"},
    {"snp_every", 1, 0, "One SNP every this many bases (default 100)"},
    {"gq_bands", 1, 0, "GQ band boundaries of gVCF blocks"},
    {"split_by_sample", 1, 0, "Sample groups file"},
    {"annotation", 1, 0, "Annotation names to enable (!NAME removes, none clears)"},
    {"dbsnp", 1, 0, "dbSNP VCF"},
    {"merge", 0, 0, "Merge the partial outputs after OUTPUT"},
    // Makes init throw a standard library exception with this text.
    {"throw_std", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Reads that do not count towards the depth: unmapped, secondary, QC-failed, duplicates.
constexpr uint32_t kSkipMask = 0x704;

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

int baseIndex(char b)
{
    const char* at = b ? strchr("ACGT", b) : nullptr;
    return at ? (int)(at - "ACGT") : -1;
}

class TestCaller : public VariantCallAlgo {
public:
    TestCaller(const AlgoContext& ctx, int argc, char** argv);
    void init() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    uint32_t snpEvery = 100;
    std::string throwStd;
};

class TestCallerEngine : public VariantCallAlgo::Engine {
public:
    TestCallerEngine(const AlgoContext& ctx, TestCaller& stage) : Engine(ctx, stage), every_(stage.snpEvery) {}
    void exec(Locus begin, Locus end) override;

private:
    void countDepths(Locus begin, Locus end);
    void emitSnp(Locus p);
    int32_t siteGQ(Locus p, int32_t depth) const;

    uint32_t every_;
    std::vector<Read*> reads_;
    std::vector<int32_t> depths_;   // per position of the step, per sample
    std::vector<int32_t> total_;    // per position of the step
    std::vector<double> likelihoods_;
};

TestCaller::TestCaller(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    OptionSet set;
    set.add(kOptions);
    if (ctx.runMode == RUN_HELP) {
        set.printHelp(stderr, "Options for %s:\n", name_.c_str());
        return;
    }
    // Without reads the caller still has the one sample gVCF output needs.
    if (samples.empty()) {
        samples.push_back("SAMPLE");
        sampleReadIndex.push_back(0);
        readSampleColumn.push_back(0);
    }
    bool merge = false;
    std::vector<std::string> annotations;
    std::string bands;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": Unknown option");
        std::string opt = kOptions[idx].name;
        if (opt == "emit_mode") {
            if (strcmp(optarg, "gvcf") == 0)
                emitMode = EMIT_GVCF;
            else if (strcmp(optarg, "variant") != 0)
                throw InvalidArgument(name_ + ": Unknown emit mode " + optarg);
        } else if (opt == "snp_every") {
            snpEvery = (uint32_t)strtoul(optarg, nullptr, 10);
            if (snpEvery == 0)
                throw InvalidArgument(name_ + ": --snp_every must be positive");
        } else if (opt == "gq_bands") {
            if (!parseGQBands(gqBands, optarg))
                throw InvalidArgument(name_ + ": Invalid gq_bands " + optarg);
        } else if (opt == "split_by_sample") {
            loadSplitConfig(optarg);
        } else if (opt == "annotation") {
            annotations.push_back(optarg);
        } else if (opt == "dbsnp") {
            dbsnpPath = optarg;
        } else if (opt == "merge") {
            merge = true;
        } else if (opt == "throw_std") {
            throwStd = optarg;
        }
    }
    setAnnotations(annotations);
    if (optind >= argc)
        throw InvalidArgument(name_ + ": Missing output file");
    outputPath = argv[optind];
    if (merge) {
        if (ctx.runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
        int count = argc - optind - 1;
        char** files = argv + optind + 1;
        nonTraversalAction = [this, count, files] { mergePartialFiles(count, files); };
    } else if (optind + 1 != argc) {
        throw InvalidArgument(name_ + ": Too many arguments");
    }
    setCommandLine(argc, argv);
}

void TestCaller::init()
{
    if (!throwStd.empty())
        throw std::runtime_error(throwStd);
    header.addInfo("DP", "1", "Integer", "\"Approximate read depth\"");
    if (emitMode == EMIT_GVCF)
        header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
    VariantCallAlgo::init();
}

Algo::Engine* TestCaller::createEngine(const AlgoContext& ctx) { return new TestCallerEngine(ctx, *this); }

void TestCallerEngine::countDepths(Locus begin, Locus end)
{
    size_t width = end - begin, n = samples->size();
    depths_.assign(width * std::max<size_t>(n, 1), 0);
    total_.assign(width, 0);
    reads_.clear();
    if (!ctx_->reads || ctx_->reads->fetch(begin, end, kSkipMask, reads_) <= 0)
        return;
    for (const Read* r : reads_) {
        int32_t s = r->readGroup ? r->readGroup->sampleIndex : -1;
        int32_t column = s >= 0 && (size_t)s < readSampleColumn->size() ? (*readSampleColumn)[s] : -1;
        for (Locus p = std::max(r->pos, begin); p < std::min(r->end, end); ++p) {
            ++total_[p - begin];
            if (column >= 0)
                ++depths_[(p - begin) * n + (size_t)column];
        }
    }
}

int32_t TestCallerEngine::siteGQ(Locus p, int32_t depth) const
{
    if (ctx_->reads)
        return std::min(99, 3 * depth);
    // One of the default bands 60-70, ..., 90-99 for about 128 bases, with
    // noise inside the band.
    return 60 + (int32_t)(mix(p >> 7) % 4) * 10 + (int32_t)(mix(p) % 9);
}

void TestCallerEngine::emitSnp(Locus p)
{
    const Shard& s = ctx_->shard;
    const uint8_t* ref = (const uint8_t*)refBases.data() + (p - refStart);
    int b = baseIndex((char)*ref);
    static const char kBases[] = "ACGT";
    const char* alt = kBases + (b + 1 + mix(p) % 3) % 4;
    vc.clear();
    vc.CHROM = s.contig;
    vc.POS = (int32_t)p;
    vc.end = (int32_t)p + 1;
    vc.REF = Allele{ref, 1, 0};
    vc.ALT.push_back(Allele{(const uint8_t*)alt, 1, 0});
    if (emitMode == VariantCallAlgo::EMIT_GVCF)
        vc.ALT.push_back(kNonRefAllele);
    vc.QUAL = 30.0 + (double)(mix(p ^ 1) % 100000) / 100.0;
    size_t n = samples->size();
    vc.setInfo("DP", total_[p - refStart]);
    static const char* const kGenotypes[] = {"0/1", "1/1", "0/0"};
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = (*samples)[i];
        int32_t dp = depths_[(p - refStart) * n + i];
        int32_t gq = 10 + (int32_t)(mix(p * 31 + i) % 90);
        vc.setFormatF(name, "GT", "%s", kGenotypes[mix(p * 7 + i) % 3]);
        vc.setFormat(name, "AD", dp - dp / 3);
        vc.setFormat(name, "AD", dp / 3);
        vc.setFormat(name, "DP", dp);
        vc.setFormat(name, "GQ", gq);
        int pls = emitMode == VariantCallAlgo::EMIT_GVCF ? 6 : 3;
        for (int k = 0; k < pls; ++k)
            vc.setFormat(name, "PL", k * gq);
    }
    uint8_t endBase = p + 1 < refEnd ? (uint8_t)refBases[p + 1 - refStart] : '.';
    writeSite(vc, endBase);
}

void TestCallerEngine::exec(Locus begin, Locus end)
{
    const Shard& s = ctx_->shard;
    // One base past the step: the base at a record's end.
    Locus stop = std::min<Locus>(end + 1, ctx_->contig->end);
    refBases.resize(stop - begin);
    if (ctx_->reference->fetch(s.contig, begin, stop, refBases.data()) != (int64_t)(stop - begin))
        throw RuntimeError(algo_->name() + ": reference fetch failed");
    refStart = begin;
    refEnd = stop;
    countDepths(begin, end);
    bool gvcf = emitMode == VariantCallAlgo::EMIT_GVCF;
    likelihoods_.resize((size_t)(end - begin) * 3);
    Locus run = begin;
    auto feed = [&](Locus to) {
        if (gvcf && run < to)
            addRefSites(run, to, refBases.data() + (run - begin), total_.data() + (run - begin),
                        likelihoods_.data() + (size_t)(run - begin) * 3, 2);
    };
    for (Locus p = begin; p < end; ++p) {
        if (p % every_ == every_ - 1 && baseIndex(refBases[p - begin]) >= 0) {
            feed(p);
            emitSnp(p);
            run = p + 1;
            continue;
        }
        int32_t gq = siteGQ(p, total_[p - begin]);
        // A quarter unit above gq: truncated it gives gq, rounded too.
        double* L = likelihoods_.data() + (size_t)(p - begin) * 3;
        L[0] = 0;
        L[1] = -(gq + 0.25) / 10.0;
        L[2] = -(2 * gq + 5.25) / 10.0;
    }
    feed(end);
}

TemplateAlgoBuilder<TestCaller> testCallerBuilder("_TestCaller", "_TestCaller");

} // namespace
