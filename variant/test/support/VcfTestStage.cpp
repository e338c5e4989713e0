// A test-only stage writing synthetic VCF or gVCF records per shard through
// the VCF writers. Records are a pure function of (contig, position) and the
// reference, so any thread count and shard size must give the same output:
// SNPs and 2- or 3-base deletions at hashed sites; in gVCF mode every other
// site joins reference blocks whose GQ band changes every 128 bases or so.
// "--merge FILE" (with --passthru) concatenates earlier outputs instead;
// "--split FILE" writes sites and per-group genotype files (lines "path
// col,col,...").
#include <getopt.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/thread_coop.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/vcf/VariantContext.h"

namespace {

const OptionSpec vcfTestStageOptions[] = {
    {"gvcf", 0, 0, "Write gVCF"},
    {"merge", 1, 0, "Merge this earlier output (repeatable; run with --passthru)"},
    {"split", 1, 0, "Sample groups file: lines of output path and sample columns"},
    {"density", 1, 0, "One variant per this many sites on average (default 53)"},
    {nullptr, 0, 0, nullptr},
};

// Adding, xor-shifting and multiplying by an odd number can each be undone modulo 2^64, so
// different inputs never give the same result, while neighbouring positions come out looking
// unrelated.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Xors in one byte, then multiplies, so the order of the characters counts too. The seed depends
// on the name alone, not on the contig's place in the reference.
uint64_t nameHash(const char* s)
{
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s)
        h = (h ^ (uint8_t)*s) * 1099511628211ull;
    return h;
}

// The synthetic truth of one contig.
struct Truth {
    uint64_t seed;
    uint32_t length;
    uint32_t density;
    // Each property of a site draws with its own salt; reusing one would tie two properties
    // together.
    uint64_t h(uint32_t p, uint64_t salt = 0) const { return mix(seed ^ (p * 0x100000001b3ull) ^ salt); }
    // With density 53 about one position in 53 passes, though covered() may still rule it out.
    bool candidate(uint32_t p) const { return h(p) % density == 0; }
    // Deletion length (2 or 3), 0 for a SNP.
    uint32_t delLength(uint32_t p) const
    {
        // x = 15 gives 3 bases, x = 10 gives 2, and x = 11 a SNP.
        uint64_t x = h(p, 1);
        if (x % 5 != 0)
            return 0;
        // A deletion may not run past the contig: with two bases left 3 becomes 2, and on the last
        // base only 1 remains, which makes the site a SNP.
        uint32_t n = std::min<uint32_t>(2 + (uint32_t)(x % 2), length - p);
        return n < 2 ? 0 : n;
    }
    bool covered(uint32_t p) const
    {
        // A deletion has at most 3 bases, so only the two positions before p can reach it: a
        // 3-base one at p - 2 does, a 2-base one there does not. d <= p keeps p - d from wrapping
        // at the contig's start. The recursion through variant() goes to lower positions each
        // time, so it ends.
        for (uint32_t d = 1; d <= 2 && d <= p; ++d)
            if (variant(p - d) && delLength(p - d) > d)
                return true;
        return false;
    }
    // Records thus never overlap, and the answer is the same whichever shard or step asks, even
    // for a deletion that began in the previous one.
    bool variant(uint32_t p) const { return candidate(p) && !covered(p); }
    // p >> 7 is equal for 128 positions in a row, so 0 to 127 share a band. It is 0, 20, 40 or 60,
    // and neighbouring stretches can draw the same one.
    int32_t bandLow(uint32_t p) const { return (int32_t)(mix(seed ^ (p >> 7) ^ 77) % 4) * 20; }
    // Adds 0 to 19, so the value stays inside its band.
    int32_t gq(uint32_t p) const { return bandLow(p) + (int32_t)(h(p, 2) % 20); }
    int32_t dp(uint32_t p) const { return 5 + (int32_t)(h(p, 3) % 30); }
};

class VcfTestStage;

// Serves two interfaces: the framework passes it as an Algo::Result, while the writer takes its
// head and tail blocks. part names the temporary file with the records in between.
class VcfResult : public Algo::Result, public GVCFWriter::Result {
public:
    std::string part;
};

// Walks one shard and writes it to a temporary file. A reference block ahead of the first record
// is kept as head and one still open at the end as tail, since both may continue in the
// neighbouring shards.
class VcfTestEngine : public Algo::Engine {
public:
    VcfTestEngine(const AlgoContext& ctx, VcfTestStage& stage);
    ~VcfTestEngine() override;
    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void closeBlock();
    void writeRecord(VariantContext& vc);

    VcfTestStage& stage_;
    std::unique_ptr<VCFWriter> part_;
    VcfResult* result_ = nullptr;
    Truth truth_{};
    // The reference block being built. It lives across exec() calls, so step borders do not split
    // it.
    GQBlock open_;
    bool haveHead_ = false;
    bool sawRecord_ = false;
    std::string refBuf_;
};

class VcfTestStage : public Algo {
public:
    VcfTestStage(const AlgoContext& ctx, int argc, char** argv);
    ~VcfTestStage() override;
    void init() override;
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new VcfTestEngine(ctx, *this); }

    bool gvcf = false;
    uint32_t density = 53;
    std::vector<std::string> samples;
    std::unique_ptr<VCFWriter> writer;
    std::string output;

private:
    std::vector<std::string> merges_;
    std::string splitFile_;
    std::string args_;
};

// stage.writer must exist by now, so the stage's init() has to come first.
VcfTestEngine::VcfTestEngine(const AlgoContext& ctx, VcfTestStage& stage)
    : Algo::Engine(ctx, stage), stage_(stage), part_(stage.writer->newResult())
{
}

// Null once done() has handed the result over; if the walk was cut short, it is freed here.
VcfTestEngine::~VcfTestEngine() { delete result_; }

void VcfTestEngine::init()
{
    Algo::Engine::init();
    const Shard& s = ctx_->shard;
    truth_ = Truth{nameHash(s.contig), ctx_->contig->end, stage_.density};
    result_ = new VcfResult;
    // A gz output uses its own name as the template, with the last 3 characters given as the
    // suffix; other outputs get ".part" added and no suffix.
    size_t suffix = IOHandle::hasGzExtension(stage_.output.c_str()) ? 3 : 0;
    result_->part = tempfile(stage_.output + (suffix ? "" : ".part"), (int)suffix);
    part_->open(result_->part);
    part_->startContig(s.contig);
    open_.clear();
    open_.start = open_.end = s.begin;
    haveHead_ = false;
    sawRecord_ = false;
}

void VcfTestEngine::writeRecord(VariantContext& vc)
{
    // These names must match the samples the stage puts in the header: S1 for gVCF, else A, B and
    // C.
    vc.write(part_->out, stage_.gvcf ? std::vector<std::string>{"S1"} : stage_.samples);
    part_->indexCache.add((uint32_t)vc.POS, (uint32_t)vc.end);
}

void VcfTestEngine::closeBlock()
{
    if (open_.empty())
        return;
    // Only the shard's first block, with no record before it, becomes the head, so that merging
    // can join it to the previous shard's tail. Later blocks are written at once.
    if (!haveHead_ && !sawRecord_) {
        swap(result_->head, open_);
    } else {
        VariantContext vc;
        vc.setRefBlock(open_, ctx_->shard.contig, "S1");
        writeRecord(vc);
        sawRecord_ = true;
    }
    haveHead_ = true;
    // After the swap the closed block sits in head, otherwise it is still in open_. Blocks run
    // upwards, so the larger end is that of the closed block.
    uint32_t at = open_.end > result_->head.end ? open_.end : result_->head.end;
    open_.clear();
    open_.start = open_.end = at;
}

void VcfTestEngine::exec(Locus begin, Locus end)
{
    // A 3-base deletion on the step's last site needs 2 bases beyond end; the contig's length caps
    // the fetch.
    uint32_t stop = std::min<uint32_t>(end + 3, truth_.length);
    refBuf_.resize(stop - begin);
    if (ctx_->reference->fetch(ctx_->shard.contig, begin, stop, refBuf_.data()) != (int64_t)(stop - begin))
        throw RuntimeError("_VcfTestStage: reference fetch failed");
    for (uint32_t p = begin; p < end; ++p) {
        const char* ref = refBuf_.data() + (p - begin);
        // Deleted bases belong to the record before them, so they get neither a record nor a place
        // in a block.
        if (truth_.covered(p)) {
            closeBlock();
            continue;
        }
        if (truth_.variant(p)) {
            if (stage_.gvcf)
                closeBlock();
            // No block came before this record, so head becomes an empty block at the shard's
            // begin and a later block cannot take its place.
            if (!haveHead_) {
                haveHead_ = true;
                result_->head.clear();
                result_->head.start = result_->head.end = ctx_->shard.begin;
            }
            sawRecord_ = true;
            uint32_t del = truth_.delLength(p);
            VariantContext vc;
            vc.CHROM = ctx_->shard.contig;
            vc.POS = (int32_t)p;
            vc.REF = Allele{(const uint8_t*)ref, del ? (int32_t)del : 1, 0};
            vc.end = (int32_t)(p + vc.REF.length);
            static const char bases[] = "ACGT";
            // For G, at index 2, a draw of 1 gives (2 + 1 + 1) % 4 = 0, so A. Adding 1 to 3 never
            // leads back to the same base. A reference letter outside ACGT, such as N, gives A.
            char alt = bases[(strchr(bases, ref[0]) ? strchr(bases, ref[0]) - bases + 1 + truth_.h(p, 4) % 3 : 0) % 4];
            // A deletion keeps its first base as ALT: REF ACG has ALT A.
            std::string altText = del ? std::string(1, ref[0]) : std::string(1, alt);
            vc.ALT.push_back(Allele{(const uint8_t*)altText.data(), (int32_t)altText.size(), 0});
            if (stage_.gvcf)
                vc.ALT.push_back(kNonRefAllele);
            vc.QUAL = (double)(truth_.h(p, 5) % 10000) / 7.0;
            if (truth_.h(p, 6) % 3 == 0)
                vc.FILTER.insert("LowQual");
            vc.setInfo("DP", truth_.dp(p));
            if (truth_.h(p, 7) % 4 == 0)
                vc.setInfoFlag("DB", true);
            const char* gts[] = {"0/1", "1/1", "0/0", "./."};
            std::vector<std::string> names = stage_.gvcf ? std::vector<std::string>{"S1"} : stage_.samples;
            for (size_t i = 0; i < names.size(); ++i) {
                // Salts 8 + i and 20 + i stay apart for up to 12 samples; beyond that, one
                // sample's GT would share a draw with another's DP.
                vc.setFormatF(names[i], "GT", "%s", gts[truth_.h(p, 8 + i) % 4]);
                vc.setFormat(names[i], "DP", (int32_t)(truth_.h(p, 20 + i) % 50));
            }
            writeRecord(vc);
            continue;
        }
        if (!stage_.gvcf)
            continue;
        int32_t band = truth_.bandLow(p);
        // A block holds a single band and has no holes, so a change of either kind starts a new
        // one.
        if (!open_.empty() && (open_.bandLow != band || open_.end != p))
            closeBlock();
        if (open_.empty()) {
            open_.start = open_.end = p;
            open_.bandLow = band;
            open_.bandHigh = band + 20;
            open_.minPL.clear();
        }
        int32_t gq = truth_.gq(p);
        // A gq of 27 gives {0, 27, 59}; a next site with 23 lowers the block's minimum to {0, 23,
        // 51}.
        int32_t pl[3] = {0, gq, 2 * gq + 5};
        if (open_.minPL.empty())
            open_.minPL.assign(pl, pl + 3);
        for (int i = 0; i < 3; ++i)
            open_.minPL[i] = std::min(open_.minPL[i], pl[i]);
        // Each list gets one entry per site, so its size equals the block's end - start.
        open_.GQs.push_back(gq);
        open_.DPs.push_back(truth_.dp(p));
        open_.bases.push_back((uint8_t)ref[0]);
        open_.end = p + 1;
    }
}

Algo::Result* VcfTestEngine::done()
{
    const Shard& s = ctx_->shard;
    // Reached when the shard had no record and closed no block. A single block over the whole
    // shard then goes to tail, and head stays empty.
    if (!haveHead_) {
        result_->head.clear();
        result_->head.start = result_->head.end = s.begin;
    }
    if (!open_.empty()) {
        swap(result_->tail, open_);
    } else {
        // No open block: the pending one must be written before this part.
        result_->tail.clear();
        result_->tail.start = result_->tail.end = s.end;
    }
    // Both blocks must be set before endContig() is given the result, and the part closed before
    // the stage merges it.
    part_->endContig(result_);
    part_->close();
    VcfResult* r = result_;
    result_ = nullptr;
    return r;
}

VcfTestStage::VcfTestStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 7;
    OptionSet set;
    set.add(vcfTestStageOptions);
    if (ctx.runMode == RUN_HELP)
        return;
    optind = 1;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": Unknown option");
        std::string opt = vcfTestStageOptions[idx].name;
        if (opt == "gvcf")
            gvcf = true;
        else if (opt == "merge")
            merges_.push_back(optarg);
        else if (opt == "split")
            splitFile_ = optarg;
        else if (opt == "density")
            density = (uint32_t)strtoul(optarg, nullptr, 10);
    }
    if (optind != argc - 1)
        throw InvalidArgument(name_ + ": Missing output file");
    output = argv[optind];
    // Stops before the last argument, so "_VcfTestStage --gvcf out.vcf" is recorded as
    // "_VcfTestStage --gvcf".
    for (int i = 0; i < argc - 1; ++i)
        args_ += std::string(i ? " " : "") + argv[i];
    samples = {"A", "B", "C"};
}

VcfTestStage::~VcfTestStage() = default;

void VcfTestStage::init()
{
    Algo::init();
    if (!splitFile_.empty()) {
        std::map<std::string, std::vector<int32_t>> groups;
        std::ifstream in(splitFile_);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string path, cols;
            fields >> path >> cols;
            // A line "a.vcf 0,2" gives a.vcf the columns 0 and 2; another line with the same path
            // adds to that group.
            std::vector<int32_t>& g = groups[path];
            for (size_t at = 0; at < cols.size();) {
                size_t comma = cols.find(',', at);
                // After the last comma, comma - at is larger than what remains, and substr() takes
                // the rest.
                g.push_back((int32_t)std::stol(cols.substr(at, comma - at)));
                at = comma == std::string::npos ? cols.size() : comma + 1;
            }
        }
        auto* split = new VCFSplitWriter(name_);
        writer.reset(split);
        writer->param.exact = ctx_->runMode == RUN_SHARDED_TRAVERSAL;
        split->open(output, groups);
    } else {
        writer.reset(gvcf ? new GVCFWriter(name_) : new VCFWriter(name_));
        writer->param.exact = ctx_->runMode == RUN_SHARDED_TRAVERSAL;
        writer->param.coarse = gvcf;
        writer->open(output);
    }
    if (!merges_.empty()) {
        if (ctx_->reference)
            writer->limitSitesTo(*ctx_->reference);
        // Files are merged in the order of their options, all within init(); the return below
        // skips the header built for generated records.
        for (const std::string& f : merges_)
            writer->merge(f);
        return;
    }
    if (ctx_->pool && ctx_->pool->threadCount() > 1)
        writer->setAsync(ctx_->pool);
    VCFHeader header;
    if (gvcf) {
        header.addLine("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele\"", nullptr);
        header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
        header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
        header.addStandardFormat("PL");
        header.addStandardFormat("GQ");
    }
    header.addInfo("DP", "1", "Integer", "\"Approximate read depth\"");
    header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
    if (!splitFile_.empty())
        header.addInfo("RECID", "1", "Integer", "\"Record number shared by the split files\"");
    header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    header.addStandardFormat("GT");
    header.addStandardFormat("DP");
    if (ctx_->reference) {
        std::vector<Contig> contigs;
        std::map<std::string, uint32_t> positions;
        ctx_->reference->getContigs(contigs, positions);
        header.addContigs(contigs, nullptr);
    }
    // The stage's options: equal for any thread count and output name.
    header.setMeta("MirovaneCommandLine._VcfTestStage", args_.c_str());
    for (const std::string& s : gvcf ? std::vector<std::string>{"S1"} : samples)
        header.addSample(s);
    writer->writeHeader(header);
}

void VcfTestStage::done()
{
    writer->close();
    writer.reset();
}

void VcfTestStage::merge(const Shard&, Algo::Result* result)
{
    std::unique_ptr<VcfResult> r(static_cast<VcfResult*>(result));
    // Merging needs the part file, so it is deleted only afterwards.
    writer->mergeTemp(r.get(), r->part);
    unlink(r->part.c_str());
}

TemplateAlgoBuilder<VcfTestStage> vcfTestStageBuilder("_VcfTestStage", "_VcfTestStage");

} // namespace
