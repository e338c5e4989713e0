/*
 * Runs the copy-number stage in one of three modes: building a panel of normals, writing a
 * read-count table, or calling segments against a panel. The constructor parses the options and
 * fixes the mode and output paths, init settles targets and sample columns, merge adds up the
 * shards' counts, and done writes the table and then builds the panel or calls. Targets come from
 * a target file, a coverage table or the panel, and targetIndex maps each name to its row in the
 * count matrix. counts_ owns nothing: it points to the matrix counted from reads or to the loaded
 * table.
 */
#include "algo/cnv/CNV.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/CnvOptions.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/PonFile.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "algo/cnv/cnv_internal.h"
#include "base/ErrorFormat.h"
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

const char kUsage[] =
    "Usage for %s:\n"
    "  Create a panel of normals from one or more normal samples:\n"
    "    driver -r reference.fasta -i normal1.bam [-i normal2.bam ...] --algo %s \\\n"
    "           --target targets.bed --create_pon pon.hdf5\n"
    "  Call copy-number variants of a sample against a panel of normals:\n"
    "    driver -r reference.fasta -i sample.bam --algo %s --pon pon.hdf5 output.seg\n\n";

// The sequential boundary table holds (nperm * alpha)^2 / 2 entries, each
// found by a search: at 10000 (alpha 1 with the default nperm) it takes
// 200 MB and a minute; --alpha 5 would take gigabytes and hours.
constexpr double kMaxRejections = 10000;
constexpr int32_t kMaxPermutations = 1000000;

} // namespace

CNV::CNV(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1;
    // A help run ends here with neither options parsed nor a mode chosen, so the object has no
    // output path.
    if (printHelpRun(kUsage, [this](OptionTable& options) { declareOptions(options); })) {
        help = true;
        return;
    }
    // parseOptions comes first because chooseMode derives the other output names from outputPath
    // and reads the flags.
    parseOptions(argc, argv);
    chooseMode();
    if (debug != 0)
        printSettings();
}

CNV::~CNV() = default;

// Rows in the order of the help and of the settings print; only six carry help.
void CNV::declareOptions(OptionTable& options)
{
    const std::string& algo = name_;
    using cnv::integerRow;
    using cnv::realRow;
    options.inputFile({"target", 1, 0,
                       "Target file (Required) unless --pon or --coverage gives the targets; refused with them"},
                      target);
    integerRow(options, algo, "target_padding", "Target padding. Default 250 bps", target_padding, 0, INT_MAX);
    // The row lets 0 to 9 through; parseOptions refuses them afterwards, because a single range
    // cannot express "-1, or 10 and more".
    integerRow(options, algo, "target_min_split",
               "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split.", target_min_split,
               -1, INT_MAX);
    options.flag({"create_pon", 0, 0, "Create Panel of Normals from input BAMs"}, create_pon, true)
        .flag({"create_coverage", 0, 0, nullptr}, create_coverage, true)
        .inputFile({"coverage", 1, 0, "Path to target coverage file."}, coverage)
        .inputFile({"pon", 1, 0, "Panel of Normals file"}, pon);
    realRow(options, algo, "min_median_target_percentile", nullptr, min_median_target_percentile, 0, 100);
    realRow(options, algo, "max_zero_sample_percentile", nullptr, max_zero_sample_percentile, 0, 100);
    realRow(options, algo, "max_zero_target_percentile", nullptr, max_zero_target_percentile, 0, 100);
    realRow(options, algo, "outlier_median_sample_percentile", nullptr, outlier_median_sample_percentile, 0, 50);
    realRow(options, algo, "truncate_percentile", nullptr, truncate_percentile, 0, 49);
    integerRow(options, algo, "num_eigen_samples", nullptr, num_eigen_samples, INT_MIN, INT_MAX);
    options.flag({"no_qc", 0, 0, nullptr}, no_qc, true);
    realRow(options, algo, "alpha", nullptr, alpha, 0, 1);
    integerRow(options, algo, "nperm", nullptr, nperm, 100, kMaxPermutations);
    integerRow(options, algo, "min_target_per_segment", nullptr, min_target_per_segment, 2, 5);
    integerRow(options, algo, "kmax", nullptr, kmax, INT_MIN, INT_MAX);
    integerRow(options, algo, "nmin", nullptr, nmin, INT_MIN, INT_MAX);
    // The trimmed standard deviation needs some values kept and some cut.
    realRow(options, algo, "trim", nullptr, trim, 0.001, 0.49);
    // algo refers to the member name_, so the captured reference is still valid when the row is
    // parsed, after this function has returned.
    options.add({"undo_splits", 1, 0, nullptr}, [this, &algo](const char* v) {
        undo_splits = v;
        if (undo_splits != "prune" && undo_splits != "sdundo")
            throw InvalidArgument(algo + ": undoSplits option can only be 'prune' or 'sdundo'.");
    });
    realRow(options, algo, "undo_prune", nullptr, undo_prune, 0, 100);
    integerRow(options, algo, "undo_SD", nullptr, undo_SD, 1, INT_MAX);
    realRow(options, algo, "outlier_cutoff", nullptr, outlier_cutoff, -DBL_MAX, DBL_MAX);
    realRow(options, algo, "neutral_threshold", nullptr, neutral_threshold, 0, 1e6);
    options.flag({"dump_pon", 0, 0, nullptr}, dump_pon, true);
    integerRow(options, algo, "debug", nullptr, debug, INT_MIN, INT_MAX);
    // The current mask is passed in with the new text, so a repeated option works on the result of
    // the one before.
    options.add({"read_flag_mask", 1, 0, nullptr},
                [this](const char* v) { readFlagMask = parseReadFlagMask(readFlagMask, v ? v : "", kFixedFlagBits); });
}

void CNV::parseOptions(int argc, char** argv)
{
    const std::string& algo = name_;
    // The rows are bound to this object's members: parsing fills the fields directly, and the
    // checks below read the fields.
    OptionTable options(algo);
    declareOptions(options);
    parseOptionRows(options, argc, argv, {.unknownOption = ": invalid option", .quiet = false});
    // Before any check that reads them: an input that is an output of the
    // run is refused first.
    if (optind < argc)
        declareOutput(argv[optind]);
    declareOptionFiles(options);
    probeInputFiles();

    // 64 bits: 4 * kmax may leave 32.
    if ((int64_t)nmin <= 4 * (int64_t)kmax)
        throw InvalidArgument(algo + ": nmin should be larger than 4 * kmax.");
    // -1 turns splitting off and is let through; 0 to 9 stop here.
    if (target_min_split < 10 && target_min_split != -1)
        throw InvalidArgument(algo + ": Split size is too small to be feasible for CNV.");
    // 10000 permutations at alpha 0.01 give 100 and pass; 1000000 at 0.05 give 50000 and are
    // refused, although each value is within its own row's range.
    if (std::floor((double)nperm * alpha) > kMaxRejections)
        throw InvalidArgument(formatText("%s: nperm (%d) times alpha (%g) may not exceed %g: the segmentation would "
                                         "not end.",
                                         algo.c_str(), nperm, alpha, kMaxRejections));
    // Exactly one source supplies the targets. A coverage table comes first, with or without a
    // panel, then the panel, and only without both is a target file needed and loaded. --target
    // next to either is refused, not ignored.
    if (!coverage.empty()) {
        if (!target.empty())
            throw InvalidArgument(algo + ": No need to specify --target when coverage file is specified.");
    } else if (pon.empty()) {
        if (target.empty())
            throw InvalidArgument(algo + ": missing target file.");
        loadTargetFile();
    } else if (!target.empty()) {
        throw InvalidArgument(algo + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
    }
    outputPath = argv[requireOutputArgument(argc)];
}

void CNV::probeInputFiles() const
{
    // The interval loader would echo a binary file line by line, and a table
    // that cannot be read must not pass for an empty one: a file that is not
    // readable text is refused here, naming it, before any other check.
    for (const std::string* text : {&target, &coverage})
        if (!text->empty()) {
            TextFileReader in(name_, *text);
            std::string line;
            (void)in.next(line);
        }
    if (!pon.empty()) {
        // Opened and closed only to find a bad file early; the contents are read by loadPanel
        // during init.
        cnv::PonFile file;
        file.openReadOnly(pon);
        file.close();
    }
}

void CNV::loadTargetFile()
{
    // Filled only when the target file is the source of the targets, so it stays null in runs that
    // take them from a table or a panel.
    targetIntervals_ = std::make_unique<IntervalList>();
    // The loader has printed what went wrong.
    if (!targetIntervals_->load(target.c_str()))
        throw InvalidArgument(formatText("Failed to load intervals from file %s", redactSecrets(target).c_str()));
}

void CNV::chooseMode()
{
    const std::string& algo = name_;
    if (!ctx_->reference)
        throw InvalidArgument(algo + ": missing reference");
    // Runs without reads are legal as long as a coverage table supplies the counts, which is
    // checked at the end of this method.
    noReadInput = ctx_->reads == nullptr;
    // create_pon is tested first and so decides the mode when both creation flags are given. A
    // panel as input is refused here because this run is to write one.
    if (create_pon) {
        if (!pon.empty())
            throw InvalidArgument(algo + ": You should not define input Panel of Normals(PoN) file to create PoN.");
        // With both flags the panel takes the output path; the table keeps its
        // own name instead of being overwritten by the panel.
        targetWeights = outputPath + ".targetWeights";
        if (create_coverage)
            fprintf(stderr, "%s: the read-count table is written to %s, the panel of normals to %s.\n",
                    algo.c_str(), redactSecrets(targetWeights).c_str(), redactSecrets(outputPath).c_str());
    } else if (create_coverage) {
        // In this mode the table is the main output itself, without a suffix.
        targetWeights = outputPath;
    } else {
        if (pon.empty())
            throw InvalidArgument(algo + ": You need to define the file of Panel of Normals to run CNV, or use "
                                         "--create_pon option to create Panel of Normals. README.md, section "
                                         "\"Copy number\", shows how to make one from normal samples.");
        // An output named out.seg is accompanied by out.seg.targetWeights and out.seg.tn.tsv.
        targetWeights = outputPath + ".targetWeights";
        declareOutput(outputPath + ".tn.tsv");
    }
    // Applies to all three modes: counts must come from reads, from a table, or from both.
    if (noReadInput && coverage.empty())
        throw InvalidArgument(algo + ": You need to specify either the input BAM file(s) or input target weight "
                                     "file (use --coverage algo option).");
    // In table-only mode the two paths are the same and the output was already declared while
    // parsing.
    if (targetWeights != outputPath)
        declareOutput(targetWeights);
}

void CNV::printSettings() const
{
    // The command line and the paths pass through redactSecrets before they reach stderr; a new
    // setting that may hold a path should do the same.
    fprintf(stderr, "cmdline = %s.\n", redactSecrets(ctx_->commandLine).c_str());
    fprintf(stderr, "target = %s.\n", redactSecrets(target).c_str());
    fprintf(stderr, "padding = %d.\n", target_padding);
    fprintf(stderr, "split size = %d.\n", target_min_split);
    fprintf(stderr, "createPON = %s.\n", create_pon ? "True" : "False");
    fprintf(stderr, "pon = %s.\n", redactSecrets(pon).c_str());
    fprintf(stderr, "%s", formatText("minTargetMedianPercentile = %g.\n", min_median_target_percentile).c_str());
    fprintf(stderr, "%s", formatText("max_zero_percentile_by_sample = %g.\n", max_zero_sample_percentile).c_str());
    fprintf(stderr, "%s", formatText("max_Zero_percentile_by_target = %g.\n", max_zero_target_percentile).c_str());
    fprintf(stderr, "%s",
            formatText("outlier_sample_median_percentile = %g.\n", outlier_median_sample_percentile).c_str());
    fprintf(stderr, "%s", formatText("truncate_percentile = %g.\n", truncate_percentile).c_str());
    fprintf(stderr, "numEigenSamples = %d.\n", num_eigen_samples);
    fprintf(stderr, "output file = %s.\n", redactSecrets(outputPath).c_str());
    fprintf(stderr, "targetWeights = %s.\n", redactSecrets(targetWeights).c_str());
}

// ---- target and sample lists

void CNV::init()
{
    // The steps below depend on their order: the table is loaded before the panel, which is
    // checked against the table's targets, and the sample list comes last because it sizes the
    // count matrix by the number of targets.
    Algo::init();
    if (!coverage.empty())
        loadCoverageTable();
    if (!pon.empty())
        loadPanel();
    // Only targets from the target file are padded and split. Those of a table or panel are
    // indexed as they stand, since they must keep matching the rows they came with.
    if (targets.empty()) {
        prepareTargetFile();
        indexTargetFile();
    } else {
        indexTableTargets();
    }
    if (debug != 0)
        writeProcessedBed();
    // Counts the indexed names, which equals the number of rows because both indexing methods
    // refuse a repeated name.
    numTargets = targetIndex.size();
    if (numTargets == 0)
        throw InvalidArgument("Target file does not contain any valid entries.");
    if (numTargets < 5)
        throw InvalidArgument("Need more target probes for CNV calling.");
    makeSampleList();
}

void CNV::loadCoverageTable()
{
    coverageTable_.reset(
        cnv::TargetWeightMatrix::readReadCounts(coverage, false, cnv::TargetWeightMatrix::Cells::kCounts,
                                                name_ + " --coverage"));
    if (coverageTable_->nRows == 0 || coverageTable_->nCols == 0)
        throw InvalidArgument("Input target Covrerage cannot be empty.");
    // The list holds pointers, so this copy shares the table's target objects instead of
    // duplicating them.
    targets = coverageTable_->targets;
}

void CNV::loadPanel()
{
    panel_ = std::make_unique<cnv::PanelOfNormals>(pon.c_str());
    // Happens before the comparison of targets, so the dump is there even when the run then stops
    // on a mismatch.
    if (dump_pon)
        panel_->dump(outputPath + ".pon");
    // An empty list means that no coverage table was loaded, and the panel's targets are taken.
    // Otherwise the table's list stays in use and has to agree with the panel's, because rows are
    // matched between the two.
    if (targets.empty())
        targets = panel_->rawTargets;
    else if (!coverageTable_->sameTargets(panel_->rawTargets, false, debug != 0))
        throw InvalidArgument("ERROR: Target list in Coverage file does not match that in the Panel of Normals: " +
                              targetMismatch());
}

std::string CNV::targetMismatch() const
{
    const std::string table = redactSecrets(coverage), panelFile = redactSecrets(pon);
    const cnv::TargetWeightMatrix::ShortLine& skipped = coverageTable_->firstShortLine;
    // Both counts are always part of the message; what follows adds the first specific difference
    // found, from the likeliest cause to a plain change of position.
    std::string why = formatText("%s --coverage %s has %d targets, --pon %s has %zu", name_.c_str(), table.c_str(),
                                 coverageTable_->nRows, panelFile.c_str(), panel_->rawTargets.size());
    // A row missing a column is skipped by the reader, which is the usual
    // cause: name it first.
    if (skipped.line != 0)
        return why + formatText("; line %d of %s has %d tab-separated fields where %d are needed (contig, start, "
                                "stop, name and one count per sample) and was skipped",
                                skipped.line, table.c_str(), skipped.fields, skipped.needed);
    // Indexed by name so that a target is found even if the rows are in another order. emplace
    // keeps the first row of a repeated name.
    std::map<std::string, const IntervalList::Target*> inTable;
    for (const IntervalList::Target* t : coverageTable_->targets)
        inTable.emplace(t->name, t);
    for (const IntervalList::Target* t : panel_->rawTargets) {
        auto at = inTable.find(t->name);
        if (at == inTable.end())
            return why + formatText("; the panel's target %s (%s:%u-%u) is not in the table", t->name.c_str(),
                                    t->contig, t->start, t->end);
        const IntervalList::Target* u = at->second;
        // The contigs are C strings, so their text is compared; == would compare addresses.
        if (std::strcmp(u->contig, t->contig) != 0 || u->start != t->start || u->end != t->end)
            return why + formatText("; target %s is %s:%u-%u in the table and %s:%u-%u in the panel",
                                    t->name.c_str(), u->contig, u->start, u->end, t->contig, t->start, t->end);
    }
    // Reached when each panel target is in the table at the same position, for instance when the
    // table has extra targets or another order. The counts are then all there is to report.
    return why;
}

void CNV::prepareTargetFile()
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions, lengths;
    ctx_->reference->getContigs(contigs, positions);
    // The length of each reference contig by name, handed to prepareTargets together with the
    // padding and split size.
    for (const Contig& contig : contigs)
        lengths.emplace(contig.name, (uint32_t)contig.end);
    // Fills contigTargets, which indexTargetFile then turns into rows, so the two calls must stay
    // in this order.
    cnv::prepareTargets(*targetIntervals_, target_padding, target_min_split, target, contigTargets, lengths, name_);
}

void CNV::indexTargetFile()
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    // Walking the reference's contigs, not the map, puts the rows in reference order however the
    // target file is sorted. Contigs without targets add nothing.
    for (const Contig& contig : contigs) {
        auto at = contigTargets.find(contig.name);
        if (at == contigTargets.end())
            continue;
        for (const IntervalList::Target& t : at->second) {
            if (t.name.empty())
                throw InvalidArgument("Target name cannot be empty in the input bed file: " +
                                      cnv::namelessTargetLine(target, targetIntervals_->kinds(), t, name_));
            // The size before the append is the new target's row, so targetIndex, targets and the
            // matrix rows share one numbering.
            if (!targetIndex.emplace(t.name, (int32_t)targets.size()).second)
                throw InvalidArgument(formatText("Target name %s is not unique.", t.name.c_str()));
            // Points into the vector held by contigTargets, so those vectors may not grow or be
            // reordered from here on. The erasing below does no harm, as it removes only contigs
            // whose targets were not listed.
            targets.push_back(&t);
        }
    }
    // Contigs the reference lacks are dropped, so engines never see them.
    for (auto it = contigTargets.begin(); it != contigTargets.end();)
        it = positions.count(it->first) ? std::next(it) : contigTargets.erase(it);
}

void CNV::indexTableTargets()
{
    // Rows are numbered in the order of the table or panel, which keeps them aligned with its
    // stored values.
    for (size_t i = 0; i < targets.size(); ++i)
        // A repeated name would leave rows that no count reaches.
        if (!targetIndex.emplace(targets[i]->name, (int32_t)i).second)
            throw InvalidArgument(formatText("Target name %s is not unique.", targets[i]->name.c_str()));
    // Orders by start and then by end, so of 100-300 and 100-200 the second comes first.
    auto byPosition = [](const IntervalList::Target& a, const IntervalList::Target& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    };
    // Each pass takes one stretch of neighbouring rows on the same contig, from i up to but not
    // including j, and goes on from j.
    for (size_t i = 0; i < targets.size();) {
        size_t j = i;
        std::vector<IntervalList::Target> run;
        while (j < targets.size() && std::strcmp(targets[j]->contig, targets[i]->contig) == 0)
            run.push_back(*targets[j++]);
        // Sorts copies, so the row numbers given above stay as they are: rows 0 at 500-600 and 1
        // at 100-200 are listed as 1, 0 here, while targetIndex still gives 0 and 1. Equal
        // positions keep their table order.
        std::stable_sort(run.begin(), run.end(), byPosition);
        contigTargets[targets[i]->contig] = std::move(run);
        i = j;
    }
    if (debug == 3)
        for (const auto& [contig, list] : contigTargets)
            fprintf(stderr, "Contig %s: %zu targets.\n", contig.c_str(), list.size());
}

void CNV::writeProcessedBed() const
{
    // Written under a temporary name and renamed when complete, like every output.
    TextFileWriter file;
    // The name is fixed and relative, so the file lands in the working directory, and a later
    // debug run there replaces it.
    if (!file.tryOpen("processed.bed"))
        throw RuntimeError(formatError("%s: Failed to open file %s: %s\n", "CNV", "processed.bed", strerror(errno)));
    std::string text;
    // Lists the targets in row order, after any padding and splitting, so line n of the file
    // belongs to row n - 1 of the counts.
    for (const IntervalList::Target* t : targets)
        appendFormat(text, "%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
    file.write(text);
    file.commit("CNV");
}

void CNV::makeSampleList()
{
    if (!noReadInput) {
        const ReadFileHeader* header = ctx_->reads->getHeader();
        // The set sorts the names and drops repeats, so read groups of one sample share a column:
        // S2, S1, S2 give S1 column 0 and S2 column 1, whatever the order of the input files.
        std::set<std::string> names;
        for (const char* s : header->samples)
            if (s)
                names.insert(s);
        // Without a sample there would be no column to count into.
        if (names.empty())
            throw InvalidArgument("ERROR: The read groups of the input files name no sample (SM).");
        samples.assign(names.begin(), names.end());
        for (size_t i = 0; i < samples.size(); ++i)
            sampleIndex[samples[i]] = (int32_t)i;
        // One row per target and one column per sample. Since it takes its targets from the same
        // list, its rows line up with those of a coverage table, on which the joining of columns
        // in done relies.
        ownCounts_ = std::make_unique<cnv::TargetWeightMatrix>((int32_t)targets.size(), (int32_t)samples.size());
        ownCounts_->labels = std::make_shared<cnv::LabelStore>();
        for (const std::string& s : samples)
            ownCounts_->sampleNames.push_back(ownCounts_->labels->keep(s));
        ownCounts_->targets = targets;
        counts_ = ownCounts_.get();
    } else {
        // Without reads the loaded table is itself the count matrix, and its column names become
        // the sample list. chooseMode has made sure that there is a table in this case.
        counts_ = coverageTable_.get();
        samples.assign(counts_->sampleNames.begin(), counts_->sampleNames.end());
    }
    // Counts only the columns at hand now; with reads and a table together, done adds the table's
    // columns later.
    numSamples = samples.size();
    // Reads and a coverage table together would give several columns, whose
    // segments would overwrite one another in the one output file.
    const size_t tableSamples = coverageTable_ && !noReadInput ? (size_t)coverageTable_->nCols : 0;
    // One sample from reads and one table column make 1 + 1 = 2, which is refused for calling.
    // Both creation modes accept several columns.
    if (!create_pon && !create_coverage && numSamples + tableSamples >= 2)
        throw InvalidArgument("ERROR: Only a single-sample BAM file is supported for CNV call.");
    // Panels counted from reads alone need at least three samples. With a coverage table this test
    // does not apply, as numSamples may not include the table's columns yet.
    if (create_pon && !coverageTable_ && numSamples <= 2)
        throw InvalidArgument(
            "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
    if (!noReadInput) {
        fprintf(stderr, "Sample list (total %zu):\n", samples.size());
        if (debug != 0)
            for (size_t i = 0; i < samples.size(); ++i)
                fprintf(stderr, "%zu. %s\n", i + 1, samples[i].c_str());
    }
    fprintf(stderr, "Target list (total %zu).\n", (size_t)numTargets);
}

// ---- shard results and the end of the run

void CNV::merge(const Shard&, Algo::Result* result)
{
    // Takes over the shard's result, so its memory is released on every way out of this method
    // once the cast has succeeded.
    std::unique_ptr<Result> r(dynamic_cast<Result*>(result));
    if (!r)
        throw RuntimeError("CNV: unexpected shard result");
    // Adds instead of assigning, because a target may get reads from several shards: 12 and 30 for
    // the same cell end as 42. The outer key is the target's row, j the sample's column.
    for (const auto& [index, column] : r->counts)
        for (size_t j = 0; j < column.size() && j < numSamples; ++j)
            counts_->rows[(size_t)index][j] += column[j];
    readsWithoutSample_ += r->withoutSample;
}

void CNV::done()
{
    // The cells were added to directly.
    counts_->rowMediansValid = counts_->columnMediansValid = false;
    // Reported once for the whole run, from the total that merge gathered over the shards.
    if (readsWithoutSample_)
        fprintf(stderr, "%llu reads whose read group names no listed sample were not counted.\n",
                (unsigned long long)readsWithoutSample_);
    // With both inputs counts_ points to ownCounts_, so the appended columns are part of the table
    // written below and of the panel built from it. The names and numSamples are taken again
    // because the matrix has grown.
    if (coverageTable_ && !noReadInput) {
        ownCounts_->appendColumns(*coverageTable_);
        samples.assign(ownCounts_->sampleNames.begin(), ownCounts_->sampleNames.end());
        numSamples = samples.size();
    }
    // Written in all three modes and before the panel or the calls, so the counts are already
    // stored if a later step throws.
    counts_->writeReadCounts(targetWeights);
    if (create_pon)
        createPanel();
    else if (!create_coverage)
        callSegments();
    // The matrices are released only after the last step that reads them. counts_ pointed to one
    // of the two, so it is cleared as well.
    panel_.reset();
    ownCounts_.reset();
    coverageTable_.reset();
    counts_ = nullptr;
}

Algo::Engine* CNV::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

static TemplateAlgoBuilder<CNV> cnvBuilder("CNV", "CNV");
