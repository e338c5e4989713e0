// The Quenlith stage: its option table, the checks of its construction and
// the engine settings it derives; the engine, the calling and the merge are
// the Haplotyper's.
#include "algo/vcall/Quenlith.h"

#include <strings.h>
#include <sys/stat.h>

#include "algo/ReadWriterAlgo.h"
#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/HaplotyperOptionRows.h"
#include "algo/vcall/QuenlithModelApply.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/TextUtils.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// The table in help order around the shared blocks.
const OptionSpec* optionRows()
{
    namespace rows = HaplotyperOptionRows;
    using rows::kAnyInt, rows::kInt, rows::kMaxConf, rows::kReal;
    static const OptionSpec kHead[] = {
        {"anchor_length", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"anchor_thresh", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
        {"apply", 1, 0, nullptr, OptionArg::kOutputFile},
        rows::kDbsnp,
        {"var_type", 1, 0, "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    };
    static const OptionSpec kChimeric[] = {
        {"filter_chimeric_reads", 1, 0, "Filter out chimeric reads during genotyping", kInt, 0, 1},
    };
    static const OptionSpec kPhasing[] = {
        {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)", kInt, 0,
         1},
    };
    static const OptionSpec kPrune[] = {
        {"prune_min_depth", 1, 0, nullptr, kInt, 0, kAnyInt},
    };
    static const OptionSpec kTrim[] = {
        {"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 0)"},
        {"trim_large_insert", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"trim_large_indel", 1, 0, nullptr, kInt, 0, kAnyInt},
        rows::kTrimSoftClip,
        {"trim_str_errors", 1, 0, nullptr, kInt, 0, 2},
    };
    static const OptionSpec kTail[] = {
        {"active_metric", 1, 0, nullptr, kInt, 0, 2},
        {"active_thresh", 1, 0, nullptr, kReal, 0, kMaxConf},
        {"mk_expect_dcov", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"output_assemble_metric", 0, 0, nullptr},
        {"min_base_qual_asm", 1, 0, nullptr, kInt, 0, 255},
        {"read_flag_mask", 1, 0, nullptr},
        {"coalign_hap", 1, 0, nullptr, kInt, 0, 1},
        {"local_prune", 1, 0, nullptr, kInt, 0, 1},
        {"check_softclip_len", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"mk_estimate_param", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"mk_max_hapcnt", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"mk_avg_bq", 1, 0, nullptr, kInt, 0, 255},
        {"mk_max_init_hapcnt", 1, 0, nullptr, kInt, -1, kAnyInt},
    };
    static const std::vector<OptionSpec> table =
        spliceOptionRows({kHead, rows::kConfidence, kChimeric, rows::kGenotyping, kPhasing, rows::kModel, kPrune,
                          rows::kSamples, kTrim, rows::kAssembly, kTail});
    return table.data();
}

constexpr uint32_t kChimericMark = 0x10000;

// "snp", "indel" and "bnd" in any case, comma-separated, or "all"; false
// for anything else.
bool parseVariantTypes(const char* text, int32_t& types)
{
    if (strcasecmp(text, "all") == 0) {
        types = VariantCallAlgo::VT_SNP | VariantCallAlgo::VT_INDEL | VariantCallAlgo::VT_BND;
        return true;
    }
    int32_t bits = 0;
    for (const std::string& item : splitByChar(text, ',')) {
        if (strcasecmp(item.c_str(), "snp") == 0)
            bits |= VariantCallAlgo::VT_SNP;
        else if (strcasecmp(item.c_str(), "indel") == 0)
            bits |= VariantCallAlgo::VT_INDEL;
        else if (strcasecmp(item.c_str(), "bnd") == 0)
            bits |= VariantCallAlgo::VT_BND;
        else
            return false;
    }
    types = bits;
    return true;
}

bool isFile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Quenlith::Quenlith(const AlgoContext& ctx, int argc, char** argv) : Haplotyper(ctx, argv[0])
{
    Param& p = param;
    p.clip_flags = 0;
    p.call_read_flag_mask = 0;
    p.assemble_mode = 8;
    p.assembly_min_base_qual = 6;
    p.mk_estimate_param = 0;
    p.mk_max_nonpath_vertices = 100000;
    p.trim_grow_without_anchor = true;
    p.quenlith_refconf = true;
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    loadModel(argc, argv);
    ParsedOptions parsed;
    std::string apply;
    int32_t filterChimeric = -1;
    OptionTable table;
    declareOptions(table, parsed, apply, filterChimeric);
    if (callerHelpRun(table))
        return;
    parseOptionRows(table, argc, argv, {.quiet = false});
    const bool merging = takeOutputArguments(argc, argv, parsed.merge);
    declareOptionFiles(table);
    if (merging)
        return;
    declareInputs({pcrModelFile_});
    requireRunInputs(kNeedsReference | kNeedsReads);
    if (!parsed.givenPath.empty()) {
        if (emitMode == EMIT_GVCF)
            throw InvalidArgument(name_ + ": cannot specify a given vcf in gvcf emit mode");
        openGiven(parsed.givenPath);
    }
    if (!apply.empty()) {
        if (modelPath_.empty())
            throw InvalidArgument(name_ + ": cannot apply with a model");
        // The worker reads the output file as it grows.
        if (outputPath == "-")
            throw InvalidArgument(name_ + ": --apply needs an output file");
        modelApply_ = std::make_unique<ModelApply>(outputPath, apply, modelPath_, name_, defaultModelApplyStreamer());
    }
    if (!parsed.samples.empty())
        selectSamples(parsed.samples);
    removeInfoAnnotation("MQ0");
    if (!parsed.annotations.empty())
        setAnnotations(parsed.annotations);
    if (emitMode == EMIT_GVCF)
        dropGvcfConfidences();
    choosePhasing();
    buildPairHmm(pcrModelFile_);
    const bool breakends = (varTypes & VT_BND) != 0;
    if ((filterChimeric < 0 && !breakends) || filterChimeric > 0)
        p.call_read_flag_mask |= kChimericMark;
    if (p.check_softclip_len >= 1)
        p.clip_flags |= CLIP_NO_SHIFT;
    const bool localPrune = p.prune_param.localPrune;
    prepareEngines(programLine, (p.mk_estimate_param != 0 ? 1.0 : 0.5) / p.ploidy);
    p.prune_param.localPrune = localPrune;
    if (debugLoci.level != 0 && !debugLoci.loci.empty() && p.mk_estimate_param != 0) {
        const int32_t minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
        MultiKmerAssembler(minK).printParamTable(p.prune_min_depth, p.expect_dcov_MK, minK,
                                                 p.max_region_size + 2 * p.region_extension, p.prune_factor);
    }
}

Quenlith::~Quenlith() = default;

void Quenlith::init()
{
    Haplotyper::init();
    if (modelApply_ && writer)
        modelApply_->start(ctx_->pool, writer->writePath());
}

void Quenlith::done()
{
    Haplotyper::done();
    if (modelApply_)
        modelApply_->finish();
}

void Quenlith::declareOptions(OptionTable& table, ParsedOptions& parsed, std::string& apply, int32_t& filterChimeric)
{
    Param& p = param;
    const OptionEffects own = {
        {"var_type",
         [this](const char* value) {
             if (!parseVariantTypes(value, varTypes))
                 throw InvalidArgument(name_ + ": unknown variant type " + value);
         }},
        {"min_base_qual", storeNumber(p.min_base_qual)},
        {"min_base_qual_asm", storeNumber(p.assembly_min_base_qual)},
        {"pcr_indel_model",
         [this, &p](const char* value) {
             pcrModelFile_.clear();
             if (!parsePcrIndelModel(value, p.pcr_indel_model)) {
                 if (!isFile(value))
                     throw InvalidArgument(name_ + ": invalid PCR indel model " + value);
                 pcrModelFile_ = value;
             }
         }},
        {"assemble_mode",
         RowEffect::Number([this, &p](const RowNumber& n, const char* value) {
             p.assemble_mode = (int32_t)n.whole;
             // The multi-k assembler has no trace-driven assembly: the pair
             // would fail at the first region.
             if ((p.assemble_mode & 8) && (p.assemble_mode & 16))
                 throw InvalidArgument(name_ + ": invalid assemble_mode " + value);
         })},
        {"apply", [&apply](const char* value) { apply = value; }},
        {"filter_chimeric_reads",
         intEffect([&filterChimeric](int32_t v) { filterChimeric = v != 0; })},
        {"trim_adaptor",
         [this, &p](const char* value) {
             int32_t on = 1;
             if (value)
                 wholeIntOption("trim_adaptor", on, INT_MIN, INT_MAX)(value);
             if (on != 0)
                 p.clip_flags |= CLIP_PAIRED_ALIGNED;
             else
                 p.clip_flags &= ~(uint32_t)CLIP_PAIRED_ALIGNED;
         }},
        {"trim_large_insert", storeNumber(p.large_indel_trim)},
        {"trim_large_indel", storeNumber(p.large_indel_trim)},
        {"trim_str_errors", storeNumber(p.str_error_trim)},
        {"anchor_length", storeNumber(p.anchor_length)},
        {"anchor_thresh", storeNumber(p.anchor_thresh)},
        {"prune_min_depth", storeNumber(p.prune_min_depth)},
        // Only three metrics define an activity.
        {"active_metric", storeNumber(p.active_metric)},
        {"active_thresh", storeNumber(p.active_thresh)},
        {"mk_expect_dcov", storeNumber(p.expect_dcov_MK)},
        {"local_prune", intEffect([&p](int32_t v) { p.prune_param.localPrune = v != 0; })},
        {"check_softclip_len", storeNumber(p.check_softclip_len)},
        {"mk_estimate_param", storeNumber(p.mk_estimate_param)},
        {"mk_max_hapcnt", storeNumber(p.mk_max_hapcnt)},
        {"mk_avg_bq", storeNumber(p.mk_avg_bq)},
        {"mk_max_init_hapcnt", storeNumber(p.mk_max_init_hapcnt)},
    };
    fillOptionTable(table, optionRows(), own, sharedOptionEffects(parsed));
}

void Quenlith::choosePhasing()
{
    const bool diploid = param.ploidy == 2;
    if (param.phasing != 0 && diploid) {
        addFormatAnnotation("PID");
        addFormatAnnotation("PGT");
        return;
    }
    if (param.phasing >= 1)
        throw InvalidArgument(name_ + ": phasing is only support for diploid samples");
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
}

void Quenlith::buildPairHmm(const std::string& pcrModelFile)
{
    if (pcrModelFile.empty())
        pairHmm = std::make_unique<PairHMM>(param.pcr_indel_model);
    else
        pairHmm = std::make_unique<PairHMM>(pcrModelFile.c_str());
}

static TemplateAlgoBuilder<Quenlith> quenlithBuilder("Quenlith", "Quenlith");
