// The TNhaplotyper stage: its option table, samples, one-time setup, VCF
// header, outputs and per-shard merge; and the stage's own annotators.
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/common/CallerBamWriter.h"
#include "algo/onco/common/CallerContextAnnotator.h"
#include "algo/onco/common/CallerOptions.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "algo/onco/common/KaltrinAnnotatorTables.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/common/TumorNormalSamples.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/ReadWriterAlgo.h"
#include "algo/annotator/Annotator.h"
#include "algo/annotator/RawData.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcalgo/AlleleCountPriors.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

// Builds a tumor/normal calling stage from command-line arguments, runs it through opening,
// per-shard merging and closing, and computes per-read annotations for the sites it emits. The
// constructor parses first, lays defaults, applies the option values over them, takes the output,
// and only then prepares tables, sample indices and the PairHMM; a merge run leaves before that
// preparation. Engines read the prepared stage and return results whose part files are merged
// shard by shard. The annotators take their reads mainly through one shared filter and hand counts
// and offsets back through fields of the annotation context.
uint8_t TNhaplotyper::baseCode[256];
double TNhaplotyper::qualityTable[257][7];
std::atomic<bool> TNhaplotyper::adTrace{false}, TNhaplotyper::qssTrace{false}, TNhaplotyper::offsetTrace{false};

void TNhaplotyper::fillTables()
{
    // Several stages, possibly on several threads, can ask for the tables. The once flag lets one
    // caller fill them while the others wait, so no reader that came through here sees a
    // half-filled row.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int c = 0; c < 256; ++c)
            baseCode[c] = 4;
        // The blanket fill with 4 has to come first, or it would wipe these four codes. Only
        // capitals are mapped: 'G' gives 2, while 'g' and 'N' stay at 4.
        baseCode['A'] = 0;
        baseCode['C'] = 1;
        baseCode['G'] = 2;
        baseCode['T'] = 3;
        // The bound is inclusive because the table has 257 rows, one for each quality from 0 to
        // 256.
        for (int q = 0; q <= 256; ++q)
            baseErrorRow(q, qualityTable[q]);
    });
}

Logger& TNhaplotyper::logger()
{
    // A function-local static is built on first use, so logging also works from code that runs
    // before main, and C++ guarantees a single construction across threads.
    static Logger log("Onco2Algo");
    return log;
}

// Resets only the fields listed here; the others, such as the LOD thresholds, keep their in-class
// initializers. A default that appears in both places has to be changed in both, since the value
// here wins.
void TNhaplotyper::Param::setDefaults()
{
    fg.extendSoftclipThresh = -10;
    min_tumor_allele_frac = 1e-5f;
    max_normal_alt_cnt = 1;
    read_flag_bits = 0x360704;
    read_flag_keep_bits = 0x360204;
    prune_factor = 2;
    clip_min_base_qual = 10;
    min_base_qual = 10;
    phmm_chunk_size = 1000;
    pcr_indel_model = 1;
    kmer_sizes = {10, 25};
    assemble_mode = 1;
    resample_depth = 10000;
    resample_read_len = 100;
    clip_flags = 2;
}

TNhaplotyper::TNhaplotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    // These are starting values. setup() later raises snpPadding from 20 to 50, so 20 survives
    // only where setup() does not run, as in merge mode.
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.regionPadding = 25;
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    OptionTable table(name_);
    NameOrderedOptions options(table, name_);
    bool mergeMode = false;
    declareOptions(options, mergeMode);
    // A false return ends construction early: no option value has been applied, no output taken
    // and no setup done, so later calls cannot count on param or pairHmm.
    if (!parseCallerOptions(table, argc, argv))
        return;
    // The defaults go in before applyAll(). In the other order they would overwrite what the user
    // gave, for example turning prune_factor 3 back into 2.
    param.setDefaults();
    options.applyAll();
    const bool merging = takeOutputArguments(argc, argv, mergeMode);
    // After the output, so that an input given the output's name is refused
    // as that before anything reads it.
    declareOptionFiles(table);
    // A merge run needs neither reference nor reads, so it leaves before the contig check and
    // setup(). pairHmm stays null and both sample indices stay -1.
    if (merging)
        return;
    std::string problem;
    // The contigs are compared before setup(), so a dbSNP file that does not fit the reference
    // stops the run before any table or PairHMM is built.
    if (!dbsnpPath.empty() && !checkVcfContigs(ctx.reference, dbsnpPath.c_str(), ContigRule::kShared, &problem))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(dbsnpPath) +
                              " are not compatible with reference: " + problem);
    setup();
    // Tests bit 3 of the mode: assemble_mode 9 (8 + 1) turns the extension on, the default 1
    // leaves it off. It must follow applyAll(), which fills the mode.
    trimmer.extendOverIndels = (param.assemble_mode & 8) != 0;
    // The writer is only created here; init() opens it. A null hapBamWriter is how the rest of the
    // stage knows that no BAM was asked for.
    if (!bamOutput.empty())
        hapBamWriter = makeCallerBamWriter(ctx.reads->getHeader(), name_, programLine);
}

TNhaplotyper::~TNhaplotyper() = default;

// Pairs every table row with the effect that stores its value. The effects run later, in
// applyAll(), so whatever they capture must outlive this call: they write to the stage's param and
// paths, and mergeMode must be a variable of the caller that is still alive then.
void TNhaplotyper::declareOptions(NameOrderedOptions& options, bool& mergeMode)
{
    const CallerOptionEffects read(name_);
    auto fraction = [&read](auto& target) { return read.real(target, 0, 1); };
    // Clears the switch's bit, then sets it again if the value is odd, leaving the other switches
    // alone. From the default 4, filter_strand_bias 1 gives 4 | 16 = 20, and
    // filter_str_contraction 0 then gives 16. A value of 2 counts as off, 3 as on.
    auto switchBit = [this](uint8_t bit) {
        return CallerOptionEffects::integer([this, bit](int32_t v) {
            param.filter_switches = (uint8_t)((param.filter_switches & ~bit) | ((v & 1) ? bit : 0));
        });
    };
    auto declare = [this](const std::string& path) { declareInput(path); };
    // Any whole number: switches (not 0, or the lowest bit) and signed settings.
    auto anyIntRow = [](const char* name, const char* help = nullptr) {
        return OptionSpec{name, 1, 0, help, kIntRow, kAnyInt, kMaxInt};
    };
    auto countRow = [](const char* name) { return OptionSpec{name, 1, 0, nullptr, kIntRow, 0, kMaxInt}; };
    auto fractionRow = [](const char* name, const char* help = nullptr) {
        return OptionSpec{name, 1, 0, help, kRealRow, 0, 1};
    };
    auto lodRow = [](const char* name, const char* help = nullptr) {
        return OptionSpec{name, 1, 0, help, kRealRow, -kLodLimit, kLodLimit};
    };
    Param& p = param;
    // min_base_qual writes two fields, the floor of the assemblers and the floor of read clipping,
    // so the two differ only if code sets them apart.
    options
        .add({"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)", kIntRow, 0, 255},
             read.integer([&p](int32_t v) { p.min_base_qual = p.clip_min_base_qual = v; }, 0, 255))
        .add({"pcr_indel_model", 1, 0,
              "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
             read.pcrIndelModel(p.pcr_indel_model, p.pcr_indel_model_file, declare))
        .add({"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)", kIntRow, 0, 1}, read.on(p.phasing))
        // Below 1: one task for all.
        .add(anyIntRow("phmm_chunk_size"), read.whole(p.phmm_chunk_size))
        .add({"phmm_param", 1, 0, nullptr}, read.appendList(p.phmm_param))
        .add({"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)", kIntRow, 0, kMaxInt},
             read.whole(p.prune_factor, 0))
        // Bits of the assemblers' choice.
        .add({"assemble_mode", 1, 0, nullptr, kIntRow, 0, 255}, read.whole(p.assemble_mode))
        .add(countRow("resample_depth"), read.whole(p.resample_depth))
        .add({"resample_read_len", 1, 0, nullptr, kIntRow, 1, kMaxInt}, read.whole(p.resample_read_len, 1));
    // The feature-graph options share one name list, so a name added to that list is declared here
    // without a new line, provided featureGraphRow and featureGraph know it.
    for (const char* name : kFeatureGraphOptions)
        options.add(featureGraphRow(name), read.featureGraph(param.fg));
    // Some effects reach further than their names. cosmic and pon assign a one-entry list, so a
    // second assignment replaces the path instead of adding one. min_map_qual sets three
    // thresholds: feature graph, activity and clipping. trim_soft_clip adds bit 0 to clip_flags,
    // turning the default 2 into 3.
    options.add({"normal_sample", 1, 0, "Normal sample name"}, read.store(normalSample))
        .add({"tumor_sample", 1, 0, "Tumor sample name"}, read.store(tumorSample))
        .add({"dbsnp", 1, 'd', "dbSNP file", kInputRow}, read.store(dbsnpPath))
        .add({"cosmic", 1, 0, "Cosmic file", kInputRow}, [this](const char*, const char* value) { cosmicPaths = {value}; })
        .add({"pon", 1, 0, "Panel-of-normal file", kInputRow}, [this](const char*, const char* value) { ponPaths = {value}; })
        .add({"detect_pon", 0, 0, "Turn on PON VCF generation mode"}, read.set(p.detect_pon))
        .add(lodRow("min_init_tumor_lod", "Minimum tumorLOD for candidate selection (default: 4.0)"),
             read.real(p.min_init_tumor_lod))
        .add(lodRow("min_init_normal_lod", "Minimum normalLOD for candidate selection (default: 0.5)"),
             read.real(p.min_init_normal_lod))
        .add(lodRow("min_tumor_lod", "Minimum tumorLOD (default: 6.3)"), read.real(p.min_tumor_lod))
        .add(lodRow("min_normal_lod", "Minimum normalLOD (default: 2.2)"), read.real(p.min_normal_lod))
        .add(lodRow("min_dbsnp_normal_lod", "Minimum normalLOD at dbSNP site (default: 5.5)"),
             read.real(p.min_dbsnp_normal_lod))
        .add(countRow("max_normal_alt_cnt"), read.whole(p.max_normal_alt_cnt))
        .add(countRow("max_normal_alt_qsum"), read.whole(p.max_normal_alt_qsum))
        .add(fractionRow("max_normal_alt_frac"), fraction(p.max_normal_alt_frac))
        .add(fractionRow("min_tumor_allele_frac"), fraction(p.min_tumor_allele_frac))
        .add(fractionRow("tumor_contamination_frac", "Estimated tumor contamination fraction (default: 0.)"),
             fraction(p.tumor_contamination_frac))
        .add(fractionRow("normal_contamination_frac", "Estimated normal contamination fraction (default: 0.)"),
             fraction(p.normal_contamination_frac))
        .add(anyIntRow("contamination_downsample_mode"), read.whole(p.contamination_downsample_mode))
        .add({"kmer_sizes", 1, 0, nullptr},
             [read, &p](const char*, const char* value) {
                 // read is captured by copy because this lambda runs after declareOptions has
                 // returned, when the local object no longer exists.
                 read.kmerSizes(value, p.kmer_sizes, {.refusalNamesValue = true});
             })
        .add({"min_map_qual", 1, 0, nullptr, kIntRow, 0, 255},
             read.integer([&p](int32_t v) { p.fg.minMappingQuality = p.activity_min_map_qual = p.clip_min_map_qual = v; }))
        .add(anyIntRow("no_mapq_cap"), switchBit(NO_MAPQ_CAP))
        .add(anyIntRow("ignore_normal_lod_loc"), switchBit(IGNORE_NORMAL_LOD_LOC))
        .add(anyIntRow("filter_str_contraction"), switchBit(FILTER_STR_CONTRACTION))
        .add(anyIntRow("filter_clustered_read_position",
                   "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"),
             switchBit(FILTER_CLUSTERED_READ_POSITION))
        // Read positions: offsets within a read and their spread.
        .add({"min_pir_median", 1, 0,
              "Threshold of median read position for clustered \nread position filter (default: 10.)", kRealRow,
              -kLodLimit, kLodLimit},
             read.real(p.min_pir_median))
        .add({"min_pir_mad", 1, 0, "Threshold of MAD read position for clustered read \nposition filter (default: 3.)",
              kRealRow, -kLodLimit, kLodLimit},
             read.real(p.min_pir_mad))
        .add(anyIntRow("filter_strand_bias", "Disable/enable strand bias filter: 0 or 1 (default: 0)"),
             switchBit(FILTER_STRAND_BIAS))
        .add(lodRow("min_strand_bias_lod", "Minimum strand bias LOD (default: 2.0)"), read.real(p.min_strand_bias_lod))
        .add(fractionRow("min_strand_bias_power", "Minimum strand bias power (default: 0.9)"),
             read.real(p.min_strand_bias_power))
        .add({"max_error_per_read", 1, 0, nullptr, kRealRow, 0, kLodLimit}, read.real(p.max_error_per_read))
        .add(anyIntRow("clip_by_minbq"), read.on(p.clip_by_minbq))
        .add(fractionRow("filter_t_alt_frac"), fraction(p.filter_t_alt_frac))
        .add(lodRow("min_normalLOD_active"), read.real(p.min_normalLOD_active))
        .add(countRow("max_normalAlt_active"), read.whole(p.max_normalAlt_active))
        .add({"area_info", 1, 0, nullptr, kOutputRow}, read.store(areaInfoPath))
        .add({"merge", 0, 0, nullptr}, read.set(mergeMode))
        .add({"read_flag_mask", 1, 0, nullptr}, read.store(p.read_flag_mask))
        .add({"bam_output", 1, 0, nullptr, kOutputRow}, read.store(bamOutput))
        .add({"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
             [&p](const char*, const char*) { p.clip_flags |= 1; });
}

void TNhaplotyper::setup()
{
    Param& p = param;
    // The mask text is parsed against the default bits and the keep bits, and the result replaces
    // read_flag_bits, so engines must be created after this step to copy the final value.
    p.read_flag_bits = parseReadFlagMask(p.read_flag_bits, p.read_flag_mask.c_str(), p.read_flag_keep_bits);
    // Has to come before identifySamples(), which follows ctx_->reads without a null check of its
    // own.
    requireRunInputs(kNeedsReference | kNeedsReads);
    fillTables();
    // Depends on min_strand_bias_lod, so the option values must already be in place; changing that
    // threshold later would leave the table built for the old one.
    powerTable.init(p.power_depth_count, p.power_error_rate, 0.0, p.min_strand_bias_lod, 0.0);
    if (const char* text = getenv("dbgloc"))
        debugLoci = DebugLoci::parse(text);
    // Must run before the PairHMM is made, because normalIndex is one of its arguments and would
    // still be -1.
    identifySamples();
    if (!areaInfoPath.empty())
        openAreaInfo(name_, areaInfo_, areaInfoPath);
    pairHmm = makeSomaticPairHmm(name_, p.pcr_indel_model, p.pcr_indel_model_file, normalIndex,
                                 (p.filter_switches & NO_MAPQ_CAP) != 0, p.phmm_param);
    emitMode = EMIT_VARIANT;
    dropGermlineInfoAnnotations(*this);
    // Replaces the 20 set in the constructor; this is the SNP padding a calling run works with.
    trimmer.snpPadding = 50;
}

void TNhaplotyper::identifySamples()
{
    resolveTumorNormalSamples(*ctx_->reads->getHeader(), name_, param.detect_pon, tumorSample, normalSample, tumorIndex,
                              normalIndex);
}

void TNhaplotyper::addHeaderLines()
{
    addSomaticHeaderLines(header);
    header.addFormat("DP", "1", "Integer",
                     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    addSomaticAnnotations(*this, param.phasing, false);
    // The order of this list is the order of the sample columns: tumor first, then the normal if
    // one is named. The indices come from setup(), so the header cannot be built earlier.
    std::vector<std::pair<std::string, int32_t>> columns{{tumorSample, tumorIndex}};
    if (hasNormal())
        columns.emplace_back(normalSample, normalIndex);
    setSampleColumns(*this, columns);
    // The description is written as passed, which is why each text below carries its own double
    // quotes.
    auto filter = [this](const char* id, const char* text) {
        header.addLine("FILTER", id, "Description", text, nullptr);
    };
    // With the default switches (4) neither this block nor the strand block runs, so the header
    // declares only filters that were turned on.
    if (param.filter_switches & FILTER_CLUSTERED_READ_POSITION) {
        filter("clustered_read_position", "\"Evidence for somatic variant clusters near the ends of reads\"");
        for (const char* key : {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
            addInfoAnnotation(key);
    }
    // These four keys are declared straight in the header. Unlike the offset keys above they are
    // not requested as annotations, so no annotator of this file supplies them.
    if (param.filter_switches & FILTER_STRAND_BIAS) {
        filter("strand_artifact", "\"Evidence for alt allele comes from one read direction only\"");
        header.addInfo("TLOD_FWD", "1", "Float", "\"TLOD from forward reads only\"");
        header.addInfo("TLOD_REV", "1", "Float", "\"TLOD from reverse reads only\"");
        header.addInfo("TUMOR_SB_POWER_FWD", "1", "Float", "\"Strand bias power for forward reads\"");
        header.addInfo("TUMOR_SB_POWER_REV", "1", "Float", "\"Strand bias power for reverse reads\"");
    }
}

void TNhaplotyper::init()
{
    // On false nothing below is opened or built, so this test has to stay ahead of every step with
    // a side effect.
    if (!startInit())
        return;
    initLog10Caches(5);
    openKnownSites(*this);
    // The header lines and annotators are complete before the output is opened; a line added after
    // that point could miss the written header.
    addHeaderLines();
    initAnnotators();
    openCallerOutput(*this, splitGroups, ctx_->runMode == RUN_SHARDED_TRAVERSAL);
    if (hapBamWriter)
        hapBamWriter->open(bamOutput);
}

void TNhaplotyper::merge(const Shard& shard, Algo::Result* result)
{
    // A null result means the shard has nothing to add.
    if (!result)
        return;
    // Takes ownership at once, so the result is destroyed on every way out, including an
    // exception, and its destructor removes part files still named in it. The cast requires a
    // result made by this stage's own engine.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    realignFallbacks += r->realignFallbacks;
    // release() passes the VCF part on to the base class; r->vcf is null afterwards and must not
    // be used below.
    VariantCallAlgo::merge(shard, r->vcf.release());
    // The position passed on lies 100 bases before the shard's end and is held at 0: an end of
    // 1000 gives 900, an end of 50 gives 0. Testing before subtracting keeps short shards from
    // going below zero.
    mergeCallerShardParts(name_, areaInfo_, hapBamWriter.get(), r->areaPart, r->bamPart,
                          shard.end < 100 ? 0 : (int32_t)(shard.end - 100), areaInfoPath);
}

void TNhaplotyper::done()
{
    // These modes traverse no reads, so there are no calling outputs to finish, and the base class
    // is skipped as well.
    if (ctx_->runMode == RUN_HELP || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    VariantCallAlgo::done();
    // Runs after the last merge, when realignFallbacks holds the sum over all merged shards.
    closeCallerOutputs(name_, areaInfo_, hapBamWriter.get(), realignFallbacks);
}

TNhaplotyper::Result::~Result()
{
    // An empty name means the part was never written or was given up by whoever consumed it, so
    // clearing the name is the way to keep a file from being removed here.
    for (const std::string* p : {&areaPart, &bamPart})
        if (!p->empty())
            unlink(p->c_str());
}

// The caller owns the new engine. The engine keeps a reference to this stage, which must outlive
// it, and holds its own constant copy of the settings.
Algo::Engine* TNhaplotyper::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// ---- annotators

void TNhaplotyper::bestTwoIndices(const double* row, int32_t n, int32_t& best, int32_t& second)
{
    bestTwoAlleles(row, n, 1e-6, best, second);
}

namespace {

using Context = TNhaplotyper::AnnotationContextTNnovo;

// One pass over the read entries of a sample column: the reads that are
// usable (scored, flags hold the mask), optionally without tumor reads of
// mapping quality 0 or 255. f(entry index, read, likelihood row).
template <class F>
void forColumnReads(const Context& c, size_t column, bool mapqRule, F f)
{
    // Each row holds REF in cell 0 and then the ALTs. With two ALTs the stride is 3, so the row of
    // read 4 starts at cell 12.
    const size_t stride = c.alts->size() + 1;
    const int32_t sample = (*c.sampleReadIndex)[column];
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const double* row = c.readLikelihoods + i * stride;
        const Read* r = (*c.reads)[i].read;
        // NaN in the first cell marks a read that was not scored. All mask bits must be present:
        // with mask 128, flags 192 pass and 64 do not. The read group is tested for null before
        // its sample index is read.
        if (std::isnan(row[0]) || ((*c.readFlags)[i] & c.readMask) != c.readMask || !r->readGroup ||
            r->readGroup->sampleIndex != sample)
            continue;
        // Reads of the normal sample are exempt, so a normal read of mapping quality 0 still
        // counts. Without a normal, normalIndex is -1 and the rule covers each sample.
        if (mapqRule && sample != c.normalIndex && (r->qual == 0 || r->qual == 255))
            continue;
        f(i, r, row);
    }
}

// The allele an informative read supports: 0 REF, k ALT k, -1 when the
// best two are within the margin.
int32_t supportedAllele(const Context& c, const double* row)
{
    int32_t best, second;
    TNhaplotyper::bestTwoIndices(row, (int32_t)c.alts->size() + 1, best, second);
    // second is -1 when there is no runner-up; testing it first keeps row[-1] from being read. A
    // difference exactly equal to the margin still counts as uninformative.
    return second >= 0 && row[best] - row[second] > kAlleleSupportMargin ? best : -1;
}

} // namespace

// The callback also receives reads that support no allele, with -1, so it must not use the allele
// as an index unchecked.
void TNhaplotyper::AnnotationContextTNnovo::forCountedReads(size_t col,
                                                           const std::function<void(const Read&, int32_t)>& f) const
{
    // Qualified: the stage has a static supportedAllele of other rules.
    forColumnReads(*this, col, true,
                   [&](size_t, const Read* r, const double* row) { f(*r, ::supportedAllele(*this, row)); });
}

namespace {

// All but the tandem repeat need the region's reads.
using TNnovoAnnotator = CallerContextAnnotator<Context>;

// The row of nulls ends the table and has to stay last. AD is declared with one value per allele,
// REF included; the annotator writes two, for REF and the called ALT.
const AnnotationKey kDepthKeys[] = {
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Compares each read's REF likelihood directly with that of the called ALT, not with its best
// allele. A read that fits another ALT best can therefore still count here, and the two depths
// need not add up to the column's reads.
class DepthPerAlleleAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        // altIndex counts ALTs from 0 while likelihood rows start with REF, hence the shift by
        // one: ALT 0 is cell 1.
        const size_t a = (size_t)c.altIndex + 1;
        for (size_t col = 0; col < c.samples->size(); ++col) {
            int32_t ref = 0, alt = 0;
            // Passing false keeps tumor reads of mapping quality 0 or 255 in these depths, whereas
            // the read-position annotator leaves them out.
            forColumnReads(c, col, false, [&](size_t i, const Read* r, const double* row) {
                if (row[0] - row[a] > kAlleleSupportMargin)
                    ++ref;
                if (row[a] - row[0] > kAlleleSupportMargin) {
                    ++alt;
                    if (TNhaplotyper::adTrace)
                        fprintf(stderr, "AD alt for %s : R%zu %s \n", (*c.samples)[col].c_str(), i, r->qname);
                }
            });
            setSampleFormat(record, (*c.samples)[col], "AD", "%d,%d", ref, alt);
            // Hands the normal's ALT depth back to the engine. Without a normal column the field
            // keeps its initial 0.
            if ((*c.sampleReadIndex)[col] == c.normalIndex)
                c.normalAltCount = alt;
        }
    }
};

class OxoGReadCountsAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        // alts is tested for being empty before its first entry is read. The REF base is read
        // whatever the result, so ref must hold at least one base.
        const bool snv = c.ref->length == 1 && !c.alts->empty() && (*c.alts)[0].length == 1;
        annotatePairOrientation(*this, record, c, *c.samples, c.altIndex + 1, snv, c.ref->bases[0]);
    }
};

class BaseQualSumPerAlleleAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        // The last argument is a context field, through which the normal's ALT quality sum gets
        // back to the engine.
        annotateQualitySums(*this, record, c, *c.samples, c.altIndex + 1, c.pos, TNhaplotyper::qssTrace,
                            c.normalAltQualSum);
    }
};

class PositionInReadAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        std::vector<uint64_t> left, right;
        for (size_t col = 0; col < c.samples->size(); ++col) {
            // Only tumor reads add offsets; if no column matches, both lists stay empty and are
            // still passed on.
            if ((*c.sampleReadIndex)[col] != c.tumorIndex)
                continue;
            forColumnReads(c, col, true, [&](size_t, const Read* r, const double* row) {
                int32_t soff = 0, eoff = 0;
                // Drops REF reads (0) and undecided ones (-1) but accepts support for whichever
                // ALT, not only the called one. Reads that cannot be aligned over the event's REF
                // span are skipped too.
                if (supportedAllele(c, row) <= 0 ||
                    !r->getAlignment(c.pos, c.pos + (Locus)c.refAllele.length, soff, eoff))
                    return;
                // Distances from the event's start to both read ends: in a read of 100 bases with
                // offset 30, the left is 30 and the right 100 - 1 - 30 = 69.
                const int32_t l = soff, rt = r->len - 1 - soff;
                left.push_back((uint64_t)l);
                if (TNhaplotyper::offsetTrace)
                    fprintf(stderr, "LEFT_PIR add read %s value %d\n", r->qname, l);
                // An offset equal to the read length makes rt -1, which would become a huge number
                // as uint64_t. Such a read adds only its left distance, so the two lists can
                // differ in length.
                if (rt >= 0) {
                    right.push_back((uint64_t)rt);
                    if (TNhaplotyper::offsetTrace)
                        fprintf(stderr, "RIGHT_PIR add read %s value %d\n", r->qname, rt);
                }
            });
        }
        annotateReadOffsets(*this, record, left, right, c.medianLeftOffset, c.madLeftOffset, c.medianRightOffset,
                            c.madRightOffset);
    }
};

class TNnovoTandemRepeatAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    // The repeat is worked out from the allele texts alone, so this annotator does not depend on
    // the region's reads being present.
    bool needsReads() const override { return false; }
    void annotateSite(VariantContext& record, Context& c) const override
    {
        // The sign is tested before the cast, since a negative index would turn into a very large
        // size_t. Out of range, the record simply gets no repeat fields.
        if (c.altIndex < 0 || (size_t)c.altIndex >= c.altAlleles.size())
            return;
        annotateTandemRepeat(*this, record, c, c.refAllele, c.altAlleles[(size_t)c.altIndex],
                             RepeatPastWindow::Negative);
    }
};

// Nothing refers to these objects by name: their constructors run at static initialization and tie
// each key table to its annotator class for this stage alone. A new annotator needs such an object
// as well as its class.
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, TNhaplotyper> depthBuilder(kDepthKeys);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyper> oxoGBuilder(kTNnovoOxoGKeys);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, TNhaplotyper> qualSumBuilder(kTNnovoQualSumKeys);
AlgoSpecificAnnotatorBuilder<TNnovoTandemRepeatAnnotator, TNhaplotyper> repeatBuilder(kTNnovoRepeatKeys);
AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, TNhaplotyper> positionBuilder(kTNnovoPositionKeys);

} // namespace

// Makes the stage known under the name that the command line gives to --algo.
static TemplateAlgoBuilder<TNhaplotyper> tnhaplotyperBuilder("TNhaplotyper", "TNhaplotyper");
