/*
 * Sets a phasing run up and winds it down. The constructor parses the options and checks the input
 * VCF against the reference and the reads before any output exists; init() then opens the writers
 * with the header built there, and engines are created per context with a pointer back to this
 * stage. Between shards the stage carries an open block, a queue of stretches not yet written and
 * a queue of BED regions, and done() drains the three in that order of need before it closes the
 * files.
 */
#include "algo/phaser/VariantPhaser.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/DebugLoci.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/OptionRange.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/thread_coop.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"

// Leaves early on a help run, with inputCache still null and the header empty, so whatever runs
// afterwards has to test for that: init() and done() check the run mode, and the engine
// constructor checks the cache.
VariantPhaser::VariantPhaser(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    commandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];
    OptionTable options;
    declareOptions(options);
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                              "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    // parseCommand gives the index in argv of the first argument that is not an option, which is
    // the output path.
    outputPath = argv[parseCommand(options, argc, argv)];
    if (inputPath.empty())
        throw InvalidArgument(name_ + ": missing input file");
    requireRunInputs(kNeedsReference | kNeedsReads);
    declareOutput(outputPath);
    declareOptionFiles(options);

    // Records, reads and reference bases are matched by contig and position alone, so a VCF with
    // incompatible contigs is refused before its header is taken over.
    inputCache = std::make_unique<VCFCache>(inputPath, GenomeIndex::Param{"vcf"});
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> names;
    ctx.reference->getContigs(contigs, names);
    if (!inputCache->checkContigs(contigs, names, true))
        throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(inputPath) +
                              " are not compatible with the reference: " + inputCache->contigProblem());
    inputCache->readHeader(header);
    // Later code takes header.samples.front() without a test and reads one sample column per
    // record; this check is what makes both valid.
    if (header.samples.size() != 1)
        throw InvalidArgument(name_ + ": only support single sample in vcf ");
    requireSampleInReads(ctx);
    // The header must be complete before init() writes it. PS is also declared here because init()
    // copies its definition into the header of the extra output.
    addCommandLineLine(header, name_, "\"" + redactSecrets(commandLine) + "\"");
    header.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");
    // An unset variable gives level 0, which keeps the engines silent; bit 2 of the level turns on
    // their messages per variant.
    const char* dbg = std::getenv("dbgloc");
    param.debug = dbg ? DebugLoci::parse(dbg).level : 0;
}

// Reads of another sample would phase this sample's genotypes with
// haplotypes that are not its own.
void VariantPhaser::requireSampleInReads(const AlgoContext& ctx) const
{
    const std::string& sample = header.samples.front();
    const std::vector<const char*>& carried = ctx.reads->getHeader()->samples;
    for (const char* s : carried)
        if (sample == s)
            return;
    std::string names;
    // Keeps the error readable for many samples: with 12 it lists the first ten and then ",... (12
    // samples)".
    const size_t shown = std::min<size_t>(carried.size(), 10);
    for (size_t i = 0; i < shown; ++i)
        names += (i ? "," : "") + std::string(carried[i]);
    if (carried.size() > shown)
        names += ",... (" + std::to_string(carried.size()) + " samples)";
    throw InvalidArgument(name_ + ": sample " + sample + " of vcf " + redactSecrets(inputPath) +
                          " is in no read group of the input reads, whose samples are " +
                          (names.empty() ? std::string("none") : names));
}

void VariantPhaser::declareOptions(OptionTable& options)
{
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    // Numeric rows: the value is read once, within the row's range (a bool
    // target is true unless 0).
    auto number = [this, &options](const OptionSpec& spec, auto& target) {
        options.add(spec, rangedStore(name_, spec, target));
    };
    options
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* v) {
                 param.read_flag_mask = parseReadFlagMask(param.read_flag_mask, v, param.read_flag_keep_mask);
             })
        .add({"var_type", 1, 0, nullptr},
             [this](const char* v) {
                 // Case is ignored. The values combine as bits, so BOTH and ALL store 3, which is
                 // SNP (1) together with INDEL (2).
                 if (strcasecmp(v, "SNP") == 0)
                     param.var_type = 1;
                 else if (strcasecmp(v, "INDEL") == 0)
                     param.var_type = 2;
                 else if (strcasecmp(v, "BOTH") == 0 || strcasecmp(v, "ALL") == 0)
                     param.var_type = 3;
                 else
                     throw InvalidArgument(name_ + ": unknown variant type " + v);
             })
        .inputFile({"vcf", 1, 'v', "input vcf file"}, inputPath);
    // Only diploid phasing exists: refused here rather than after outputs
    // were partly written.
    number({"ploidy", 1, 0, nullptr, kInt, 2, 2}, param.ploidy);
    number({"call_conf", 1, 0, nullptr, kReal, 0, VariantCallAlgo::kMaxConfidence}, param.call_conf);
    // With the smallest value, 1, the size limit is reached at the first event, so each region
    // holds exactly one variant.
    number({"max_region_size", 1, 0, nullptr, kInt, 1, INT32_MAX}, param.max_region_size);
    // An event linked to the one before it by fewer reads than this starts a new region; 0
    // switches that test off, since no link count is below 0.
    number({"min_region_link", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.min_region_link);
    // Switches: any value but 0 turns them on.
    number({"trust_input_gt", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.trust_input_gt);
    number({"prune_factor", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.prune_factor);
    number({"prune_ratio", 1, 0, nullptr, kReal, 0, 1}, param.prune_ratio);
    number({"min_phase_depth", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.min_phase_depth);
    number({"min_phase_depth_ratio", 1, 0, nullptr, kReal, 0, 1}, param.min_phase_depth_ratio);
    number({"min_phase_relative_ratio", 1, 0, nullptr, kReal, 0, 1}, param.min_phase_relative_ratio);
    number({"max_poor_depth_ratio", 1, 0, nullptr, kReal, 0, 1}, param.max_poor_depth_ratio);
    number({"ignore_del_len", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.ignore_del_len);
    options.outputFile({"out_bed", 1, 0, nullptr}, param.out_bed);
    number({"output_bed_tag", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.output_bed_tag);
    options.outputFile({"out_ext", 1, 0, nullptr}, extPath);
    // 0: no limit.
    number({"max_depth", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.max_depth);
}

VariantPhaser::~VariantPhaser() = default;

// The order inside openWriter matters: the file is opened first, contigs and async mode are set
// next, and the header goes out last, ahead of any record.
void VariantPhaser::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    // A pool of one thread has no spare worker to hand output to, so the writers then stay
    // synchronous.
    thread_coop* async = ctx_->pool && ctx_->pool->threadCount() > 1 ? ctx_->pool : nullptr;
    const std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    auto openWriter = [&](const std::string& path, const VCFHeader& h) {
        auto w = std::make_unique<VCFWriter>(name_);
        w->open(path);
        if (!declared.empty())
            w->index->setContigs(declared.begin()->second);
        if (async)
            w->setAsync(async);
        w->writeHeader(h);
        return w;
    };
    writer = openWriter(outputPath, header);
    if (!extPath.empty()) {
        // The extra output gets a header of its own with just the sample, GT, PS and the contigs,
        // because its lines carry no other fields of the input.
        VCFHeader ext;
        for (const std::string& s : header.samples)
            ext.addSample(s);
        for (const char* id : {"GT", "PS"}) {
            const char *number, *type, *description;
            if (header.getFormatDef(id, number, type, description))
                ext.addFormat(id, number, type, description);
        }
        // An empty group name is passed on as null rather than as an empty string.
        if (!declared.empty())
            ext.addContigs(declared.begin()->second,
                           declared.begin()->first.empty() ? nullptr : declared.begin()->first.c_str());
        extWriter = openWriter(extPath, ext);
    }
    if (!param.out_bed.empty()) {
        bed = std::make_unique<TextFileWriter>();
        if (!bed->tryOpen(param.out_bed))
            throw RuntimeError(name_ + ": fail to open out_bed file " + redactSecrets(param.out_bed));
    }
    // Merging the intervals keeps a phased stretch under two overlapping intervals from being
    // written twice. Without intervals the map stays empty, which stands for the whole genome.
    bedIntervals_.clear();
    if (ctx_->intervals) {
        ctx_->intervals->toContigMap(bedIntervals_);
        mergeIntervalMap(bedIntervals_);
    }
    initLog10Caches(3);
    unphasedRegions.clear();
}

// The engine keeps pointers to this stage and its param, so the stage has to outlive every engine
// it makes.
Algo::Engine* VariantPhaser::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

// Runs after the last merge. The open block goes first because writing it also writes the unphased
// stretches before it and drops those it covers; what is still queued after that lies behind it.
void VariantPhaser::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    if (currTailBlock) {
        switchOutputContig(currTailBlock->chr);
        writeOutPhaseBlock(writer.get(), extWriter.get(), inputCache.get(), *currTailBlock);
        currTailBlock.reset();
    }
    // Stretches without a contig or with begin at or past end hold no records. The contig is
    // switched per stretch, since the queue can reach into later contigs than the last block.
    for (const UnphasedRegion& r : unphasedRegions)
        if (r.contig && r.begin < r.end) {
            switchOutputContig(r.contig);
            writeOutUnphasedRegion(writer.get(), inputCache.get(), r.contig, r.begin, r.end);
        }
    unphasedRegions.clear();
    // Released only now, as both writing steps above read the input records through this cache.
    inputCache.reset();
    // extWriter is null when no extra output was asked for. The index of the last contig is
    // finished by hand, because otherwise only a switch to a next contig does it; with no contig
    // started there is nothing to finish.
    for (std::unique_ptr<VCFWriter>* w : {&writer, &extWriter}) {
        if (!*w)
            continue;
        if (!currentContig.empty())
            (void)(*w)->finishContig();
        (*w)->close();
        w->reset();
    }
    // The remaining regions are cut to the run's intervals, and the error state is tested before
    // the commit, so a failed write ends in an exception and not in a committed file.
    if (bed) {
        for (const PhaseRegion& r : phaseRegions)
            writeBedRegionInIntervals(r);
        phaseRegions.clear();
        if (bed->failed())
            bedWriteFailed();
        bed->commit(name_);
        bed.reset();
    }
    warnAboutBaseQualities();
}

// Exactly half is enough to warn: 25 starved of 50 covered gives 0.5 and prints, 20 of 50 gives
// 0.4 and stays silent. With nothing covered the share is 0, which avoids a division by zero.
void VariantPhaser::warnAboutBaseQualities() const
{
    // Below this share the hets left unphased for their base qualities are
    // those of a few weak bases, as in any short-read run, and not worth a word.
    constexpr double kWarnShare = 0.5;
    const double share = readQuality.covered ? (double)readQuality.starved / (double)readQuality.covered : 0;
    if (readQuality.starved == 0 || share < kWarnShare)
        return;
    std::fprintf(stderr,
                 "Warning: %s: %.1f%% of the heterozygous variants with two or more reads over them (%llu of %llu) "
                 "stay unphased for lack of weight: fewer than two of those reads have base qualities at the "
                 "variants that add up to one quality-30 base (qualities below 10 and missing ones count nothing)\n",
                 name_.c_str(), 100 * share, (unsigned long long)readQuality.starved,
                 (unsigned long long)readQuality.covered);
}

// The size is read from the file system by path, so it is the final one only after done() has
// closed the writer.
void VariantPhaser::reportStats(RunSummary& summary)
{
    summary["output file size"].push_back(formatText("%ld", (long)IOHandle::fileSize(outputPath.c_str())));
}

TemplateAlgoBuilder<VariantPhaser> variantPhaserBuilder("VariantPhaser", "VariantPhaser");
