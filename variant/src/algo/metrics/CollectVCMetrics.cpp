/*
 * Compares the variants of a call set with a file of known sites and writes a summary table and a
 * per-sample table. The stage checks the options, opens both outputs and readers, and gives each
 * engine its own copies of the readers. An engine walks its shard in windows, decides for each
 * call whether a known SNP or indel matches it, and classifies and counts the record. The shard's
 * counts go back through merge, which adds them up; ratios are worked out once, in the stage's
 * done, after all merging.
 */
#include "algo/metrics/CollectVCMetrics.h"

#include "algo/MetricsArguments.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLine.h"

#include <climits>
#include <cstring>

namespace {

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] --vcf/-v input.vcf \\\n"
                      "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n";

// Both tables share these names, so their order must match the cells built in summaryRow.
const char kColumns[] = "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\t"
                        "TOTAL_INDELS\tNOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\t"
                        "DBSNP_INS_DEL_RATIO\tNOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\t"
                        "NUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\tNUM_IN_DB_SNP_COMPLEX_INDELS\t"
                        "SNP_REFERENCE_BIAS\tNUM_SINGLETONS";


// Yields at least one piece, even an empty one for empty text, so callers may read element 0 after
// a split. "G,T" gives "G" and "T"; the terminator closes the last piece just as a comma would.
void splitAlts(const char* alt, std::vector<std::string>& out)
{
    out.clear();
    const char* start = alt;
    for (const char* p = alt;; ++p) {
        if (*p == ',' || *p == '\0') {
            out.emplace_back(start, (size_t)(p - start));
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
}

// A<->G and C<->T are transitions. Callers count every other SNP as a transversion, so the two
// kinds add up to the SNPs counted.
bool isTransition(const char* ref, const std::string& alt)
{
    if (std::strlen(ref) != 1 || alt.size() != 1)
        return false;
    const char r = ref[0], a = alt[0];
    return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

std::string intText(int64_t v) { return formatText("%lld", (long long)v); }
std::string realText(double v) { return formatText("%g", v); }

}  // namespace

// ---- counters

void CollectVCMetrics::Counts::add(const Counts& o)
{
    TOTAL_SNPS += o.TOTAL_SNPS;
    NUM_IN_DB_SNP += o.NUM_IN_DB_SNP;
    FILTERED_SNPS += o.FILTERED_SNPS;
    TOTAL_INDELS += o.TOTAL_INDELS;
    FILTERED_INDELS += o.FILTERED_INDELS;
    NUM_IN_DB_SNP_INDELS += o.NUM_IN_DB_SNP_INDELS;
    TOTAL_MULTIALLELIC_SNPS += o.TOTAL_MULTIALLELIC_SNPS;
    NUM_IN_DB_SNP_MULTIALLELIC += o.NUM_IN_DB_SNP_MULTIALLELIC;
    TOTAL_COMPLEX_INDELS += o.TOTAL_COMPLEX_INDELS;
    NUM_IN_DB_SNP_COMPLEX_INDELS += o.NUM_IN_DB_SNP_COMPLEX_INDELS;
    NUM_SINGLETONS += o.NUM_SINGLETONS;
    refDepthSum += o.refDepthSum;
    altDepthSum += o.altDepthSum;
    novelDeletions += o.novelDeletions;
    novelInsertions += o.novelInsertions;
    novelTransitions += o.novelTransitions;
    novelTransversions += o.novelTransversions;
    knownDeletions += o.knownDeletions;
    knownInsertions += o.knownInsertions;
    knownTransitions += o.knownTransitions;
    knownTransversions += o.knownTransversions;
}

// Runs after the last add, since ratios of shards can't be summed. The PCT fields are fractions
// from 0 to 1: 3 known among 4 SNPs gives 0.75. Reference bias is the reference share of the
// summed depths, so depths 12 and 8 give 0.6.
void CollectVCMetrics::Counts::finalize()
{
    NOVEL_SNPS = TOTAL_SNPS - NUM_IN_DB_SNP;
    if (TOTAL_SNPS > 0)
        PCT_DBSNP = (float)NUM_IN_DB_SNP / (float)TOTAL_SNPS;
    if (knownTransversions > 0)
        DBSNP_TITV = (double)knownTransitions / (double)knownTransversions;
    if (novelTransversions > 0)
        NOVEL_TITV = (double)novelTransitions / (double)novelTransversions;
    NOVEL_INDELS = TOTAL_INDELS - NUM_IN_DB_SNP_INDELS;
    if (TOTAL_INDELS > 0)
        PCT_DBSNP_INDELS = (float)((double)NUM_IN_DB_SNP_INDELS / (double)TOTAL_INDELS);
    if (knownDeletions > 0)
        DBSNP_INS_DEL_RATIO = (double)knownInsertions / (double)knownDeletions;
    if (novelDeletions > 0)
        NOVEL_INS_DEL_RATIO = (double)novelInsertions / (double)novelDeletions;
    if (refDepthSum + altDepthSum > 0)
        SNP_REFERENCE_BIAS = (double)refDepthSum / (double)(refDepthSum + altDepthSum);
}

// Not virtual: it hides Counts::add, so the call must be made through a SampleCounts for the
// genotype counts to be included.
void CollectVCMetrics::SampleCounts::add(const SampleCounts& o)
{
    Counts::add(o);
    hetCount += o.hetCount;
    homVarCount += o.homVarCount;
}

void CollectVCMetrics::SampleCounts::finalize()
{
    Counts::finalize();
    if (homVarCount > 0)
        HET_HOMVAR_RATIO = (double)hetCount / (double)homVarCount;
}

// ---- tables

std::string CollectVCMetrics::summaryTitle() { return kColumns; }

std::string CollectVCMetrics::detailTitle() { return std::string("SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t") + kColumns; }

std::string CollectVCMetrics::summaryRow(const Counts& c)
{
    const std::string cells[] = {
        intText(c.TOTAL_SNPS),           intText(c.NUM_IN_DB_SNP),        intText(c.NOVEL_SNPS),
        intText(c.FILTERED_SNPS),        realText(c.PCT_DBSNP),           realText(c.DBSNP_TITV),
        realText(c.NOVEL_TITV),          intText(c.TOTAL_INDELS),         intText(c.NOVEL_INDELS),
        intText(c.FILTERED_INDELS),      realText(c.PCT_DBSNP_INDELS),    intText(c.NUM_IN_DB_SNP_INDELS),
        realText(c.DBSNP_INS_DEL_RATIO), realText(c.NOVEL_INS_DEL_RATIO), realText(c.TOTAL_MULTIALLELIC_SNPS),
        realText(c.NUM_IN_DB_SNP_MULTIALLELIC), realText(c.TOTAL_COMPLEX_INDELS),
        realText(c.NUM_IN_DB_SNP_COMPLEX_INDELS), realText(c.SNP_REFERENCE_BIAS), intText(c.NUM_SINGLETONS),
    };
    std::string row;
    for (const std::string& cell : cells) {
        // An empty row marks the first cell, which works because a formatted number is never
        // empty.
        if (!row.empty())
            row += '\t';
        row += cell;
    }
    return row;
}

std::string CollectVCMetrics::detailRow(const SampleCounts& c, const std::string& sample)
{
    return sample + "\t" + realText(c.HET_HOMVAR_RATIO) + "\t" + summaryRow(c);
}

// Reads an integer, a separator and a second integer, then compares the two. "0|0" is HOM_REF,
// "1/1" is HOM_VAR, and both "0/1" and "1/2" are HET because the alleles differ. A haploid "1"
// ends before a separator and is NO_CALL.
CollectVCMetrics::GenotypeClass CollectVCMetrics::genotypeClass(const char* v, int len)
{
    if (len >= 3 && v[0] == '.' && v[2] == '.' && (v[1] == '/' || v[1] == '|'))
        return NO_CALL;
    const char* p = v;
    const char* end = v + len;
    int32_t a = 0, b = 0;
    if (!readBoundedInt(p, end, a) || p >= end)
        return NO_CALL;
    const char sep = *p++;
    if (!readBoundedInt(p, end, b) || (sep != '/' && sep != '|'))
        return NO_CALL;
    if (a == b)
        return a == 0 ? HOM_REF : HOM_VAR;
    return HET;
}

void CollectVCMetrics::appendIntegers(const char* v, int len, const char* seps, std::vector<int32_t>& out)
{
    const char* start = v;
    for (int i = 0; i <= len; ++i) {
        // The loop runs one step past the last character so that the final piece is stored too.
        // The '\0' test is needed because strchr also finds the terminator of seps. With ",",
        // "10,5" appends 10 and 5, and empty text appends a single 0.
        if (i == len || (v[i] != '\0' && std::strchr(seps, v[i]))) {
            int32_t value = 0;
            const char* p = start;
            out.push_back(readBoundedInt(p, v + i, value) ? value : 0);
            start = v + i + 1;
        }
    }
}

// Ors one bit per alternate that is looked at, so callers comparing with a single bit accept only
// records of one pure type. Ref "A" with "G" and "AT" gives SNP | INDEL = 3, which is neither; if
// only "G" is called, the mask is 1. It is 0 when no alternate is left to look at.
int32_t CollectVCMetrics::alleleTypeMask(const char* ref, const std::vector<std::string>& alts,
                                         const std::vector<bool>* called)
{
    const size_t refLen = std::strlen(ref);
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive to the end of the function.
    const std::string& first = alts.empty() ? std::string() : alts[0];
    const bool breakend = first.find('[') != std::string::npos && first.find(']') != std::string::npos;
    int32_t mask = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (called && !(*called)[i])
            continue;
        const std::string& a = alts[i];
        // A lone dot, or an alternate equal to the reference, is no variant and sets no bit.
        if (a.size() == 1 && a[0] == '.')
            continue;
        if (a.size() == refLen && a == ref)
            continue;
        // Symbolic forms are tested before lengths, as text such as "<DEL>" would otherwise pass
        // for an insertion.
        if (a.size() >= 3 && ((a.front() == '<' && a.back() == '>') || (a.front() == '.' && a.back() == '.')))
            mask |= SYMBOLIC;
        else if (breakend)
            mask |= SYMBOLIC;
        else if (a.size() == refLen)
            mask |= refLen == 1 ? SNP : MNP;
        else
            mask |= INDEL;
    }
    // Equal lengths mean a substitution, SNP for one base and MNP for more; unequal lengths mean
    // INDEL.
    return mask;
}

// ---- stage

CollectVCMetrics::CollectVCMetrics(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const std::string algo = name_;
    // Runs while options are parsed, so a VCF whose contigs don't fit the reference is refused
    // before any output is opened.
    auto checked = [&](const char* value) {
        std::string path = value ? value : "";
        std::string problem;
        if (!checkVcfContigs(ctx.reference, path.c_str(), false, &problem))
            throw InvalidArgument(algo + ": Contigs in vcf " + redactSecrets(path) +
                                  " are not compatible with reference: " + problem);
        return path;
    };
    MetricsStageForm form{kUsage, false};
    MetricsArguments args = parseMetricsArguments(ctx, argc, argv, form, [&](OptionTable& options) {
        options.add({"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile},
                    [&](const char* value) { param_.dbsnp = checked(value); })
            .add({"vcf", 1, 'v', "Input VCF file for analysis", OptionArg::kInputFile},
                 [&](const char* value) { param_.vcf = checked(value); });
    });
    // Help returns before outputs and readers are opened; calls_ and known_ stay null, and the
    // engine tests for that.
    if (args.help) {
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    requireRunInputs(kNeedsReference);
    declareOptionFiles(*args.table);
    param_.output = args.outputPath;
    declareOutput(param_.output + ".variant_calling_summary_metrics");
    declareOutput(param_.output + ".variant_calling_detail_metrics");
    try {
        summaryFile_.open(param_.output + ".variant_calling_summary_metrics");
        detailFile_.open(param_.output + ".variant_calling_detail_metrics");
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(algo + ": " + e.what());
    }
    summaryFile_.write(args.headerLine + "\n");
    detailFile_.write(args.headerLine + "\n");
    if (param_.dbsnp.empty())
        throw InvalidArgument(algo + ": no reference dbSNP file");
    if (param_.vcf.empty())
        throw InvalidArgument(algo + ": no vcf file for analysis");
    calls_ = std::make_unique<VCFCache>(param_.vcf, GenomeIndex::Param{});
    known_ = std::make_unique<VCFCache>(param_.dbsnp, GenomeIndex::Param{});
    VCFHeader header;
    calls_->readHeader(header);
    // The header's sample order fixes the index used for samples_, in the engines as well as here,
    // and the order of the detail rows.
    sampleNames_ = header.samples;
}

CollectVCMetrics::~CollectVCMetrics() = default;

void CollectVCMetrics::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    samples_.assign(sampleNames_.size(), SampleCounts());
}

void CollectVCMetrics::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Takes ownership of the result made by Engine::done, so it is freed here. The cast holds
    // because this stage's engines create that type.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    summary_.add(r->counts);
    for (size_t i = 0; i < samples_.size() && i < r->samples.size(); ++i)
        samples_[i].add(r->samples[i]);
}

void CollectVCMetrics::done()
{
    try {
        summary_.finalize();
        for (SampleCounts& s : samples_)
            s.finalize();
        summaryFile_.write(summaryTitle() + "\n" + summaryRow(summary_) + "\n\n");
        std::string detail = detailTitle() + "\n";
        for (size_t i = 0; i < samples_.size(); ++i)
            detail += detailRow(samples_[i], sampleNames_[i]) + "\n";
        detailFile_.write(detail + "\n");
        // Both files are closed before either is committed, so an exception from either close
        // still finds two uncommitted files to abandon.
        summaryFile_.close(name_);
        detailFile_.close(name_);
        summaryFile_.commit(name_);
        detailFile_.commit(name_);
    } catch (...) {
        // The driver exits without destroying stages: neither table may stay.
        summaryFile_.abandon();
        detailFile_.abandon();
        throw;
    }
    calls_.reset();
    known_.reset();
}

Algo::Engine* CollectVCMetrics::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// ---- engine

CollectVCMetrics::Engine::Engine(const AlgoContext& ctx, CollectVCMetrics& stage)
    : Algo::Engine(ctx, stage), stage_(stage), param_(&stage.param_), timer_(getTimer("handleRead"))
{
    // In help mode the stage opened no reader.
    if (stage.calls_)
        calls_ = std::make_unique<VCFCache>(*stage.calls_);
    if (stage.known_)
        known_ = std::make_unique<VCFCache>(*stage.known_);
}

CollectVCMetrics::Engine::~Engine() = default;

void CollectVCMetrics::Engine::init()
{
    if (!calls_)
        return;
    Algo::Engine::init();
    calls_->seekContig(ctx_->shard.contig);
    known_->seekContig(ctx_->shard.contig);
    // Counters start afresh with each init, so a result covers one shard and merging doesn't count
    // earlier ones again.
    counts_ = Counts();
    samples_.assign(stage_.sampleNames().size(), SampleCounts());
}

void CollectVCMetrics::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    if (!calls_)
        return;
    // Each record counts in the window where it starts (or the interval's first).
    const Locus lower = stepReadStart(ctx_->shard, begin);
    callEvents_.clear();
    knownEvents_.clear();
    calls_->setWindow(begin, end);
    calls_->getEvents(begin, end, callEvents_);
    known_->setWindow(begin, end);
    known_->getEvents(begin, end, knownEvents_);
    // -1 marks a known record whose type isn't worked out yet. The mask is computed on first need
    // and reused by later calls in the window.
    knownMasks_.assign(knownEvents_.size(), -1);

    for (const VcfEvent* c : callEvents_) {
        // Records that start before the lower bound are left to an earlier window; otherwise one
        // that spans a boundary could count twice.
        if (c->pos < lower)
            continue;
        bool knownSnp = false, knownIndel = false;
        for (size_t k = 0; k < knownEvents_.size(); ++k) {
            const VcfEvent* e = knownEvents_[k];
            // Stopping here relies on the known events being in position order.
            if (e->pos > c->pos)
                break;
            // A known record that starts earlier matters only if it reaches past the call's start.
            // One with pos 100 and end 103 is kept for a call at 102 and skipped for a call at
            // 103.
            if (e->pos < c->pos && e->end <= c->pos)
                continue;
            if (knownMasks_[k] < 0) {
                splitAlts(e->column(2), alts_);
                knownMasks_[k] = alleleTypeMask(e->column(1), alts_, nullptr);
            }
            // A known indel matches by overlap, but a known SNP must start at the same position.
            // Alleles are not compared in either case, and known records of mixed type match
            // nothing.
            if (knownMasks_[k] == INDEL)
                knownIndel = true;
            else if (knownMasks_[k] == SNP && e->pos == c->pos)
                knownSnp = true;
        }
        TimerScope scope(timer_);
        countRecord(*c, knownSnp, knownIndel);
    }
}

Algo::Result* CollectVCMetrics::Engine::done()
{
    // Handed over as a raw pointer; merge takes ownership.
    auto* r = new Result;
    r->counts = counts_;
    r->samples = samples_;
    return r;
}

// Splits the alternates into alts, fills called_, classes_ and depths_ from the sample columns,
// and returns the type mask of the alternates that some sample carries. Alternates listed but not
// called don't affect the mask. countRecord uses an index into classes_ as the sample index, so it
// relies on one GT per sample, in sample order.
int32_t CollectVCMetrics::Engine::parseGenotypes(const VcfEvent& event, std::vector<std::string>& alts)
{
    splitAlts(event.column(2), alts);
    called_.assign(alts.size(), false);
    classes_.clear();
    const size_t nSamples = stage_.sampleNames().size();
    depths_.resize(nSamples);
    for (size_t s = 0; s < nSamples; ++s) {
        bool sawAd = false;
        VcfFieldIter it;
        for (it.init(event, (int)s); it.index >= 0; it.next()) {
            const char* v = it.value ? it.value : "";
            const int len = it.value ? it.valueLength : 0;
            if (it.keyLength == 2 && std::memcmp(it.key, "GT", 2) == 0) {
                alleles_.clear();
                appendIntegers(v, len, "/|", alleles_);
                // Allele 0 is the reference, and a dot also reads as 0, so neither marks an
                // alternate; numbers past the list are ignored. Allele 2 marks called_[1].
                for (int32_t allele : alleles_)
                    if (allele >= 1 && (size_t)allele <= alts.size())
                        called_[(size_t)allele - 1] = true;
                classes_.push_back(genotypeClass(v, len));
            } else if (it.keyLength == 2 && std::memcmp(it.key, "AD", 2) == 0) {
                sawAd = true;
                depths_[s].clear();
                appendIntegers(v, len, ",", depths_[s]);
            }
        }
        // depths_ is reused between records, so a sample without AD must have its old values
        // replaced. A single entry is too short for the reference-bias sum, which needs two.
        if (!sawAd)
            depths_[s].assign(1, 0);
    }
    return alleleTypeMask(event.column(1), alts, &called_);
}

// Sorts one record into a category by its mask and its number of alternates. Records with no
// called alternate or no genotypes are dropped, and filtered ones reach only the filtered
// counters.
void CollectVCMetrics::Engine::countRecord(const VcfEvent& event, bool knownSnp, bool knownIndel)
{
    const int32_t mask = parseGenotypes(event, alts_);
    if (mask == 0 || classes_.empty())
        return;
    bool anyNonRef = false;
    for (GenotypeClass g : classes_)
        anyNonRef |= g != HOM_REF;
    if (!anyNonRef)
        return;

    // Adds to the set and to every sample carrying the variant.
    auto bump = [&](auto member, auto amount) {
        // A pointer to a Counts member also works on SampleCounts, which derives from it. The set
        // gets the amount once however many samples carry the variant, so sample counts need not
        // sum to the set's. The comparison with HOM_REF relies on the enum placing HOM_VAR and HET
        // above it.
        counts_.*member += amount;
        for (size_t i = 0; i < classes_.size(); ++i)
            if (classes_[i] > HOM_REF)
                samples_[i].*member += amount;
    };

    const char* filter = event.column(4);
    // Anything but "PASS" or "." is filtered. The return keeps such records out of the genotype,
    // singleton, total and depth counts.
    if (std::strcmp(filter, "PASS") != 0 && std::strcmp(filter, ".") != 0) {
        if (mask == SNP)
            bump(&Counts::FILTERED_SNPS, 1);
        else if (mask == INDEL)
            bump(&Counts::FILTERED_INDELS, 1);
        return;
    }

    int hets = 0, homVars = 0;
    size_t lastHet = 0;
    for (size_t i = 0; i < classes_.size(); ++i) {
        if (classes_[i] == HET)
            ++hets, ++samples_[i].hetCount, lastHet = i;
        else if (classes_[i] == HOM_VAR)
            ++homVars, ++samples_[i].homVarCount;
    }
    // The sum is 1 only with one heterozygous sample and no homozygous variant, so lastHet is sure
    // to be set; a lone homozygous sample gives 2. This comes before the type branches, so MNP,
    // symbolic and mixed records count as well.
    if (hets + 2 * homVars == 1) {
        ++counts_.NUM_SINGLETONS;
        ++samples_[lastHet].NUM_SINGLETONS;
    }

    const char* ref = event.column(1);
    // Counts listed alternates, not just called ones: "G,T" with only G called is still
    // multi-allelic below.
    const size_t nAlt = alts_.size();
    const std::string& firstAlt = alts_[0];
    if (mask == SNP && nAlt == 1) {
        bump(&Counts::TOTAL_SNPS, 1);
        const bool ti = isTransition(ref, firstAlt);
        if (knownSnp) {
            bump(&Counts::NUM_IN_DB_SNP, 1);
            bump(ti ? &Counts::knownTransitions : &Counts::knownTransversions, 1);
        } else {
            bump(ti ? &Counts::novelTransitions : &Counts::novelTransversions, 1);
        }
        for (size_t i = 0; i < classes_.size(); ++i) {
            // Only heterozygotes tell about reference bias. AD lists the reference depth first and
            // then the alternate's, so two entries are needed.
            if (classes_[i] != HET || depths_[i].size() < 2)
                continue;
            samples_[i].refDepthSum += depths_[i][0];
            samples_[i].altDepthSum += depths_[i][1];
            counts_.refDepthSum += depths_[i][0];
            counts_.altDepthSum += depths_[i][1];
        }
    } else if (mask == SNP) {
        bump(&Counts::TOTAL_MULTIALLELIC_SNPS, 1.0);
        if (knownSnp)
            bump(&Counts::NUM_IN_DB_SNP_MULTIALLELIC, 1.0);
    } else if (mask == INDEL) {
        const size_t refLen = std::strlen(ref);
        // Simple means one alternate sharing its first base with the reference, with one of the
        // two a single base. "A" to "ATT" is an insertion and "ATT" to "A" a deletion, while "AT"
        // to "ATTT" is complex. The INDEL mask ensures the lengths differ, so a reference of
        // length 1 is enough to tell an insertion.
        const bool simple = nAlt == 1 && refLen > 0 && !firstAlt.empty() && ref[0] == firstAlt[0] &&
                            (refLen == 1 || firstAlt.size() == 1);
        if (simple) {
            const bool insertion = refLen == 1;
            bump(&Counts::TOTAL_INDELS, 1);
            if (knownIndel) {
                bump(&Counts::NUM_IN_DB_SNP_INDELS, 1);
                bump(insertion ? &Counts::knownInsertions : &Counts::knownDeletions, 1);
            } else {
                bump(insertion ? &Counts::novelInsertions : &Counts::novelDeletions, 1);
            }
        } else {
            bump(&Counts::TOTAL_COMPLEX_INDELS, 1.0);
            if (knownIndel)
                bump(&Counts::NUM_IN_DB_SNP_COMPLEX_INDELS, 1.0);
        }
    }
}

namespace {
TemplateAlgoBuilder<CollectVCMetrics> builder("CollectVCMetrics", "Metrics");
}
