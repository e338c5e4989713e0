// The stage of the evaluation: its options and tracks, the merge of the
// engines' cells and the report at the end.
#include "algo/vqsr/VariantEvaluator.h"
#include "algo/vqsr/VariantEvaluator_internal.h"
#include "algo/vqsr/vqsr_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/vcf/VCFCache.h"

using namespace vareval;

namespace {

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                      "[algo_options] --eval eval.vcf report.txt\n\n";

} // namespace

VariantEvaluator::Evaluation::~Evaluation() = default;

// Works in a fixed order: parse the options, declare the output, compare the contigs, number the
// tracks, open the caches, then open the report. Bad input therefore fails before the report is
// opened.
VariantEvaluator::VariantEvaluator(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    // Tested once the output is declared too: no file is read before.
    ContigChecks contigChecks;
    // Registers a track file as input and queues it for checkContigs, which runs after the parse
    // because it needs the whole list.
    auto checked = [&](const char* path, bool strict) {
        declareInput(path);
        contigChecks.emplace_back(path, strict);
    };
    // Name-keyed: a later track of a name replaces the earlier one.
    std::map<std::string, std::string> comps, evals;
    std::set<std::string> knownNames;
    std::string pending;
    OptionTable options;
    options
        .add({"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile},
             [&](const char* path) {
                 checked(path, false);
                 comps["dbsnp"] = path;
             })
        .add({"known", 1, 'k', "Known variants file"},
             [&](const char* name) {
                 knownNames.insert(name);
                 // The value is a track name; a file of that name is read too,
                 // and then it must be one that can be read.
                 struct stat st;
                 if (stat(name, &st) == 0) {
                     const TextFileReader probe(name_, name);
                     checked(name, false);
                 }
             })
        .add({"comp", 1, 0, "Comparison file", OptionArg::kInputFile},
             [&](const char* path) {
                 checked(path, true);
                 comps[pending.empty() ? "comp" : pending] = path;
             })
        .add({"eval", 1, 0, "Evaluation file (required)", OptionArg::kInputFile},
             [&](const char* path) {
                 checked(path, true);
                 evals[pending.empty() ? "eval" : pending] = path;
             })
        .text({"name", 1, 0, "Track name for the next comp or eval file"}, pending);
    // A help run ends here with report_ still closed, which is why done() tests isOpen() first.
    if (printHelpRun(options, kUsage))
        return;
    outputPath_ = argv[parseCommand(options, argc, argv)];
    requireRunInputs(kNeedsReference);
    if (evals.empty())
        throw InvalidArgument(name_ + ": no evaluation track");
    declareOutput(outputPath_);
    checkContigs(ctx.reference, contigChecks, name_);
    // The map iterates in name order, so track numbers follow names and not the command line:
    // "comp" becomes 0 and "dbsnp" 1, and --known dbsnp then stores 1 in knownComps_. Names and
    // files are pushed together so that one number serves both lists.
    for (const auto& [name, file] : comps) {
        if (knownNames.count(name))
            knownComps_.insert((int32_t)compNames_.size());
        compNames_.push_back(name);
        compFiles_.push_back(file);
    }
    for (const auto& [name, file] : evals) {
        evalNames_.push_back(name);
        evalFiles_.push_back(file);
    }
    for (const std::string& f : evalFiles_)
        evalCaches_.push_back(std::make_unique<VCFCache>(f, GenomeIndex::Param{}));
    for (const std::string& f : compFiles_)
        compCaches_.push_back(std::make_unique<VCFCache>(f, GenomeIndex::Param{}));
    // Opened now so that a path that cannot be written fails before the walk.
    if (!report_.tryOpen(outputPath_)) {
        std::perror(redactSecrets(outputPath_).c_str());
        throw InvalidArgument("VariantEvaluator: failed to open output file");
    }
}

VariantEvaluator::~VariantEvaluator()
{
    for (Evaluation* e : cells_)
        delete e;
}

void VariantEvaluator::init()
{
    // Sharded runs would each write a report of their shards alone.
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    // The evaluators keep a pointer to processedLoci_ and the novelty stratifier a reference to
    // knownComps_. Both are members of the stage, so rows printed in done() see the total summed
    // over all merges.
    stratifiers_ = makeStratifiers(compNames_, evalNames_, knownComps_);
    evaluators_ = makeEvaluators(&processedLoci_);
    cellCount_ = kEvaluatorCount;
    for (const auto& s : stratifiers_) {
        states_.push_back(s->states());
        // One cell per evaluator and combination of states: two comp tracks, one eval track, one
        // expression state and three novelty states make 6 combinations, hence 48 cells for eight
        // evaluators.
        cellCount_ *= (uint32_t)s->states().size();
    }
    cells_.assign(cellCount_, nullptr);
}

// Takes ownership of the result, which is freed on return together with the cells still in it.
void VariantEvaluator::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    processedLoci_ += r->processedLoci;
    for (size_t i = 0; i < r->cells.size() && i < cells_.size(); ++i) {
        Evaluation*& from = r->cells[i];
        if (!from)
            continue;
        if (cells_[i]) {
            // The evaluator is the fastest-running part of the cell number, so the remainder finds
            // the one that knows the counters' real type.
            evaluators_[i % kEvaluatorCount]->merge(cells_[i], from);
        } else {
            cells_[i] = from;
            // The counters now belong to the stage; without the reset the Result's destructor
            // would delete them as well.
            from = nullptr;
        }
    }
}

void VariantEvaluator::done()
{
    if (!report_.isOpen())
        return;
    try {
        writeReport(report_, ReportCells{evaluators_, stratifiers_, states_, cells_});
        report_.commit(name_);
    } catch (...) {
        // Drops the unfinished report before the error travels on, so a partial one is not left
        // behind.
        report_.abandon();
        throw;
    }
    evalCaches_.clear();
    compCaches_.clear();
}

Algo::Engine* VariantEvaluator::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Frees the cells that merge() did not adopt; adopted ones are null here.
VariantEvaluator::Result::~Result()
{
    for (Evaluation* e : cells)
        delete e;
}

static TemplateAlgoBuilder<VariantEvaluator> builder("VariantEvaluator", "__INTERNAL__");
