#include "algo/phaser/VariantPhaser.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/metrics/MetricsFile.h"
#include "algo/vcall/Haplotyper.h"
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
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

VariantPhaser::VariantPhaser(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const char* n = name_.c_str();
    commandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];
    OptionTable options;
    declareOptions(options);
    if (ctx.runMode == RUN_HELP) {
        supportedModes_ |= 1u << RUN_HELP;
        std::fprintf(stderr,
                     "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                     "[algo_options] output.vcf[.gz]\n\n",
                     n, n);
        options.options().printHelp(stderr, "Options for %s:\n", n);
        return;
    }
    opterr = 0;
    optind = options.parse(argc, argv, [this](int) { throw InvalidArgument(name_ + ": unknown option"); });
    if (optind >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    if (optind + 1 < argc)
        throw InvalidArgument(name_ + ": extra argument after output");
    outputPath = argv[optind];
    if (inputPath.empty())
        throw InvalidArgument(name_ + ": missing input file");
    if (!ctx.reference)
        throw InvalidArgument(ctx.reads ? formatError("%s: Missing reference", n)
                                        : formatError("%s: Missing reference and bam input", n));
    if (!ctx.reads)
        throw InvalidArgument(formatError("%s: Missing bam input", n));
    declareInput(inputPath);
    declareOutput(outputPath);
    if (!extPath.empty())
        declareOutput(extPath);
    if (!param.out_bed.empty())
        declareOutput(param.out_bed);

    inputCache = std::make_unique<VCFCache>(inputPath, GenomeIndex::Param{"vcf"});
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> names;
    ctx.reference->getContigs(contigs, names);
    if (!inputCache->checkContigs(contigs, names, true))
        throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(inputPath) +
                              " are not compatible with the reference");
    inputCache->readHeader(header);
    if (header.samples.size() != 1)
        throw InvalidArgument(name_ + ": only support single sample in vcf ");
    addCommandLineLine(header, name_, "\"" + redactSecrets(commandLine) + "\"");
    header.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");
    const char* dbg = std::getenv("dbgloc");
    PHASER::debugLevel = dbg ? DebugLoci::parse(dbg).level : 0;
}

void VariantPhaser::declareOptions(OptionTable& options)
{
    auto wholeInt = [this](const char* key, int32_t& target) {
        return [this, key, &target](const char* text) {
            int v = 0;
            if (parseWholeInt(text, INT_MIN, INT_MAX, v) != 0)
                throw InvalidArgument(name_ + ": invalid " + key + " " + text);
            target = v;
        };
    };
    auto wholeFlag = [wholeInt](const char* key, bool& target) {
        return [wholeInt, key, &target](const char* text) {
            int32_t v = 0;
            wholeInt(key, v)(text);
            target = v != 0;
        };
    };
    auto wholeDouble = [this](const char* key, double& target) {
        return [this, key, &target](const char* text) {
            if (parseWholeDouble(text, target) != 0)
                throw InvalidArgument(name_ + ": invalid " + key + " " + text);
        };
    };
    options
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* v) {
                 param.read_flag_mask = parseReadFlagMask(param.read_flag_mask, v, param.read_flag_keep_mask);
             })
        .add({"var_type", 1, 0, nullptr},
             [this](const char* v) {
                 if (strcasecmp(v, "SNP") == 0)
                     param.var_type = 1;
                 else if (strcasecmp(v, "INDEL") == 0)
                     param.var_type = 2;
                 else if (strcasecmp(v, "BOTH") == 0 || strcasecmp(v, "ALL") == 0)
                     param.var_type = 3;
                 else
                     throw InvalidArgument(name_ + ": unknown variant type " + v);
             })
        .text({"vcf", 1, 'v', "input vcf file"}, inputPath)
        .add({"ploidy", 1, 0, nullptr},
             [this](const char* v) {
                 // Only diploid phasing exists: refused here rather than after
                 // outputs were partly written.
                 int p = 0;
                 if (parseWholeInt(v, INT_MIN, INT_MAX, p) != 0 || p != 2)
                     throw InvalidArgument(name_ + ": invalid ploidy " + v);
                 param.ploidy = p;
             })
        .add({"call_conf", 1, 0, nullptr}, wholeDouble("call_conf", param.call_conf))
        .add({"max_region_size", 1, 0, nullptr}, wholeInt("max_region_size", param.max_region_size))
        .add({"min_region_link", 1, 0, nullptr}, wholeInt("min_region_link", param.min_region_link))
        .add({"trust_input_gt", 1, 0, nullptr}, wholeFlag("trust_input_gt", param.trust_input_gt))
        .add({"prune_factor", 1, 0, nullptr}, wholeInt("prune_factor", param.prune_factor))
        .add({"prune_ratio", 1, 0, nullptr}, wholeDouble("prune_ratio", param.prune_ratio))
        .add({"min_phase_depth", 1, 0, nullptr}, wholeInt("min_phase_depth", param.min_phase_depth))
        .add({"min_phase_depth_ratio", 1, 0, nullptr},
             wholeDouble("min_phase_depth_ratio", param.min_phase_depth_ratio))
        .add({"min_phase_relative_ratio", 1, 0, nullptr},
             wholeDouble("min_phase_relative_ratio", param.min_phase_relative_ratio))
        .add({"max_poor_depth_ratio", 1, 0, nullptr},
             wholeDouble("max_poor_depth_ratio", param.max_poor_depth_ratio))
        .add({"ignore_del_len", 1, 0, nullptr}, wholeInt("ignore_del_len", param.ignore_del_len))
        .text({"out_bed", 1, 0, nullptr}, param.out_bed)
        .add({"output_bed_tag", 1, 0, nullptr}, wholeFlag("output_bed_tag", param.output_bed_tag))
        .text({"out_ext", 1, 0, nullptr}, extPath)
        .add({"max_depth", 1, 0, nullptr}, wholeInt("max_depth", param.max_depth));
}

VariantPhaser::~VariantPhaser() = default;

void VariantPhaser::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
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
        VCFHeader ext;
        for (const std::string& s : header.samples)
            ext.addSample(s);
        for (const char* id : {"GT", "PS"}) {
            const char *number, *type, *description;
            if (header.getFormatDef(id, number, type, description))
                ext.addFormat(id, number, type, description);
        }
        if (!declared.empty())
            ext.addContigs(declared.begin()->second,
                           declared.begin()->first.empty() ? nullptr : declared.begin()->first.c_str());
        extWriter = openWriter(extPath, ext);
    }
    if (!param.out_bed.empty()) {
        bed = std::make_unique<MetricsFile>();
        if (!bed->tryOpen(param.out_bed))
            throw RuntimeError(name_ + ": fail to open out_bed file " + redactSecrets(param.out_bed));
    }
    initLog10Caches(3);
    unphasedRegions.clear();
}

Algo::Engine* VariantPhaser::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void VariantPhaser::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    if (currTailBlock) {
        switchOutputContig(currTailBlock->chr);
        writeOutPhaseBlock(writer.get(), extWriter.get(), inputCache.get(), *currTailBlock);
        currTailBlock.reset();
    }
    for (const UnphasedRegion& r : unphasedRegions)
        if (r.contig && r.begin < r.end) {
            switchOutputContig(r.contig);
            writeOutUnphasedRegion(writer.get(), inputCache.get(), r.contig, r.begin, r.end);
        }
    unphasedRegions.clear();
    inputCache.reset();
    for (std::unique_ptr<VCFWriter>* w : {&writer, &extWriter}) {
        if (!*w)
            continue;
        if (!currentContig.empty())
            (void)(*w)->finishContig();
        (*w)->close();
        w->reset();
    }
    if (bed) {
        for (const PhaseRegion& r : phaseRegions)
            if (param.output_bed_tag || r.flags == PHASER::REGION_PHASED)
                writeBedRegion(r);
        phaseRegions.clear();
        if (bed->failed())
            bedWriteFailed();
        bed->commit(name_);
        bed.reset();
    }
}

void VariantPhaser::reportStats(RunSummary& summary)
{
    summary["output file size"].push_back(formatText("%ld", (long)IOHandle::fileSize(outputPath.c_str())));
}

TemplateAlgoBuilder<VariantPhaser> variantPhaserBuilder("VariantPhaser", "VariantPhaser");
