// The small-variant caller of the Kaltrin stage: set-up, header lines,
// start-of-run resources and output, and the record helpers of the final merge.
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/common/TumorNormalSamples.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/AlgoReadCache.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcalgo/AlleleCountPriors.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfLine.h"

// The order is the family index: it matches the columns of the default table below and the first
// index of value.
const char* const SynThresholds::kFamilyPrefix[kFamilies] = {"snv:", "snv:chrx:", "indel:", "indel:chrx:"};
// The position of a name is the second index of value, so this order must stay in step with the
// rows of the default table.
const char* const SynThresholds::kName[kNames] = {
    "syn_min_tlod_lowmq",      "syn_min_taf_lowmq",
    "syn_min_nlodf_lowmq",     "syn_min_nlod_lowmq_db",
    "syn_max_pv",              "syn_max_pv2",
    "syn_alt_in_normal_qss",   "syn_alt_in_normal_nafhc_lowmq",
    "syn_alt_in_normal_nhc_lowmq", "syn_cluster_ecnt",
    "syn_cluster_min_ed",      "syn_homologuous_ecnt",
    "syn_multievents_alt_in_normal_ecnt", "syn_multievents_alt_in_normal_nhc_lowmq"};

// Copies the built-in defaults into value, turning the table round: it is written by name and then
// family but read by family and then name. So value[2][0], the indel syn_min_tlod_lowmq, is 20.55,
// and value[1][6], the snv:chrx syn_alt_in_normal_qss, is 40.
SynThresholds::SynThresholds()
{
    // Rows by name, columns snv, snv:chrx, indel, indel:chrx.
    static const double kDefaults[kNames][kFamilies] = {
        {16.8, 12.3, 20.55, 20.3},   {0.055, 0.06, 0.045, 0.0}, {0.45, 4.2, 2.95, 4.2},
        {6.95, 9.7, 11.95, 9.7},     {0.0075, 0.05, 0.01, 0.05}, {0.0075, 0.05, 0.0075, 0.05},
        {0.0, 40.0, 0.0, 40.0},      {0.01, 0.03, 0.02, 0.03},  {1.5, 1.5, 1.5, 1.5},
        {0.5, 0.5, 0.5, 0.5},        {12.5, 7.5, 17.0, 0.0},    {2.5, 2.5, 7.5, 4.5},
        {1.5, 1.5, 2.5, 1.5},        {0.5, 0.5, 3.5, 0.5}};
    for (int f = 0; f < kFamilies; ++f)
        for (int n = 0; n < kNames; ++n)
            value[f][n] = kDefaults[n][f];
}

namespace {

// One list for the whole process, built on first use and shared by every caller object. Setting
// the loci through one of them changes what isDebugLocus answers for all.
DebugLoci& debugLoci()
{
    static DebugLoci loci{{}, 1};
    return loci;
}

} // namespace

// Takes the defaults of FeatureGraphSettings and changes just the soft-clip extension threshold,
// to 0.
FeatureGraphSettings TNhaplotyperNovoBase::Param::constructedFeatureGraph()
{
    FeatureGraphSettings fg;
    fg.extendSoftclipThresh = 0;
    return fg;
}

TNhaplotyperNovoBase::TNhaplotyperNovoBase(const AlgoContext& ctx, const std::string& name)
    : VariantCallAlgo(ctx, name)
{
}

TNhaplotyperNovoBase::~TNhaplotyperNovoBase() = default;

// The table's contents come from TNhaplotyper::fillTables, which setup runs, so codes should be
// read only after setup.
const uint8_t* TNhaplotyperNovoBase::baseCodes()
{
    // The table of the first tumor/normal haplotype caller: same codes.
    return TNhaplotyper::baseCode;
}

void TNhaplotyperNovoBase::setDebugLoci(const char* text) { debugLoci() = DebugLoci::parse(text); }

int32_t TNhaplotyperNovoBase::isDebugLocus(const char* contig, uint32_t begin, uint32_t end)
{
    return debugLoci().levelOf(contig, begin, end);
}

// Prepares what does not depend on the output: flag masks, tables, samples, the area file and the
// pair HMM. The derived constructor calls it once the parameters, paths and sample names are in
// place. Inside, the check for reads comes before identifySamples, which takes the read header,
// and the samples come before the pair HMM, which needs normalIndex.
void TNhaplotyperNovoBase::setup()
{
    Param& p = param;
    // The current first word goes in as an argument and the result is stored back into it;
    // initCaller later hands that word to the read cache.
    p.read_flag_mask_words[0] =
        parseReadFlagMask(p.read_flag_mask_words[0], p.read_flag_mask.c_str(), p.read_flag_mask_words[1]);
    requireRunInputs(kNeedsReference | kNeedsReads);
    // The base-code table is the first caller's.
    TNhaplotyper::fillTables();
    powerTable.init(p.power_table_size, p.power_error_rate, 0.0, p.power_lod_threshold, 0.0);
    // The environment variable replaces the whole list of debug loci; when it is unset the list
    // stays as it was.
    if (const char* text = getenv("dbgloc"))
        setDebugLoci(text);
    identifySamples();
    if (!areaInfoPath.empty()) {
        declareOutput(areaInfoPath);
        openAreaInfo(name_, areaInfo_, areaInfoPath);
    }
    pairHmm = makeSomaticPairHmm(name_, p.pcr_indel_model, p.pcr_indel_model_file, normalIndex,
                                 (p.flag_bits & NO_MAPQ_CAP) != 0, p.phmm_param);
    dropGermlineInfoAnnotations(*this);
}

// Settles the sample names and read-group indexes together from the read header. A negative
// normalIndex afterwards means a run without a normal, which the header columns and the calling
// both test.
void TNhaplotyperNovoBase::identifySamples()
{
    resolveTumorNormalSamples(*ctx_->reads->getHeader(), name_, false, tumorSample, normalSample, tumorIndex, normalIndex);
}

// Declares the fields the records may carry, then the sample columns. The tumor column comes first
// and the normal's is added only when there is one.
void TNhaplotyperNovoBase::addHeaderLines()
{
    addSomaticHeaderLines(header);
    addSomaticAnnotations(*this, param.phasing, param.rank_sum_per_sample);
    std::vector<std::pair<std::string, int32_t>> columns{{tumorSample, tumorIndex}};
    if (normalIndex >= 0)
        columns.emplace_back(normalSample, normalIndex);
    setSampleColumns(*this, columns);
    if (param.ann_entropy)
        header.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
    addInfoAnnotation("FS");
    addInfoAnnotation("SOR");
    header.addFormat("DP", "1", "Integer", "\"Read depth to calculate AF\"");
    header.addFormat("DPHC", "1", "Integer", "\"Read depth of high confidence alt and ref\"");
    header.addFormat("ALTHC", "1", "Integer", "\"Depth of high confidence alt\"");
    // The low mapping quality fields are declared in every run, though the calling fills them only
    // in synthetic modes.
    header.addFormat("AFLOWMQ", "1", "Float", "\"Allele fraction of the event in the tumor with low mapq reads\"");
    header.addFormat("AFDPLOWMQ", "1", "Integer", "\"Read depth to calculate AF with low mapq reads\"");
    header.addFormat("DPHCLOWMQ", "1", "Integer", "\"Read depth of high confidence alt and ref with low mapq reads\"");
    header.addFormat("ALTHCLOWMQ", "1", "Integer", "\"Depth of high confidence alt with low mapq reads\"");
    header.addInfo("NLODF", "1", "Float", "\"Normal LOD score at tumor frac\"");
    header.addInfo("PV", "1", "Float", "\"Fisher's exact test p-value\"");
    header.addInfo("PV2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads\"");
}

// Opens the resources and the output of a real run; the non-traversal and help modes return before
// anything is opened. The read cache comes first because the primer trimming is added to it, and
// the header is filled before openCallerOutput starts the output.
void TNhaplotyperNovoBase::initCaller()
{
    if (ctx_->runMode == RUN_NON_TRAVERSAL || ctx_->runMode == RUN_HELP)
        return;
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    Algo::init();
    readCache = std::make_unique<AlgoReadCache>(name_.c_str(), ctx_, param.read_flag_mask_words[0]);
    if (!param.trim_primer.empty()) {
        // Primer trimming is optional, but once asked for it must load: a failure ends the run
        // instead of calling on untrimmed reads.
        const std::string params = "amplicon_table=" + param.trim_primer;
        if (!readCache->add("TrimPrimerReadTransform", params.c_str()))
            throw RuntimeError(formatError("%s: failed to instantiate the \"TrimPrimerReadTransform\" read filter\n",
                                           name_.c_str()));
    }
    initLog10Caches(5);
    openKnownSites(*this);
    addHeaderLines();
    initAnnotators();
    openCallerOutput(*this, {}, ctx_->runMode == RUN_SHARDED_TRAVERSAL);
    // The writer exists only when a BAM output was named in the constructor.
    if (hapBamWriter) {
        hapBamWriter->open(bamOutput);
        // The parts are merged on the output thread; their compression,
        // most of that work, goes to the pool.
        if (ctx_->pool)
            hapBamWriter->compressOn(ctx_->pool);
    }
}


// Copies the settings in, then calls setup, which reads param, the area path and the sample names.
// Moving setup above those assignments would make it work on unset values. The BAM writer is made
// afterwards, when setup has already required reads and so a header to copy.
TNhaplotyperNovo::TNhaplotyperNovo(const AlgoContext& ctx, const std::string& name, const Param& p,
                                   const ExtParam& e, const KaltrinCallerInputs& in)
    : TNhaplotyperNovoBase(ctx, name)
{
    param = p;
    ext = e;
    normalSample = in.normal_sample;
    tumorSample = in.tumor_sample;
    dbsnpPath = in.dbsnp;
    areaInfoPath = in.area_info;
    bamOutput = in.bam_output;
    cosmicPaths = in.cosmic;
    ponPaths = in.pon;
    outputPath = in.pre_output;
    if (!in.model_id.empty()) {
        modelId_ = in.model_id;
        (void)applyModel(std::string());
    }
    if (!in.command_line.empty())
        addCommandLineHeader(in.command_line);
    setup();
    if (!bamOutput.empty()) {
        declareOutput(bamOutput);
        BamHeaderEdit edit(ctx.reads->getHeader());
        const std::string id = "mirovane-" + name_;
        edit.addProgram(id, in.program_line, id);
        hapBamWriter = std::make_unique<HapBamWriter>(ctx.reads->getHeader(), edit, WriterOptions());
    }
    setAnnotations(in.annotations);
    tmpPreOutput = in.tmp_pre_output;
    shownOutput = in.shown_output;
    // A given VCF switches the engine to calling at its alleles, where the somatic test no longer
    // rejects one. The contig check runs only when a reference is present, and its message shows
    // the path through redactSecrets.
    if (!in.given.empty()) {
        // As for dbSNP: a file of other contigs is refused, one that also
        // covers contigs the reference lacks is not.
        declareInput(in.given);
        std::string problem;
        if (ctx.reference && !checkVcfContigs(ctx.reference, in.given.c_str(), ContigRule::kShared, &problem))
            throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(in.given) +
                                  " are not compatible with the reference: " + problem);
        given = new VCFCache(in.given, GenomeIndex::Param{"vcf"});
    }
    // The environment has the last word on the synthetic mode. It must be settled here because
    // each engine takes its mode from ext when it is created.
    ext.syn_mode = synModeOverride(getenv("syndbgmode"), ext.syn_mode);
}

TNhaplotyperNovo::~TNhaplotyperNovo() = default;

// Returns the mode in text if it parses as a whole number from 0 to 4, otherwise current. So 3
// replaces the mode, while 5 or a null text leaves it alone.
int32_t TNhaplotyperNovo::synModeOverride(const char* text, int32_t current)
{
    int mode = 0;
    return text && parseWholeInt(text, 0, 4, mode) == 0 ? (int32_t)mode : current;
}

// Chooses where the records go before initCaller opens the output. With no output path but a name
// for a working file, they go to a temporary file; the writer is then told the name to show in
// messages, which can only be done once it exists.
void TNhaplotyperNovo::init()
{
    if (ctx_->runMode == RUN_NON_TRAVERSAL || ctx_->runMode == RUN_HELP)
        return;
    const bool working = outputPath.empty() && !tmpPreOutput.empty();
    if (working)
        outputPath = Algo::tempfile(ctx_->tempDir, tmpPreOutput, 7);
    initCaller();
    if (working && writer)
        writer->shown = shownOutput;
}

void TNhaplotyperNovo::addHeaderLines()
{
    TNhaplotyperNovoBase::addHeaderLines();
    if (ext.syn_mode > 2) {
        header.addInfo("NLODLOWMQ", "1", "Float", "\"Normal LOD score with low mapq reads\"");
        header.addInfo("NLODFLOWMQ", "1", "Float", "\"Normal LOD score at tumor frac with low mapq reads\"");
        header.addInfo("TLODLOWMQ", "1", "Float", "\"Tumor LOD score with low mapq reads\"");
        header.addInfo("PVLOWMQ", "1", "Float", "\"Fisher's exact test p-value for reads with lowmq\"");
        header.addInfo("PVLOWMQ2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads with lowmq\"");
    }
}

// Takes ownership of the result, which must be the Result type of this class, as the cast is
// unchecked. The base part is released to the base class, which merges it first, and the rest goes
// to mergeParts before the result is freed.
void TNhaplotyperNovo::merge(const Shard& shard, Algo::Result* result)
{
    assert(result);
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->base.release());
    mergeParts(shard, *r);
}

// Mirrors init: the modes that opened nothing have nothing to close. The base class finishes
// before the area file and the BAM writer are closed.
void TNhaplotyperNovo::done()
{
    if (ctx_->runMode == RUN_NON_TRAVERSAL || ctx_->runMode == RUN_HELP)
        return;
    VariantCallAlgo::done();
    closeCallerOutputs(name_, areaInfo_, hapBamWriter.get(), realignFallbacks);
}

Algo::Engine* TNhaplotyperNovo::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Keeps the mode in synMode_, which the calling code tests, so a later change to the caller's
// syn_mode does not reach this engine.
TNhaplotyperNovo::Engine::Engine(const AlgoContext& ctx, TNhaplotyperNovo& caller)
    : TNhaplotyperNovoBase::Engine(ctx, caller), ext(caller.ext)
{
    synMode_ = ext.syn_mode;
}

// ---- record helpers of the final merge

bool parseResultLine(ResultRecord& record, const std::string& line, const std::map<std::string, int32_t>& ranks)
{
    record.text = line;
    record.contig = -1;
    // The parser gets a writable copy without the newline, so record.text keeps the line exactly
    // as it will be written. ev is read while work is still alive.
    std::string work = line;
    if (!work.empty() && work.back() == '\n')
        work.pop_back();
    VcfEvent ev;
    // Columns from ID on: FILTER is the fifth.
    if (VcfLine::parse(ev, work.data()) != 0 || ev.count < 5)
        return false;
    auto rank = ranks.find(ev.text);
    if (rank == ranks.end())
        return false;
    record.contig = rank->second;
    record.start = ev.pos;
    record.end = ev.end;
    const std::string_view filter(ev.column(4), ev.columnLength(4));
    return filter == "." || filter == "PASS";
}

// Writes one line and notes its extent for the index. current carries the open contig from call to
// call and starts negative, which skips finishing a contig that never began. Records must come
// grouped by contig and with a valid contig index, as -1 would index the names out of range.
// Finishing the last contig is left to the calling code.
void writeRecordLine(const ResultRecord& record, VCFWriter& writer, int32_t& current,
                     const std::vector<std::string>& contigNames)
{
    if (record.contig != current) {
        if (current >= 0)
            (void)writer.finishContig();
        writer.startContig(contigNames[(size_t)record.contig].c_str());
        current = record.contig;
    }
    // The text is written as it stands, with its own newline if it has one. A short write throws,
    // so the index is not told of a record that failed to reach the file.
    if (writer.out->write(record.text.data(), record.text.size()) != (ssize_t)record.text.size())
        throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", writer.tag.c_str(),
                                       writer.shownPath().c_str(), writer.out->strerror()));
    writer.indexCache.add(record.start, record.end);
}

// Works out the padded reference span of a structural variant, using the outer ends of its
// confidence intervals. Start 1000 with END=5000, IMPRECISE, CIPOS=-50,60, CIEND=-30,40 and a
// padding of 100 gives 950 and 5040, then 850 to 5140.
void svRecordExtent(const ResultRecord& record, uint32_t padding, uint32_t& start, uint32_t& end)
{
    int64_t s = record.start, e = record.end;
    // The INFO column: the eighth, tab-separated.
    std::string_view info;
    // Walks the tabs up to the eighth column. A line that ends sooner leaves info empty, so no key
    // is found and the record's own start and end are used.
    size_t from = 0;
    for (int column = 0; column < 8 && from != std::string::npos; ++column) {
        const size_t tab = record.text.find_first_of("\t\n", from);
        if (column == 7)
            info = std::string_view(record.text).substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        from = tab == std::string::npos || record.text[tab] == '\n' ? std::string::npos : tab + 1;
    }
    // A value is the whole text up to the next ';' (CIPOS: up to its comma;
    // CIEND: after it); one that is not a whole number counts as absent.
    auto numberAfter = [&info](const char* key, bool afterComma, int64_t& out) {
        size_t at = 0;
        // A key counts only at the start of the column or right after a semicolon; without that
        // test END= would also match inside CIEND=.
        while ((at = info.find(key, at)) != std::string_view::npos) {
            if (at == 0 || info[at - 1] == ';')
                break;
            ++at;
        }
        if (at == std::string_view::npos)
            return false;
        std::string_view value = info.substr(at + strlen(key));
        value = value.substr(0, value.find(';'));
        const size_t comma = value.find(',');
        // An interval with no comma has no upper end, so it counts as absent and the end stays
        // unshifted.
        if (afterComma) {
            if (comma == std::string_view::npos)
                return false;
            value = value.substr(comma + 1);
        } else {
            value = value.substr(0, comma);
        }
        // out is written only on success, so a failed lookup leaves the previous value in v; the
        // callers use v only after a true answer.
        int number = 0;
        if (parseWholeInt(std::string(value).c_str(), INT_MIN, INT_MAX, number) != 0)
            return false;
        out = number;
        return true;
    };
    int64_t v = 0;
    if (numberAfter("END=", false, v))
        e = v;
    // The intervals are applied only when the INFO text contains this word. The shifts are done in
    // 64 bits and held at 0 from below.
    if (info.find("IMPRECISE") != std::string_view::npos) {
        if (numberAfter("CIPOS=", false, v))
            s = std::max<int64_t>(s + v, 0);
        if (numberAfter("CIEND=", true, v))
            e = std::max<int64_t>(e + v, 0);
    }
    // A start no greater than the padding becomes 0: with 80 and a padding of 100 the span begins
    // at 0 instead of wrapping round.
    s = s > (int64_t)padding ? s - padding : 0;
    e = std::max<int64_t>(e, 0) + padding;
    start = (uint32_t)s;
    // The padded end is capped at the largest 32-bit value, since the cast alone would wrap to a
    // small number.
    end = (uint32_t)std::min<int64_t>(e, 0xffffffffll);
}
