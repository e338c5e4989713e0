// The Haplotyper stage: its option table, the checks of its construction, what
// it prepares for the engines (PairHMM, quality table, assembler settings) and
// the per-shard merge of VCF parts, realigned-read parts and histograms.
#include "algo/vcall/Haplotyper.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/ReadWriterAlgo.h"
#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HaplotyperOptionRows.h"
#include "base/Exception.h"
#include "base/Assert.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/Interval.h"

namespace {

// The table in help order around the shared blocks.
const OptionSpec* optionRows()
{
    namespace rows = HaplotyperOptionRows;
    using rows::kAnyInt, rows::kInt;
    static const OptionSpec kHead[] = {
        {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
        rows::kDbsnp,
    };
    static const OptionSpec kPhasing[] = {
        {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)", kInt, 0,
         1},
    };
    static const OptionSpec kTail[] = {
        {"expect_dcov_MK", 1, 0, nullptr, kInt, 0, kAnyInt},
        {"output_assemble_metric", 0, 0, nullptr},
        {"read_flag_mask", 1, 0, nullptr},
        {"coalign_hap", 1, 0, nullptr, kInt, 0, 1},
    };
    // Built once, on the first call, and static so that the returned pointer stays valid.
    // fillOptionTable walks it until a row with a null name, so the spliced table has to end with
    // one.
    static const std::vector<OptionSpec> table =
        spliceOptionRows({kHead, rows::kConfidence, rows::kGenotyping, kPhasing, rows::kModel, rows::kSamples,
                          {&rows::kTrimSoftClip, 1}, rows::kAssembly, kTail});
    return table.data();
}

const NamedValue kEmitModes[] = {{"variant", VariantCallAlgo::EMIT_VARIANT},
                                 {"confident", VariantCallAlgo::EMIT_CONFIDENT},
                                 {"all", VariantCallAlgo::EMIT_ALL},
                                 {"gvcf", VariantCallAlgo::EMIT_GVCF}};
// The number is stored in param.pcr_indel_model and handed as it is to the PairHMM constructor, so
// renumbering here changes the model that is used.
const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

void printBins(FILE* out, const std::vector<int64_t>& bins)
{
    for (int64_t v : bins)
        fprintf(out, "%ld\t", (long)v);
}

long total(const std::vector<int64_t>& bins)
{
    long sum = 0;
    for (int64_t v : bins)
        sum += (long)v;
    return sum;
}

} // namespace

// Adds bin by bin over the length both sides share. With 3 bins here and 5 in other, the last 2
// are dropped; a histogram still empty here stays empty, so the bins must be sized before the
// first merge.
void AssemblyHistograms::add(const AssemblyHistograms& other)
{
    auto addBins = [](std::vector<int64_t>& to, const std::vector<int64_t>& from) {
        for (size_t i = 0; i < to.size() && i < from.size(); ++i)
            to[i] += from[i];
    };
    addBins(orgHcnt, other.orgHcnt);
    addBins(unmatchedReadRatio, other.unmatchedReadRatio);
    addBins(hcnt, other.hcnt);
    addBins(poorReadRatio, other.poorReadRatio);
}

// Bins are followed by a tab each, then the sum on its own line: bins 2, 0 and 5 give "2", "0",
// "5" and tot_cnt=7.
void AssemblyHistograms::print(FILE* out) const
{
    fputs("hist_org_hcnt : \n", out);
    printBins(out, orgHcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", total(orgHcnt));
    printBins(out, unmatchedReadRatio);
    fprintf(out, "\ntot_cnt=%ld\n", total(unmatchedReadRatio));
    fputs("hist_hcnt : \n", out);
    printBins(out, hcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_poor_read_ratio : \n", total(hcnt));
    printBins(out, poorReadRatio);
    fprintf(out, "\ntot_cnt=%ld\n", total(poorReadRatio));
}

// The mutex is created on the first call, which the language makes thread-safe, and every caller
// gets the same one.
std::mutex& haplotyperDebugMutex()
{
    static std::mutex m;
    return m;
}

// Reads no options and prepares nothing. prepareEngines dereferences pairHmm, so that has to be
// created before it is called on an object built this way.
Haplotyper::Haplotyper(const AlgoContext& ctx, const std::string& name) : VariantCallAlgo(ctx, name) {}

Haplotyper::Haplotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    ParsedOptions parsed;
    // Help needs the option rows but no input: the table is declared, not parsed, and the object
    // is left without PairHMM or quality table.
    if (ctx.runMode == RUN_HELP) {
        OptionTable table;
        declareOptions(table, parsed);
        callerHelpRun(table);
        return;
    }
    OptionTable table;
    parseOptions(argc, argv, table, parsed);

    // A merge run stops after its output arguments and option files: it needs neither reference
    // nor reads, and no engine is prepared.
    const bool merging = takeOutputArguments(argc, argv, parsed.merge);
    declareOptionFiles(table);
    if (merging)
        return;
    requireRunInputs(kNeedsReference | kNeedsReads);
    if (!parsed.givenPath.empty()) {
        // Tested after all options are read, so the order of given and emit_mode on the command
        // line does not matter.
        if (emitMode == EMIT_GVCF)
            throw InvalidArgument(name_ + ": cannot specify a given vcf in gvcf emit mode");
        openGiven(parsed.givenPath);
    }
    if (!parsed.samples.empty())
        selectSamples(parsed.samples);
    chooseAnnotations(parsed.annotations);
    // Must come after parsing, which sets the PCR model, and before prepareEngines, which applies
    // phmm_param to this object.
    pairHmm = std::make_unique<PairHMM>(param.pcr_indel_model);
    // The fraction is half of one allele copy's share: 0.25 for ploidy 2, 0.125 for ploidy 4.
    prepareEngines(programLine, 0.5 / param.ploidy);
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::prepareEngines(const std::string& programLine, double alleleFraction)
{
    maxPloidy = param.ploidy;
    applyPhmmParam(*pairHmm, name_, param.phmm_param);
    // 0 asks for the automatic maximum. It is filled in here because it depends on the final
    // ploidy.
    if (param.max_alt_alleles == 0)
        param.max_alt_alleles = automaticMaxAltAlleles(param.ploidy);
    qualTable = std::make_unique<PositionQualTable>(param.ploidy);
    // kmer_sizes must not be empty, as the result of min_element is dereferenced. With sizes 10
    // and 25, pruning is set up for 10.
    const int32_t minK = *std::min_element(param.kmer_sizes.begin(), param.kmer_sizes.end());
    MultiKmerAssembler::PruneParam::setup(minK, param.prune_factor, param.prune_param, param.mk_avg_bq,
                                          alleleFraction, param.kmer_missing_rate, 80.0);
    if (!bamOutput.empty())
        openRealignedOutput(programLine);
    // Debug loci come from the environment variable dbgloc; when it is unset, debugLoci is left as
    // it was.
    if (const char* text = getenv("dbgloc"))
        debugLoci = DebugLoci::parse(text);
}

// True when the emplace inserted a new entry, false when one was already there. The lock makes the
// look-up and the insertion one step, so two threads asking with the same arguments cannot both
// get true.
bool Haplotyper::firstGivenCap(const std::string& contig, uint32_t pos)
{
    std::lock_guard<std::mutex> lock(givenCapMutex_);
    return givenCapped_.emplace(contig, pos).second;
}

bool Haplotyper::parsePcrIndelModel(const char* text, int32_t& model)
{
    return lookupNamedValue(kPcrModels, text, model);
}

// Adapts a plain int32_t setter to a numeric effect. The setter is captured by copy, so a
// temporary lambda may be passed. The cast relies on the row's range to keep the value within 32
// bits.
Haplotyper::RowEffect::Number Haplotyper::intEffect(const std::function<void(int32_t)>& set)
{
    return [set](const RowNumber& n, const char*) { set((int32_t)n.whole); };
}

void Haplotyper::fillOptionTable(OptionTable& table, const OptionSpec* specs, const OptionEffects& own,
                                 const OptionEffects& shared) const
{
    for (const OptionSpec* spec = specs; spec->name; ++spec) {
        // A caller's own effect wins over the shared one of the same name; this is how
        // max_alt_alleles and min_base_qual get their special handling.
        auto it = own.find(spec->name);
        if (it == own.end())
            it = shared.find(spec->name);
        // A row without an effect in either map stops the process. The reverse is not checked: an
        // effect without a row is simply never reached.
        ALWAYS_ASSERT(it != shared.end());
        const RowEffect& effect = it->second;
        // Integer and real rows must have a number effect and other rows must not, so a mismatch
        // between table and effects shows up as soon as the options are declared.
        ALWAYS_ASSERT(!effect.number == (spec->kind != OptionArg::kInteger && spec->kind != OptionArg::kReal));
        if (!effect.number) {
            table.add(*spec, effect.text);
            continue;
        }
        // A real that underflows to 0 is refused, a subnormal taken.
        table.add(*spec, [stage = name_, row = *spec, number = effect.number](const char* value) {
            // Stage name, row and setter are held by copy: the effect maps are locals of
            // declareOptions and are gone by the time parsing calls this.
            number(readRowNumber(stage, row, value, Underflow::kNonZero), value);
        });
    }
}

// The effects keep references to parsed and to this object's param, so both must outlive any table
// filled from them.
Haplotyper::OptionEffects Haplotyper::sharedOptionEffects(ParsedOptions& parsed)
{
    Param& p = param;
    OptionEffects effects = {
        {"annotation", commaListOption(parsed.annotations)},
        {"sample", commaListOption(parsed.samples)},
        {"dbsnp", [this](const char* value) { dbsnpPath = value; }},
        {"call_conf", storeNumber(callConf)},
        {"emit_conf", storeNumber(emitConf)},
        {"emit_mode",
         [this](const char* value) {
             if (!lookupNamedValue(kEmitModes, value, emitMode))
                 throw InvalidArgument(name_ + ": unknown emit mode " + value);
         }},
        {"genotype_model", genotypeModelOption()},
        {"given", [&parsed](const char* value) { parsed.givenPath = value; }},
        {"gq_bands",
         [this](const char* value) {
             // Cleared first, so bands from an earlier use of the option or from the defaults do
             // not remain.
             gqBands.clear();
             if (!parseGQBands(gqBands, value))
                 throw InvalidArgument(name_ + ": invalid GQ bands " + value);
         }},
        {"indel_heterozygosity", storeNumber(priors.indelHeterozygosity)},
        {"snp_heterozygosity", storeNumber(priors.snpHeterozygosity)},
        {"kmer_sizes",
         [this, &p](const char* value) { applyKmerSizes(name_, value, p.kmer_sizes); }},
        {"kmer_missing_rate", storeNumber(p.kmer_missing_rate)},
        {"merge", [&parsed](const char*) { parsed.merge = true; }},
        {"max_alt_alleles", storeNumber(p.max_alt_alleles)},
        {"min_map_qual", storeNumber(p.min_map_qual)},
        {"phasing", storeNumber(p.phasing)},
        {"phmm_chunk_size", storeNumber(p.phmm_chunk_size)},
        {"phmm_param",
         [&p](const char* value) {
             // Repeated uses add up instead of replacing: "a=1" then "b=2" becomes "a=1,b=2",
             // which prepareEngines applies in one go.
             if (!p.phmm_param.empty())
                 p.phmm_param += ",";
             p.phmm_param += value;
         }},
        {"ploidy", storeNumber(p.ploidy)},
        {"prune_factor", storeNumber(p.prune_factor)},
        {"refconf_margin", storeNumber(p.refconf_margin)},
        {"trim_soft_clip", [&p](const char*) { p.clip_flags |= 1; }},
        {"assemble_mode", storeNumber(p.assemble_mode)},
        {"assemble_qlen", storeNumber(p.assemble_qlen)},
        {"resample_depth", storeNumber(p.resample_depth)},
        {"resample_read_len", storeNumber(p.resample_read_len)},
        {"bam_output", [this](const char* value) { bamOutput = value; }},
        {"max_region_size", storeNumber(p.max_region_size)},
        {"region_extension", storeNumber(p.region_extension)},
        {"output_assemble_metric", [&p](const char*) { p.output_assemble_metric = true; }},
        {"read_flag_mask",
         [&p](const char* value) {
             p.read_flag_mask = parseReadFlagMask(p.read_flag_mask, value, p.read_flag_mask_fixed);
         }},
        {"coalign_hap", intEffect([&p](int32_t v) { p.coalign_hap = v != 0; })},
    };
    for (const char* opt : kFeatureGraphOptions) {
        const std::string name = opt;
        // The number has already been read by the row, so the two callbacks just return it, one as
        // a whole number and one as a real. The name is copied because the loop's string does not
        // live until parsing.
        effects[name] = RowEffect::Number([name, &p](const RowNumber& n, const char*) {
            // The row's range is the setting's.
            applyFeatureGraphOption(
                name, p.fg, [&n](int32_t, int32_t) { return (int32_t)n.whole; }, [&n] { return n.real; });
        });
    }
    return effects;
}

void Haplotyper::parseOptions(int argc, char** argv, OptionTable& table, ParsedOptions& parsed)
{
    declareOptions(table, parsed);
    parseOptionRows(table, argc, argv, {.quiet = false});
    // Checked once all options are read, because the limit depends on the ploidy, which may follow
    // max_alt_alleles on the command line.
    if (param.max_alt_alleles > automaticMaxAltAlleles(param.ploidy))
        throw InvalidArgument(name_ + ": invalid max_alt_alleles " + maxAltText_);
}

void Haplotyper::declareOptions(OptionTable& table, ParsedOptions& parsed)
{
    Param& p = param;
    OptionEffects shared = sharedOptionEffects(parsed);
    // Copied out of the shared map so that the caller's own entry can record the text and then
    // still store the number through it.
    const RowEffect::Number maxAlt = shared.at("max_alt_alleles").number;
    const OptionEffects own = {
        {"min_base_qual", intEffect([&p](int32_t v) { p.min_base_qual = p.assembly_min_base_qual = v; })},
        {"pcr_indel_model",
         [this, &p](const char* value) {
             if (!parsePcrIndelModel(value, p.pcr_indel_model))
                 throw InvalidArgument(name_ + ": invalid PCR indel model " + value);
         }},
        {"expect_dcov_MK", storeNumber(p.expect_dcov_MK)},
        // The refusal above the ALT maximum quotes the text as given.
        {"max_alt_alleles",
         RowEffect::Number([this, maxAlt](const RowNumber& n, const char* value) {
             maxAltText_ = value;
             maxAlt(n, value);
         })},
    };
    fillOptionTable(table, optionRows(), own, shared);
}

void Haplotyper::chooseAnnotations(const std::vector<std::string>& annotations)
{
    // Removed before the user's list is applied, so that the list has the last word on MQ0.
    removeInfoAnnotation("MQ0");
    if (!annotations.empty())
        setAnnotations(annotations);
    const bool diploid = param.ploidy == 2;
    if (emitMode == EMIT_GVCF) {
        // Runs after the user's list, so in gvcf mode these removals override it.
        dropGvcfConfidences();
        // A negative phasing, which the option's range of 0 to 1 cannot give, counts as on for
        // diploid samples and is quietly turned off for other ploidies. An explicit 1 with another
        // ploidy is refused below.
        if (param.phasing != 0 && diploid) {
            addFormatAnnotation("PID");
            addFormatAnnotation("PGT");
            return;
        }
        if (param.phasing >= 1)
            throw InvalidArgument(name_ + ": phasing is only support for diploid samples");
    }
    // Reached outside gvcf mode, or in it without phasing. A phasing option given in another mode
    // is thus ignored without an error, and PID and PGT go even if the user's list named them.
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
}

void Haplotyper::dropGvcfConfidences()
{
    // Overrides any call_conf and emit_conf from the command line, which have been stored by now.
    callConf = emitConf = 0;
    for (const char* key : {"AC", "AF", "AN", "QD"})
        removeInfoAnnotation(key);
}

void Haplotyper::openRealignedOutput(const std::string& programLine)
{
    BamHeaderEdit edit(ctx_->reads->getHeader());
    // The writer builds its header from the edit in its constructor, so the program record has to
    // be added first.
    edit.addProgram("mirovane-" + name_, programLine, "");
    hapBamWriter = std::make_unique<HapBamWriter>(ctx_->reads->getHeader(), edit, WriterOptions());
}

void Haplotyper::init()
{
    VariantCallAlgo::init();
    // Construction only prepared the writer; the file at bamOutput is opened here.
    if (hapBamWriter)
        hapBamWriter->open(bamOutput);
}

void Haplotyper::done()
{
    VariantCallAlgo::done();
    // Writes the records still held back by the last merge, so no merge may follow.
    if (hapBamWriter)
        hapBamWriter->close();
    if (realignFallbacks > 0)
        fprintf(stderr, "%s: %lld used reads kept their own alignment (realignment did not fit)\n", name_.c_str(),
                (long long)realignFallbacks);
    if (param.output_assemble_metric) {
        histograms.print(stdout);
        fflush(stdout);
    }
}

void Haplotyper::merge(const Shard& shard, Algo::Result* result)
{
    if (!result)
        return;
    // Takes ownership, so the result is freed on every way out, also when a merge throws. The
    // object must be this class's Result, as the cast does not check.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (hapBamWriter && !r->bamPart.empty()) {
        // Records near the shard's end wait, since the next shard's extended regions may still
        // yield earlier ones. An end of 1000000 with an extension of 100 gives 999900. In 64 bits
        // an end of 50 gives -50 without wrapping, and 0 is passed.
        const int64_t limit = (int64_t)shard.end - param.region_extension;
        hapBamWriter->merge(r->bamPart, limit < 0 ? 0 : (int32_t)limit);
    }
    if (param.output_assemble_metric)
        histograms.add(r->histograms);
    realignFallbacks += r->realignFallbacks;
    // The VCF part leaves the result by release, so ownership passes to the base class and r does
    // not free it a second time.
    VariantCallAlgo::merge(shard, r->vcf.release());
}

// Nothing else here refers to this object: what counts is its construction under the stage's name.
static TemplateAlgoBuilder<Haplotyper> haplotyperBuilder("Haplotyper", "Haplotyper");
