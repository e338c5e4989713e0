/*
 * Runs the tumor/normal copy-number stage from its options to its output files. The constructor
 * parses and checks the settings and loads the tangent table; init then puts that table in
 * reference order, takes the tumor's column and loads the copy-number segments. With reads,
 * engines count alleles and merge gathers their site lists; without reads, init takes the tumor
 * sites from a file. done segments the sites, joins them with the copy-number segments, and lets
 * fitAndWrite alternate model fitting with merging before it writes the results.
 */
#include "algo/cnv/TNcnv.h"

#include "algo/cnv/CnvOptions.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TNcnvJoint.h"
#include "algo/cnv/TNcnvSegments.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

const char kUsage[] = "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n"
                      "         --algo %s [algo_options] output.tsv\n";

// The samplers keep every draw of every segment: beyond this many a run
// would take days and gigabytes.
constexpr int32_t kMaxDraws = 100000;

// Creates the file, writes all sites as one text and commits it for owner. A path that cannot be
// created is reported as InvalidArgument, with the path passed through redactSecrets.
void writeSiteFile(const std::string& path, const std::vector<HetSiteCount>& sites, const char* which,
                   const std::string& owner)
{
    TextFileWriter file;
    if (!file.tryOpen(path))
        throw InvalidArgument(std::string("Failed to create ") + which + " pileup output file " + redactSecrets(path));
    file.write(tncnv::formatSites(sites));
    file.commit(owner);
}

} // namespace

TNcnv::TNcnv(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1;
    // In help mode the constructor ends here: no option is parsed and the tangent table stays
    // null, so the object is not ready for init.
    if (printHelpRun(kUsage, [this](OptionTable& options) { declareOptions(options); })) {
        help = true;
        return;
    }
    // Built before any walker starts; read-only afterwards.
    tncnv::baseSlot('A');
    parseOptions(argc, argv);
    const std::string& algo = name_;
    if (!ctx_->reference)
        throw InvalidArgument(algo + ": missing reference");
    // This choice steers the rest of the stage: init reads the tumor sites from a file, merge
    // ignores shard results and done writes no site files.
    noReadInput = ctx_->reads == nullptr;
    if (debug != 0) {
        fprintf(stderr, "cmdline = %s.\n", redactSecrets(ctx_->commandLine).c_str());
        fprintf(stderr, "tumor_sample = %s.\n", tumor_sample.c_str());
        fprintf(stderr, "normal_sample = %s.\n", normal_sample.c_str());
    }
    if (!ctx_->intervals)
        throw InvalidArgument(algo + ": missing interval list or bed file.");
    // The normal's name is required even without reads, where checkSamples does not run.
    if (tumor_sample.empty() || normal_sample.empty())
        throw InvalidArgument(algo + ": required to specify tumor and normal sample name.");
    if (tan_normal.empty())
        throw InvalidArgument(algo + ": missing tangent normal input file");
    if (cnv.empty())
        throw InvalidArgument(algo + ": missing CNV variant call input file");
    // Declared under the same condition as done writes them, so a run without reads claims no site
    // files.
    if (!noReadInput) {
        declareOutput(outputPath + "_normal.het");
        declareOutput(outputPath + "_tumor.het");
    }
    for (const char* suffix : {".seg", ".af.param", ".cr.param"})
        declareOutput(outputPath + suffix);
}

// Defined here, where the types behind the unique_ptr members are complete; the header only
// forward-declares them.
TNcnv::~TNcnv() = default;

void TNcnv::declareOptions(OptionTable& options)
{
    // algo refers to the member name_, so the lambdas capturing it stay valid after this function
    // returns and the options are parsed. The class also has a string member called cnv, but a
    // name before :: is looked up only among namespaces and types, so cnv:: still means the
    // namespace.
    const std::string& algo = name_;
    using cnv::integerRow;
    using cnv::realRow;
    options.text({"tumor_sample", 1, 0, "Tumor sample name"}, tumor_sample)
        .text({"normal_sample", 1, 0, "Normal sample name"}, normal_sample)
        .add({"debug", 1, 0, nullptr, OptionArg::kInteger, INT_MIN, INT_MAX},
             [this, &algo](const char* v) { debug = cnv::integerOption(algo, "debug", v, INT_MIN, INT_MAX); })
        .inputFile({"tan_normal", 1, 0, "Input tangent normal file for the tumor sample."}, tan_normal)
        .inputFile({"cnv", 1, 0, "Input CNV variant call result file for the tumor sample."}, cnv);
    integerRow(options, algo, "min_map_qual", "Minimum mapping quality (default: 30)", min_map_qual, 0, 255);
    integerRow(options, algo, "min_base_qual", "Minimum base quality (default: 20)", min_base_qual, 0, 255);
    integerRow(options, algo, "min_raw_reads", "Minimum number of reads at a locus (default: 15)", min_raw_reads, 0,
               INT_MAX);
    options
        .add({"pThresh", 1, 0,
              "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)",
              OptionArg::kReal, 0, 1},
             [this, &algo](const char* v) {
                 // Parsed over the full range of double so that a value such as 1.5 reaches the
                 // check below and gets its own message. Both 0 and 1 are accepted.
                 pThresh = cnv::realOption(algo, "pThresh", v, -DBL_MAX, DBL_MAX);
                 if (pThresh > 1 || pThresh < 0)
                     throw InvalidArgument("pThresh should be between 0 and 1.");
             })
        .flag({"no_merge_neutral", 0, 0, "Whether to merge neutral segments from the CNV result."}, no_merge_neutral,
              true)
        .add({"max_snp_iter", 1, 0, "Maximum number of iteration for SNP segmentation.", OptionArg::kInteger, 1,
              INT_MAX},
             [this, &algo](const char* v) {
                 // The parser accepts any 32-bit integer here; the positive limit is enforced
                 // below, with the offending text in the message.
                 max_snp_iter = cnv::integerOption(algo, "max_snp_iter", v, INT_MIN, INT_MAX);
                 if (max_snp_iter < 1)
                     throw InvalidArgument(std::string("Maximum SNP segmentation iteration has to be positive. "
                                                       "--max_snp_iter ") +
                                           v);
             })
        .add({"min_snp_width", 1, 0, "Mininum SNP segment width.", OptionArg::kInteger, 1, INT_MAX},
             [this, &algo](const char* v) {
                 min_snp_width = cnv::integerOption(algo, "min_snp_width", v, INT_MIN, INT_MAX);
                 if (min_snp_width < 1)
                     throw InvalidArgument(std::string("Minimum SNP segmentation width has to be between 2 and 5. "
                                                       "--min_snp_width ") +
                                           v);
             })
        .inputFile({"tumor_het", 1, 0, "Tumor pileup file."}, tumor_het);
    // These four rows limit each number on its own; parseOptions checks afterwards that each chain
    // has more samples than burn-ins.
    integerRow(options, algo, "num_copyratio_samples", "Number of copy ratio MCMC sampling iterations.",
               num_copyratio_samples, 2, kMaxDraws);
    integerRow(options, algo, "num_allelefraction_samples", "Number of allele fraction MCMC sampling iterations.",
               num_allelefraction_samples, 2, kMaxDraws);
    integerRow(options, algo, "num_copyratio_burnin", "Number of copy ratio burn-ins to discard.",
               num_copyratio_burnin, 0, kMaxDraws);
    integerRow(options, algo, "num_allelefraction_burnin", "Number of allele fraction burn-ins to discard.",
               num_allelefraction_burnin, 0, kMaxDraws);
    realRow(options, algo, "copyratio_thresh",
            "Number of 95% credible interval widths to use for copy\nratio segment merging.", copyratio_thresh, 0,
            1e6);
    realRow(options, algo, "allelefraction_thresh",
            "Number of 95% credible interval widths to use for allele\nfraction segment merging.",
            allelefraction_thresh, 0, 1e6);
    // With 0 the segments are fitted once and written without any merging of similar neighbours.
    integerRow(options, algo, "segment_merging_iter", "Maximum number of similar segment merging iterations.",
               segment_merging_iter, 0, INT_MAX);
    // With 0 the model is not refitted between merging iterations, only after the last one or on
    // convergence.
    integerRow(options, algo, "resample_after_iterations",
               "Number of iterations after which MCMC sampling is\nupdated.", resample_after_iterations, 0, INT_MAX);
    // The current mask is passed in, so parsing starts from the default or from what an earlier
    // use of the option left.
    options.add({"read_flag_mask", 1, 0, nullptr},
                [this](const char* v) { readFlagMask = parseReadFlagMask(readFlagMask, v ? v : "", kFixedFlagBits); });
}

// Parses the options, then does the checks that need files or several options together, so that a
// bad setting stops the run in the constructor and not after the reads have been walked.
void TNcnv::parseOptions(int argc, char** argv)
{
    const std::string& algo = name_;
    OptionTable options(algo);
    declareOptions(options);
    parseOptionRows(options, argc, argv, {.unknownOption = ": invalid option", .quiet = false});
    // Before any input is read: an input that is an output of the run is
    // refused first.
    declareOptionFiles(options);
    // An empty name is passed over here and refused by the constructor once parsing has ended.
    if (!tan_normal.empty()) {
        try {
            tangent.reset(cnv::TargetWeightMatrix::readReadCounts(tan_normal, true,
                                                                  cnv::TargetWeightMatrix::Cells::kRatios,
                                                                  algo + " --tan_normal"));
        } catch (const RuntimeError& e) {
            // The reader's reason, without its own line mark, after the fixed words.
            std::string why = e.what();
            // Drops the seven characters of the prefix and then any line ends, so "Error: bad row"
            // with a newline ends up as "Failed to load tangent normal input file. bad row".
            if (why.compare(0, 7, "Error: ") == 0)
                why.erase(0, 7);
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            throw InvalidArgument("Failed to load tangent normal input file. " + why);
        }
    }
    // A site file is only read without reads, but one that cannot be read is
    // refused either way rather than passed over.
    if (!tumor_het.empty()) {
        TextFileReader in(algo, tumor_het);
        std::string line;
        (void)in.next(line);
    }
    // A chain that keeps no draw would only fail after the whole walk.
    auto checkChain = [&](int32_t samples, int32_t burnIn, const char* sampleOption, const char* burnInOption) {
        // Defaults take part in this check too: asking for 40 copy ratio samples while the burn-in
        // stays at its default of 50 is refused.
        if (samples < 2 || burnIn >= samples)
            throw InvalidArgument(formatText("%s: %s (%d) must be at least 2 and above %s (%d), so that draws are "
                                             "kept.",
                                             algo.c_str(), sampleOption, samples, burnInOption, burnIn));
    };
    checkChain(num_copyratio_samples, num_copyratio_burnin, "num_copyratio_samples", "num_copyratio_burnin");
    checkChain(num_allelefraction_samples, num_allelefraction_burnin, "num_allelefraction_samples",
               "num_allelefraction_burnin");
    outputPath = argv[requireOutputArgument(argc)];
}

// Prepares everything the engines and done read. Failures surface as exceptions before any sites
// are merged.
void TNcnv::init()
{
    Algo::init();
    const std::string& algo = name_;
    int column = -1;
    // Null names are skipped. If the tumor's name occurs more than once, the last column wins,
    // since the scan does not stop at a match.
    for (size_t j = 0; j < tangent->sampleNames.size(); ++j)
        if (tangent->sampleNames[j] && tumor_sample == tangent->sampleNames[j])
            column = (int)j;
    if (column < 0)
        throw InvalidArgument(algo + ": Tumor sample is not found in the tangent norm input file.");
    const IntervalList& intervals = *ctx_->intervals;
    // Region strings and VCF sites give no targets to count on.
    if (intervals.kinds() & (IntervalList::KIND_BED | IntervalList::KIND_PICARD))
        intervals.sort(targetsByContig);
    // Must come before the column is taken and the segments are loaded, because both use the
    // table's rows and orderTargets rearranges them.
    orderTargets();
    tumorColumn.reset(tangent->column(column));
    cnvSegments = loadSegments(tumor_sample, cnv, tangent->targets, tumorColumn.get(), algo + " --cnv");
    // Without reads there is no header to check the sample names against, so the site file
    // replaces that check and supplies tumorSites directly.
    if (noReadInput) {
        if (tumor_het.empty())
            throw InvalidArgument(
                "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
        tumorSites = tncnv::readTumorSites(tumor_het, algo);
        return;
    }
    checkSamples();
}

// Puts the table's rows in the reference's contig order, keeping the order within a contig. Rows
// on chr2, chr2, chr1 with a reference listing chr1 first come out as rows 2, 0, 1. Contigs the
// reference does not list are left out of targetOrder.
void TNcnv::orderTargets()
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    const std::vector<const IntervalList::Target*>& rows = tangent->targets;
    std::map<std::string, size_t> firstRun;
    // Records where each contig's run of rows begins. emplace keeps the first entry, so if a
    // contig's rows come in several separate runs, only the first run is used.
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || std::strcmp(rows[i]->contig, rows[i - 1]->contig) != 0)
            firstRun.emplace(rows[i]->contig, i);
    targetOrder.clear();
    for (const Contig& contig : contigs) {
        auto at = firstRun.find(contig.name);
        if (at == firstRun.end())
            continue;
        // Follows the run until the contig changes or the rows end.
        for (size_t i = at->second; i < rows.size() && std::strcmp(contig.name, rows[i]->contig) == 0; ++i)
            targetOrder.push_back(rows[i]);
    }
    // Applies the order to the table itself, so that its rows and targetOrder agree.
    tangent->conformTargets(targetOrder);
}

// Both names must occur among the header's samples; null entries are skipped and repeated names
// collapse in the set. Needs reads, so init calls it only when there are some.
void TNcnv::checkSamples() const
{
    const ReadFileHeader* header = ctx_->reads->getHeader();
    std::set<std::string> names;
    for (const char* s : header->samples)
        if (s)
            names.insert(s);
    if (!names.count(tumor_sample))
        throw InvalidArgument("Tumor sample not found in the input BAM file.");
    if (!names.count(normal_sample))
        throw InvalidArgument("Normal sample not found in the input BAM file.");
}

void TNcnv::merge(const Shard&, Algo::Result* result)
{
    // Takes ownership of the result, which is freed on return once its lists are copied.
    std::unique_ptr<Result> r(dynamic_cast<Result*>(result));
    if (!r)
        throw RuntimeError("TNcnv: unexpected shard result");
    // tumorSites already holds the sites from the file, and nothing may be added to them.
    if (noReadInput)
        return;
    // Sites are appended in the order shards are merged, and done passes them to the site files in
    // that order.
    normalSites.insert(normalSites.end(), r->normal.begin(), r->normal.end());
    tumorSites.insert(tumorSites.end(), r->tumor.begin(), r->tumor.end());
}

// The steps depend on each other: sites are grouped and prepared before they are segmented, and
// the SNP segments must exist before they are joined with the copy-number segments.
void TNcnv::done()
{
    // Written before the segmentation, so the counts are already on disk if a later step throws.
    if (!noReadInput) {
        writeSiteFile(outputPath + "_normal.het", normalSites, "normal", name_);
        writeSiteFile(outputPath + "_tumor.het", tumorSites, "tumor", name_);
    }
    // Neutral segments are merged by default; the option turns this off.
    if (!no_merge_neutral)
        cnvSegments->mergeNeutralSegments();
    // From here both ways of running are the same: tumorSites came either from merged shards or
    // from the site file. alleleData gets its own copy.
    alleleData.rawSites = tumorSites;
    alleleData.groupSitesByContig();
    alleleData.prepareSites();
    if (debug)
        fprintf(stderr, "Performing SNP segmentation.\n");
    snpSegmentation(alleleData, max_snp_iter, ctx_->tempDir, debug != 0);
    if (debug) {
        fprintf(stderr, "Number of SNP segments: %zu.\n", alleleData.snpSegments->segments.size());
        fprintf(stderr, "Merging SNP and CNV segments.\n");
    }
    std::vector<SegmentRecord> records = joinSegmentations(alleleData, *cnvSegments, debug != 0);
    // Every joined record is finished before mergeSmallSegments receives the list.
    for (SegmentRecord& r : records)
        finishSegmentRecord(r);
    records = mergeSmallSegments(alleleData, records, min_snp_width, debug != 0);
    if (debug) {
        fprintf(stderr, "Number of segments after initial merging: %zu.\n", records.size());
        fprintf(stderr, "Starts merging neighboring similar segments.\n");
    }
    fitAndWrite(records);
}

// Fits the model, then repeatedly merges similar neighbours, and makes sure that the segments
// written have been fitted after the last merge. With the defaults of two iterations and
// resampling after each, there are at most three fits: one at the start and one after each merge.
void TNcnv::fitAndWrite(const std::vector<SegmentRecord>& records)
{
    ACNVModeller model(records, alleleData, num_copyratio_samples, num_copyratio_burnin, num_allelefraction_samples,
                       num_allelefraction_burnin);
    // Merging needs a fit first, since its thresholds are measured in widths of the credible
    // intervals.
    model.fit();
    for (int32_t i = 1; i <= segment_merging_iter; ++i) {
        const size_t before = model.segments.size();
        model.mergeSimilarSegments(copyratio_thresh, allelefraction_thresh);
        const size_t after = model.segments.size();
        if (debug)
            fprintf(stderr, "Iteration %d: before merging: %zu segments, after merging: %zu segments.\n", i, before,
                    after);
        // An unchanged count means nothing was merged, so further iterations are pointless; one
        // last fit ends the loop early.
        if (after == before) {
            if (debug)
                fprintf(stderr, "Number of segments have converged. \nPerforming final model fitting.\n");
            model.fit();
            break;
        }
        // The last iteration refits whatever the resampling interval is, or the outputs could
        // describe segments as they were before merging.
        if (i == segment_merging_iter) {
            if (debug)
                fprintf(stderr, "Performing final model fitting.\n");
            // The branch below tests for 0 first because a remainder by 0 is undefined. With an
            // interval of 2 and five iterations that all merge something, fits follow iterations
            // 2, 4 and 5.
            model.fit();
        } else if (resample_after_iterations != 0 && i % resample_after_iterations == 0) {
            model.fit();
        }
    }
    model.writeOutputs(outputPath, tumor_sample, name_);
}

Algo::Engine* TNcnv::createEngine(const AlgoContext& ctx)
{
    // The engine keeps a reference to this stage for its settings, so the stage must outlive it.
    return new Engine(ctx, *this);
}

// A static object, constructed during program start-up, that ties the stage's class to its name.
static TemplateAlgoBuilder<TNcnv> tncnvBuilder("TNcnv", "_TNcnv");
