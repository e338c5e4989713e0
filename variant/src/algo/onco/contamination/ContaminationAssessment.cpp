/*
 * Estimates the foreign DNA in a run's reads and writes a table line for a category with enough
 * data. init opens the inputs and fixes the categories, so it must precede the engines, which copy
 * its VCF readers. An engine's exec marks the usable sites of a step, piles up read bases over
 * them and scores them per category. merge moves the scores to a spill file and keeps a sort key
 * and an offset in memory. done sorts and trims these, rebuilds the bins from the spill and turns
 * their sums into the estimate.
 */
#include "algo/onco/contamination/ContaminationAssessment.h"

#include "algo/MetricsArguments.h"
#include "algo/ReferenceWindow.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/io/StdioClose.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

Logger logger("ContaminationAssessment");

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte 4.
struct BaseCodes {
    uint8_t code[256];
    BaseCodes()
    {
        std::memset(code, 4, sizeof code);
        code['A'] = 0;
        code['C'] = 1;
        code['G'] = 2;
        code['T'] = 3;
    }
};
const BaseCodes kBaseCodes;
const char kLetters[] = "ACGT";

} // namespace

// Binds the options to members that already hold the defaults, so an option left out keeps its
// value from the class. beta_thresh and trim_thresh write the same member, trimThresh_.
void ContaminationAssessment::declareOptions(OptionTable& options)
{
    options
        .add({"type", 1, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
             [this](const char* value) {
                 if (std::strcmp(value, "SAMPLE") == 0)
                     type_ = SAMPLE;
                 else if (std::strcmp(value, "READGROUP") == 0)
                     type_ = READGROUP;
                 else if (std::strcmp(value, "META") == 0)
                     type_ = META;
                 else
                     throw InvalidArgument(name_ + ": invalid type (must be SAMPLE, READGROUP or META) " + value);
             })
        .number({"min_base_qual", 1, 0, "Min base qual (default: 20)"}, minBaseQual_, 0, 255)
        .number({"min_map_qual", 1, 0, "Min mapping qual (default: 20)"}, minMapQual_, 0, 255)
        .number({"trim_frac", 1, 0, "Most fraction of sites should be trimmed (default: 0.01)"}, trimFrac_, 0, 1)
        .number({"beta_thresh", 1, 0, nullptr}, trimThresh_, 0, 1)
        .number({"trim_thresh", 1, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"}, trimThresh_, 0, 1)
        // At most 100,001 grid points.
        .number({"precision", 1, 0, "Estimation precision on percent (default: 0.1)"}, precision_, 0.001, 100)
        .number({"min_basecount", 1, 0, "Minimal base count in a lane/sample (default: 500)"}, minBaseCount_, 0,
                INT_MAX)
        .text({"population", 1, 0, "Select the population name (default: CEU)"}, population_)
        .number({"trim_interval", 1, 0, nullptr}, trimInterval_, 0, INT_MAX)
        .number({"min_depth", 1, 0, nullptr}, minDepth_, 0, INT_MAX)
        .number({"min_genotype_depth", 1, 0, nullptr}, minGenotypeDepth_, 0, INT_MAX)
        .number({"min_genotype_ratio", 1, 0, nullptr}, minGenotypeRatio_, 0, 1)
        .number({"min_ug_likelihood", 1, 0, nullptr}, minUgLikelihood_, -DBL_MAX, DBL_MAX)
        .inputFile({"pop_vcf", 1, 0, "Population vcf"}, populationVcfPath_)
        .inputFile({"genotype_vcf", 1, 0, "Genotype vcf for input samples"}, genotypeVcfPath_)
        .outputFile({"base_report", 1, 0, "Base report file name"}, baseReportPath_)
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* value) { readFlagMask_ = parseReadFlagMask(readFlagMask_, value, fixedFlagBits_); });
}

ContaminationAssessment::ContaminationAssessment(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    OptionTable options(name_);
    declareOptions(options);
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                              "         --algo %s [algo_options] output.txt\n\n"))
        return;
    outputPath_ = argv[parseCommand(options, argc, argv, {.unknownOption = ": unknown option ", .quiet = false})];
    requireRunInputs(kNeedsReference | kNeedsReads);
    if (outputPath_.empty())
        throw InvalidArgument(name_ + ": must provide valid output file name");
    if (populationVcfPath_.empty())
        throw InvalidArgument(name_ + ": must provide population vcf name");
    if (genotypeVcfPath_.empty())
        throw InvalidArgument(name_ + ": must provide genotype vcf name");
    declareOutput(outputPath_);
    declareOptionFiles(options);
}

ContaminationAssessment::~ContaminationAssessment() = default;

// The part file lives as long as the result. merge holds the result in a unique_ptr, so the file
// goes away after it was appended and also when merge throws.
ContaminationAssessment::Result::~Result()
{
    if (!baseReportPart.empty())
        unlink(baseReportPart.c_str());
}

void ContaminationAssessment::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    // dbglevel is a bit mask: bit 0 traces the pileups and scores in the engines, bit 1 the sites
    // and sums in done, so 3 turns on both. Text that does not parse counts as 0.
    const char* level = getenv("dbglevel");
    debugLevel_ = 0;
    if (level && parseWholeInt(level, INT_MIN, INT_MAX, debugLevel_) != 0)
        debugLevel_ = 0;
    populationVcf_ = std::make_unique<VCFCache>(populationVcfPath_, GenomeIndex::Param{"vcf"});
    genotypeVcf_ = std::make_unique<VCFCache>(genotypeVcfPath_, GenomeIndex::Param{"vcf"});
    phredErrorRates();
    // The position in categories_ is the category number. It must agree with sampleIndex and index
    // of the read groups, which categoryOf returns, so the header's order is kept.
    categories_.clear();
    const ReadFileHeader* header = ctx_->reads->getHeader();
    if (type_ == SAMPLE)
        for (const char* s : header->samples)
            categories_.push_back(s);
    else if (type_ == READGROUP)
        for (const ReadGroup& g : header->readGroups)
            categories_.push_back(g.id);
    else
        categories_.push_back("META");
    // The default precision of 0.1 gives ceil(100 / 0.1) + 1 = 1001 grid points. Engines size
    // their scorers by this value.
    gridSize_ = contaminationGridSize(precision_);
    accumulated_ = std::make_unique<Result>();
    sites_.resize(categories_.size());
    categoryBases_.assign(categories_.size(), 0);
    if (!baseReportPath_.empty()) {
        if (!baseReportFile_.tryOpen(baseReportPath_))
            throw RuntimeError(formatError("%s: Failed to open file %s: %s\n", name_.c_str(),
                                           redactSecrets(baseReportPath_).c_str(), std::strerror(errno)));
        // The 15 columns must match the line built in evaluate, since the parts that merge appends
        // have no header of their own.
        baseReportFile_.write("lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
                              "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n");
    }
}

// META is answered before the read group is looked at, so reads without a group count there. In
// the other modes such a read gets -1, which equals no category number in evaluate and so leaves
// its bases out.
int ContaminationAssessment::categoryOf(const Read* read) const
{
    if (type_ == META)
        return 0;
    if (!read->readGroup)
        return -1;
    return type_ == SAMPLE ? read->readGroup->sampleIndex : read->readGroup->index;
}

Algo::Engine* ContaminationAssessment::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Folds one shard's result into the stage and then destroys it. A shard without scored sites still
// adds its three site counters, from which done tells why a run has no estimate.
void ContaminationAssessment::merge(const Shard&, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r || ctx_->runMode == RUN_HELP)
        return;
    if (!r->baseReportPart.empty()) {
        const int in = ::open(r->baseReportPart.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            perror(redactSecrets(r->baseReportPart).c_str());
            throw RuntimeError(name_ + ": failed to open temp file");
        }
        const int readErrno = baseReportFile_.appendFile(in);
        ::close(in);
        // The descriptor is closed before the check, so a failed copy does not leak it. An error
        // from the copy is reported ahead of one held by the report file.
        const int error = readErrno ? readErrno : baseReportFile_.failed();
        if (error)
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                           redactSecrets(r->baseReportPart).c_str(), std::strerror(error)));
    }
    accumulated_->populationSites += r->populationSites;
    accumulated_->homozygousSites += r->homozygousSites;
    accumulated_->coveredSites += r->coveredSites;
    for (size_t c = 0; c < r->perCategory.size() && c < sites_.size(); ++c)
        for (const auto& site : r->perCategory[c]) {
            if (!spill_.isOpen())
                spill_.create(name_, ctx_->tempDir, outputPath_);
            // The full record with its bases goes to disk. The sort key p and the offset to read
            // it back stay in memory, 16 bytes a site whatever its depth.
            sites_[c].push_back({site->p, spill_.append(*site)});
            // 64 bits: deep runs over many sites pass 2^32 bases.
            categoryBases_[c] += site->basesMatching + site->basesMismatching;
        }
}

namespace {

void printSite(const char* prefix, const ContaminationData& d)
{
    fprintf(stderr, "%s{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", prefix, d.contig,
            (int)d.position + 1, (unsigned long)d.basesMatching, (unsigned long)d.basesMismatching, d.p);
}

} // namespace

void ContaminationAssessment::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    if (!outputFile_.tryOpen(outputPath_))
        throw RuntimeError(formatError("%s: Failed to open file %s: %s\n", name_.c_str(),
                                       redactSecrets(outputPath_).c_str(), std::strerror(errno)));
    outputFile_.write("name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
                      "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n");
    // The table keeps its header and the base report what it holds; the
    // driver puts both into place before it exits with the status.
    // The status alone would end a run of several stages unexplained: the
    // error line says that the table holds no estimate, and why.
    auto finish = [this](int status, const std::string& why) {
        // Both files are committed before the throw, because nothing after it would run. With
        // status 0 the lambda returns normally.
        outputFile_.commit(name_);
        if (baseReportFile_.isOpen())
            baseReportFile_.commit(name_);
        accumulated_.reset();
        populationVcf_.reset();
        genotypeVcf_.reset();
        if (status)
            throw ExitStatus(status, name_ + ": no contamination estimate in " + outputPath_ + ": " + why);
    };
    // finish throws for a nonzero status, so a failed check ends done. The checks follow the order
    // in which a site qualifies: a homozygous site must already be a population site, and a
    // covered one already homozygous, so the first zero names the earliest cause.
    if (accumulated_->populationSites == 0) {
        logger.log(Logger::kWarn, "no valid site having variant for population %s", population_.c_str());
        finish(1, "no valid site having variant for population " + population_ + " in --pop_vcf " +
                      populationVcfPath_);
    }
    if (accumulated_->homozygousSites == 0) {
        logger.log(Logger::kWarn, "no valid hom variant site from genotype vcf");
        finish(2, "no valid hom variant site from genotype vcf " + genotypeVcfPath_ + " (--genotype_vcf)");
    }
    if (accumulated_->coveredSites == 0) {
        logger.log(Logger::kWarn, "no valid site with enough read coverage");
        finish(3, "no valid site with enough read coverage (--min_depth " + std::to_string(minDepth_) + ")");
    }
    spill_.finish();
    const bool trace = (debugLevel_ & 2) != 0;
    bool wrote = false;
    ContaminationData traced;
    for (size_t c = 0; c < categories_.size(); ++c) {
        const char* name = categories_[c].c_str();
        std::vector<SiteRef>& sites = sites_[c];
        if (sites.empty()) {
            logger.log(Logger::kWarn, "no valid sites for category %s", name);
            continue;
        }
        const uint64_t total = categoryBases_[c];
        // The total holds the bases of both alleles before any trimming. At the default of 500, a
        // category with 499 is skipped and one with 500 goes on.
        if (total < (uint64_t)minBaseCount_) {
            logger.log(Logger::kWarn, "cnt of total valid bases (%" PRIu64 ") is smaller than %d for category %s",
                       total, minBaseCount_, name);
            std::vector<SiteRef>().swap(sites);
            continue;
        }
        if (trace) {
            fputs("site_results:\n", stderr);
            for (const SiteRef& site : sites) {
                spill_.read(site.offset, traced);
                printSite("", traced);
            }
        }
        // trimCount needs p in descending order. The stable sort leaves sites of equal p in merge
        // order, which fixes both the trimmed sites and the order of the additions below.
        std::stable_sort(sites.begin(), sites.end(), [](const SiteRef& a, const SiteRef& b) { return a.p > b.p; });
        std::vector<double> sortedP(sites.size());
        for (size_t i = 0; i < sites.size(); ++i)
            sortedP[i] = sites[i].p;
        const size_t dropped = trimCount(sortedP, trimFrac_, trimThresh_);
        std::vector<double>().swap(sortedP);
        if (trace)
            for (size_t i = 0; i < dropped; ++i) {
                spill_.read(sites[i].offset, traced);
                const ContaminationData& d = traced;
                const double fraction =
                    (double)d.basesMismatching / (double)(d.basesMatching + d.basesMismatching);
                fprintf(stderr,
                        "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                        "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                        d.contig, (int)d.position + 1, (unsigned long)d.basesMatching,
                        (unsigned long)d.basesMismatching, fraction, d.p, trimThresh_, d.p);
            }
        std::vector<double> sums(gridSize_, 0.0);
        // The sites' bins are rebuilt on the pool a bounded batch at a time
        // and added in the sorted order, so the sums are those of the bins
        // held all at once.
        const size_t perTask = 64;
        // Two tasks per thread bound the batch. With 4 threads that is 8 tasks of 64 sites; at
        // 1001 grid points the buffer takes 512 * 1001 * 8 bytes, about 4 MB, however many sites
        // there are.
        const size_t tasks = 2 * std::max<size_t>(1, ctx_->pool ? ctx_->pool->threadCount() : 1);
        std::vector<double> batch(tasks * perTask * gridSize_);
        for (size_t from = dropped; from < sites.size(); from += tasks * perTask) {
            const size_t count = std::min(tasks * perTask, sites.size() - from);
            // A task needs its own scorer, because a scorer caches the terms of one site. Row j of
            // the batch belongs to a single task, so the writes do not overlap.
            auto rebuild = [&](size_t task) {
                SiteScorer scorer(gridSize_);
                ContaminationData site;
                for (size_t j = task * perTask; j < std::min(count, (task + 1) * perTask); ++j) {
                    spill_.read(sites[from + j].offset, site);
                    scorer.bins(site, batch.data() + j * gridSize_);
                }
            };
            // Rounded up: 130 sites make (130 + 63) / 64 = 3 tasks, the last with 2 sites.
            const size_t used = (count + perTask - 1) / perTask;
            if (ctx_->pool && used > 1)
                runTasks(ctx_->pool, used, rebuild);
            else
                for (size_t task = 0; task < used; ++task)
                    rebuild(task);
            // The rows are added on this thread. Floating-point sums depend on the order, so
            // adding inside the tasks could change the result between runs.
            for (size_t j = 0; j < count; ++j) {
                const double* bins = batch.data() + j * gridSize_;
                for (size_t k = 0; k < gridSize_; ++k)
                    sums[k] += bins[k];
                if (trace) {
                    spill_.read(sites[from + j].offset, traced);
                    printSite("accumulate ", traced);
                }
            }
        }
        const int count = (int)(sites.size() - dropped);
        const ContaminationEstimate est = estimateContamination(sums);
        if (trace) {
            fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", est.total, (unsigned long)est.maxIndex);
            for (double p : est.posterior)
                fprintf(stderr, "%3.6f\t", p);
            fputc('\n', stderr);
        }
        // population_fit is printed as n/a. The width is high minus low before rounding, so its
        // last digit can differ from the difference of the two printed limits.
        const std::string line = formatText("%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", name,
                                            population_.c_str(), "n/a", est.contamination, est.high - est.low,
                                            est.low, est.high, count);
        outputFile_.write(line);
        if (trace)
            fputs(line.c_str(), stderr);
        std::vector<SiteRef>().swap(sites);
        wrote = true;
    }
    // A skipped category is no error as long as one line was written; status 4 means that all were
    // skipped.
    finish(wrote ? 0 : 4, "no category has valid sites with at least --min_basecount " +
                              std::to_string(minBaseCount_) + " bases");
}

// ---- engine

ContaminationAssessment::Engine::Engine(const AlgoContext& ctx, ContaminationAssessment& stage)
    : Algo::Engine(ctx, stage),
      stage_(stage),
      populationVcf_(std::make_unique<VCFCache>(*stage.populationVcf_)),
      genotypeVcf_(std::make_unique<VCFCache>(*stage.genotypeVcf_)),
      scorer_(stage.gridSize_)
{
}

// part_ is set while the part file is open and not yet handed on. An engine destroyed in that
// state, for example after an exception in exec, removes its file here.
ContaminationAssessment::Engine::~Engine()
{
    if (part_) {
        std::fclose(part_);
        unlink(partPath_.c_str());
    }
}

void ContaminationAssessment::Engine::init()
{
    Algo::Engine::init();
    populationVcf_->seekContig(ctx_->shard.contig);
    genotypeVcf_->seekContig(ctx_->shard.contig);
    if (!stage_.baseReportPath_.empty()) {
        part_ = openTempfile(stage_.baseReportPath_, 0, partPath_);
        if (!part_)
            throw RuntimeError(formatError("%s: Failed to open file %s: %s\n", stage_.name().c_str(),
                                           redactSecrets(partPath_).c_str(), std::strerror(errno)));
    }
    result_ = std::make_unique<Result>();
    result_->perCategory.resize(stage_.categories_.size());
}

// Handles one step from begin up to but not including end. flags_, alleles_ and ref_ are indexed
// by locus minus begin and rebuilt here; result_ and the report part build up over the steps.
void ContaminationAssessment::Engine::exec(Locus begin, Locus end)
{
    static Timer* execTimer = getTimer("Engine_exec");
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* estimateTimer = getTimer("calcReadEst");
    TimerScope scope(execTimer);
    const size_t length = end - begin;
    stepBegin_ = begin;
    flags_.assign(length, 0);
    alleles_.assign(length, SiteAlleles{});
    {
        TimerScope t(refTimer);
        // Past the contig's end the step has no reference base.
        fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, begin, end, ref_);
        ref_.resize(length, 'N');
        for (size_t i = 0; i < length; ++i)
            alleles_[i].ref = ref_[i];
    }
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, end, stage_.readFlagMask_, reads_);
    }
    winBegin_ = end;
    // Without reads the VCFs are not consulted, so populationSites and homozygousSites count sites
    // from steps with at least one fetched read.
    if (reads_.empty())
        return;
    readSites(begin, end);
    {
        TimerScope t(estimateTimer);
        buildPileups(begin, end, reads_);
        for (uint32_t i = 0; i < events_.events().size(); ++i)
            evaluate(i);
    }
}

// Chooses the loci of the step in two passes. The population file sets bit 0 and the major and
// minor alleles with their frequency; the genotype file sets bit 1 and alt, but only where bit 0
// is set. Loci with bit 1 become the events.
void ContaminationAssessment::Engine::readSites(Locus begin, Locus end)
{
    std::vector<const VCFCache::Event*> records;
    populationVcf_->setWindow(begin, end);
    populationVcf_->getEvents(begin, end, records);
    std::string invalid;
    for (const VCFCache::Event* e : records) {
        if (e->pos < begin || e->pos >= end)
            continue;
        // invalid stays empty when the record has no single-base alleles or lacks the population,
        // and such a record is skipped. It is filled when the field is there but its number is
        // bad.
        if (populationSite(*e, stage_.population_, alleles_[e->pos - begin], &invalid)) {
            flags_[e->pos - begin] |= 1;
            ++result_->populationSites;
        } else if (!invalid.empty()) {
            // Skipping a corrupt frequency would change the estimate without a word.
            throw RuntimeError(stage_.name() + ": invalid frequency value " + invalid + " in the population file " +
                               redactSecrets(stage_.populationVcfPath_) + " at " + ctx_->shard.contig + ":" +
                               std::to_string(e->pos + 1) + ", INFO field " + stage_.population_ +
                               " (a frequency in [0, 1])");
        }
    }
    records.clear();
    genotypeVcf_->setWindow(begin, end);
    genotypeVcf_->getEvents(begin, end, records);
    for (const VCFCache::Event* e : records) {
        if (e->pos >= begin && e->pos < end && (flags_[e->pos - begin] & 1) && homozygousSite(*e)) {
            flags_[e->pos - begin] |= 2;
            ++result_->homozygousSites;
            // homozygousSite has checked that this column is exactly one character, so [0] is the
            // whole allele.
            alleles_[e->pos - begin].alt = e->column(2)[0];
        }
    }
    // Scanning flags_ by position yields ascending loci without duplicates, even if several
    // records share a position, as the assertions in SparseEvents::init demand.
    std::vector<uint32_t> loci;
    for (size_t i = 0; i < flags_.size(); ++i)
        if (flags_[i] & 2)
            loci.push_back(begin + (uint32_t)i);
    events_.init(begin, end, loci);
    // pileups_ grows but never shrinks, so its inner buffers are reused between steps. Entries
    // past the last event are cleared too and stay empty.
    if (pileups_.size() < loci.size())
        pileups_.resize(loci.size());
    for (std::vector<PileupBase>& p : pileups_) {
        p.clear();
        p.reserve(1000);
    }
}

// Adds to pileups_[i] the bases that reads align to event i. The number of events before a locus
// gives the index range of the events inside an alignment block, so no search over the loci is
// needed.
void ContaminationAssessment::Engine::buildPileups(Locus begin, Locus end, const std::vector<Read*>& reads)
{
    const std::vector<uint32_t>& loci = events_.events();
    if (loci.empty())
        return;
    for (Read* r : reads) {
        const Locus s = std::max(r->pos, begin), e = std::min(r->end, end);
        // Equal counts at both ends mean that no event lies between. With events at 120 and 180, a
        // read over 130 to 170 has count 1 at either end and is skipped before its CIGAR is
        // walked.
        if (s >= e || events_.getEventCntBefore(e) == events_.getEventCntBefore(s))
            continue;
        CigarWalk w;
        r->initCigarWalk(w, s, e, KIND_MATCH | KIND_DEL);
        // Bases past the other end of a short fragment are adapter, not sample.
        const int64_t t = r->isize, mp = r->mpos;
        // The flag tests ask for a paired read (0x1) with itself and its mate mapped (0x4 and 0x8
        // clear) and the two on opposite strands (0x10 against 0x20). The limit of 100 applies to
        // the signed isize.
        if (t <= 100 && t != 0 && (r->flag & 0xd) == 0x1 && ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0)) {
            if (r->isReverse()) {
                // The window of a reverse read opens no earlier than its mate's start. With pos
                // 980, end 1080 and mpos 1000, the bases at 980 to 999 are left out.
                if (mp + 1 < (int64_t)r->end)
                    w.winBegin = (uint32_t)std::max<int64_t>(w.winBegin, mp);
            } else if (mp + t >= (int64_t)r->pos) {
                // A forward read stops where the fragment ends. At pos 1000 with isize 80 the
                // window closes at 1080, so a read reaching 1100 loses its last 20 positions.
                w.winEnd = (uint32_t)std::min<int64_t>(w.winEnd, (int64_t)r->pos + std::llabs(t));
            }
        }
        if (w.winBegin >= w.winEnd)
            continue;
        const uint8_t* bases = nullptr;
        const uint8_t* quals = nullptr;
        while (r->nextCigarBlock(w)) {
            if (w.kind != KIND_MATCH)
                continue;
            uint64_t i = events_.getEventCntBefore(w.blockRefStart);
            const uint64_t last = events_.getEventCntBefore(w.refPos);
            if (i == last)
                continue;
            if (!bases) {
                bases = r->getBases();
                quals = r->getQuals();
            }
            for (; i < last; ++i) {
                // With a block starting at reference 5000 and read offset 10, the event at 5007
                // takes read base 17.
                const uint32_t offset = w.blockQueryStart + (loci[i] - w.blockRefStart);
                // Without qualities a base gets 255, which passes any minBaseQual_ the option
                // allows.
                const uint8_t q = quals ? quals[offset] : 0xff;
                // A failing base is stored with bit 0 clear instead of being dropped, so that the
                // unfiltered trace in evaluate still shows it.
                const uint32_t pass = q >= stage_.minBaseQual_ && r->qual >= stage_.minMapQual_ ? 1 : 0;
                pileups_[i].push_back(PileupBase{r, kBaseCodes.code[bases[offset]], q, pass});
            }
        }
    }
}

// The lines are sorted so that the trace does not depend on the order of the reads. A base prints
// as the number of its letter, 65 for A, and as 0 when its code is 4.
void ContaminationAssessment::Engine::dumpPileup(const std::vector<PileupBase>& pileup, bool countedOnly) const
{
    std::vector<std::string> lines;
    for (const PileupBase& b : pileup)
        if (!countedOnly || (b.flags & 2))
            lines.push_back(formatText("%s %d %d %d", b.read->qname, (int)b.read->qual,
                                       b.code <= 3 ? (int)kLetters[b.code] : 0, (int)b.quality));
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        fprintf(stderr, "%s\n", l.c_str());
    fprintf(stderr, "Total cnt = %lu\n", (unsigned long)lines.size());
}

void ContaminationAssessment::Engine::evaluate(uint32_t event)
{
    std::vector<PileupBase>& pileup = pileups_[event];
    if (pileup.empty())
        return;
    const uint32_t locus = events_.events()[event];
    const SiteAlleles& site = alleles_[locus - stepBegin_];
    const bool trace = (stage_.debugLevel_ & 1) != 0;
    if (trace) {
        fprintf(stderr, "Locus: %d\n", (int)locus + 1);
        fputs("org pileup:\n", stderr);
        dumpPileup(pileup, false);
    }
    for (size_t c = 0; c < stage_.categories_.size(); ++c) {
        // The fifth entry stays 0, as bases with code 4 are not counted. The report reads it when
        // the major or minor allele is a letter other than A, C, G or T.
        uint64_t counts[5] = {0, 0, 0, 0, 0};
        uint64_t depth = 0;
        counted_.clear();
        for (PileupBase& b : pileup) {
            // Bit 1 belongs to the category at hand; left over from the one before, it would put
            // that category's bases into the filtered trace.
            b.flags &= ~2u;
            if (b.code <= 3 && (b.flags & 1) && stage_.categoryOf(b.read) == (int)c) {
                b.flags |= 2;
                ++counts[b.code];
                ++depth;
                counted_.push_back(CountedBase{kLetters[b.code], b.quality});
            }
        }
        if (trace) {
            fprintf(stderr, "Category: %s\n", stage_.categories_[c].c_str());
            fputs("filtered pileup:\n", stderr);
            dumpPileup(pileup, true);
        }
        // At the default minDepth_ of 0 a category without a counted base passes too; its site
        // then gets p 0.5 and bins of zero.
        if (depth < (uint64_t)stage_.minDepth_)
            continue;
        // Counts pairs of site and category, so a locus covered in three read groups adds 3. Loci
        // that the allele test below turns away are included.
        ++result_->coveredSites;
        // The model takes the sample to carry two copies of the population's rare allele. Where
        // alt is the major allele or a third one, matching and mismatching would not have that
        // meaning.
        if (site.minor != site.alt)
            continue;
        if (part_ || trace) {
            line_.clear();
            // The doubled tab leaves the fourth column, rs_id, empty. The genotype column repeats
            // the minor allele, which equals alt at this point.
            appendFormat(line_, "%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d", stage_.categories_[c].c_str(),
                         ctx_->shard.contig, (int)locus + 1, site.ref, site.major, site.minor, site.minor,
                         site.minor, site.minorFreq, (int)counts[kBaseCodes.code[(uint8_t)site.major]],
                         (int)counts[kBaseCodes.code[(uint8_t)site.minor]]);
            for (int k = 0; k < 4; ++k)
                appendFormat(line_, "\t%d", (int)counts[k]);
            line_ += '\n';
            if (part_)
                fwrite(line_.data(), 1, line_.size(), part_);
            if (trace)
                fputs(line_.c_str(), stderr);
        }
        auto d = std::make_unique<ContaminationData>();
        d->contig = ctx_->shard.contig;
        d->position = locus;
        scorer_.score(*d, site, counted_);
        if (trace) {
            fprintf(stderr, "pop fit: %1.4f\n", d->popFit);
            for (double v : scorer_.bins(*d))
                fprintf(stderr, "%1.4f,", v);
            fputc('\n', stderr);
        }
        result_->perCategory[c].push_back(std::move(d));
    }
}

Algo::Result* ContaminationAssessment::Engine::done()
{
    if (part_) {
        const int failure = flushAndClose(part_);
        // Cleared before the throw, or the destructor would close the same FILE a second time.
        // With part_ null the destructor no longer removes the file, so the failure branch does.
        part_ = nullptr;
        if (failure) {
            unlink(partPath_.c_str());
            throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", stage_.name().c_str(),
                                           redactSecrets(stage_.baseReportPath_).c_str(), std::strerror(failure)));
        }
        // From here the result owns the part file and removes it.
        result_->baseReportPart = partPath_;
        partPath_.clear();
    }
    return result_.release();
}

static TemplateAlgoBuilder<ContaminationAssessment> builder("ContaminationAssessment", "TNhaplotyper");
