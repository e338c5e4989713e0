/*
 * Settles the options of the selected stage, declares the files it reads and writes, gathers what
 * the engines return and then runs the steps. The stage has to be final before files are declared,
 * the model is loaded or inputs are checked, since all of these branch on it. During the walk,
 * merge adds shards to the records and the coverage. Afterwards done turns records into
 * signatures, signatures into candidates and candidates into calls, and these pass from step to
 * step in member containers. When the steps run as separate stages, the files named after the
 * signature and candidate paths take the containers' place.
 */
#include "algo/sv/longread/LongReadSV.h"

#include "algo/ReadWriterAlgo.h"
#include "algo/sv/longread/CandidateModelTrain.h"
#include "algo/sv/longread/SvCluster.h"
#include "algo/sv/longread/SvReadFloors.h"
#include "algo/sv/longread/SvTraining.h"

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"
#include "base/Timer.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"


#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

// A help run returns early, with only the header line and the program line set: no option is
// parsed, no model is loaded and the coverage has no bins.
LongReadSV::LongReadSV(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]), header_(std::make_unique<VCFHeader>())
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    addCommandLineHeader(argc, argv);
    programLine_ = buildOutputCommandLine(ctx.commandLine, argc, argv);
    if (printHelpRun("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                     [this](OptionTable& options) { declareOptions(options); }))
        return;
    parseOptions(argc, argv);
    output = argv[requireOutputArgument(argc, StageCommand{}.allowingMore(true))];
    checkStage();
    // Before any input is read: an output that is an input is refused first.
    declareFiles();
    // The model's modes overwrite the ones in param_ here, before the tests below read them. A key
    // that the model does not carry leaves the default 0, and a value that is not a whole number
    // stops the run.
    if (!model.empty()) {
        declareInput(model);
        model_.loadModel(model);
        header_->setMeta("MirovaneModelID", model_.model_id.c_str());
        for (auto [key, field] : {std::pair<const char*, int32_t*>{"call_mode", &param_.call_mode},
                                  std::pair<const char*, int32_t*>{"group_mode", &param_.group_mode}}) {
            auto it = model_.other_options.find(key);
            if (it != model_.other_options.end() && parseWholeInt(it->second.c_str(), INT_MIN, INT_MAX, *field) != 0)
                throw InvalidArgument(name_ + ": invalid " + key + " " + it->second);
        }
    } else if (param_.stage == -1 || param_.stage == 2) {
        // Only the calling step needs a model, so stages 0, 1, 98 and 99 go on without one.
        throw InvalidArgument(name_ + ": missing model file; give one with --model (README.md, section \"Long reads\", "
                                      "trains one with scripts/train-longreadsv-model)");
    }
    // Has to follow the model load, because call_mode has no option and changes only there. Mode 1
    // lowers the span from its default 10000 to 2000.
    if (param_.call_mode == 1)
        param_.min_large_del_span = 2000;
    // Only warns: the run goes on and callCandidates still opens the haplotype BAM.
    if (!bam_output.empty() && param_.group_mode != 0 && (param_.stage == -1 || param_.stage == 2))
        fprintf(stderr,
                "WARN: %s: --bam_output %s gets no record: model %s sets group_mode %d (\"other_options\" of the "
                "JSON it was trained from), and haplotypes and realigned reads are written only with group_mode 0\n",
                name_.c_str(), redactSecrets(bam_output).c_str(), redactSecrets(model).c_str(), param_.group_mode);
    // Together the two tests demand both truth files. A BED alone is reported as a missing VCF; a
    // VCF alone, or neither file, as a missing BED.
    if (param_.stage == 99) {
        if (!truth_bed.empty() && truth_vcf.empty())
            throw InvalidArgument(name_ + ": missing truth_vcf file");
        if (truth_bed.empty())
            throw InvalidArgument(name_ + ": missing truth_bed file");
    }
    // Reached with --stage 98 given alone: checkStage picks stage 98 by itself only when
    // --train_param is present.
    if (param_.stage == 98 && train_param.empty())
        throw InvalidArgument(name_ + ": missing train config file");
    // A bad parameter file stops the run before the walk, and so does a
    // model that would replace one of the tables it is trained from.
    if (param_.stage == 98)
        declareInputs(CandidateModelTrain(1).checkParamFile(train_param));
    checkInputs();
    ctx.reference->getContigs(contigs.list, contigs.index);
    // Only a whole run both walks the inputs and calls from them.
    if (param_.stage == -1 && ctx.reads) {
        // Sized by the contigs of the read header, not of the reference, because merge reports
        // walked shards by the tid of that same header.
        floors_ = std::make_unique<SvReadFloors>();
        floors_->setUp(ctx.reads->getHeader()->contigs, ctx.reads->getHeader()->handles.size());
    }
    // One vector of zero counts for each reference contig, in the order of contigs.list. merge
    // relies on this when it uses a position from contigs.index to pick the bins.
    coverage.bins.resize(contigs.list.size());
    for (size_t i = 0; i < contigs.list.size(); ++i)
        coverage.bins[i].assign(coverageBinCount(contigs.list[i].end, param_.coverage_bin), 0);
}

LongReadSV::~LongReadSV() = default;

// The loop starts at argv[0], which supplies the name after "--algo". Secrets are redacted from
// the joined text, so a token split over several arguments is seen whole, before it goes into the
// VCF header.
void LongReadSV::addCommandLineHeader(int argc, char** argv)
{
    std::string text = ctx_->commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    addCommandLineLine(*header_, name_, "\"" + redactSecrets(text) + "\"");
}

// Used for both the help text and the parsing, so the two list the same rows. The readers store
// straight into members of this stage, so a table must not be used after the stage is gone.
void LongReadSV::declareOptions(OptionTable& options)
{
    // Whole decimal numbers only: a stray letter must not quietly become 0.
    auto number = [this](const char* option, int32_t& target, int lowest, int highest) {
        // This closure runs after declareOptions has returned. It therefore copies the name and
        // the limits, and its one reference, target, has to name something that still exists then,
        // such as a field of param_.
        return [this, option, &target, lowest, highest](const char* text) {
            int v = 0;
            // Leading white space is refused before parsing, so " 5" is an error and not 5. The
            // target is written only after the whole text has passed, so a bad value leaves the
            // field as it was.
            if (std::isspace((unsigned char)*text) || parseWholeInt(text, lowest, highest, v) != 0)
                throw InvalidArgument(name_ + ": invalid " + option + " " + text);
            target = v;
        };
    };
    // Takes a number, not a word: "0" is off, "1", "2" and "-1" are on, and "true" is an error.
    // The inner reader fills a local, so the bool changes only after a good parse.
    auto onOff = [number](const char* option, bool& target) {
        return [number, option, &target](const char* text) {
            int32_t v = 0;
            number(option, v, INT_MIN, INT_MAX)(text);
            target = v != 0;
        };
    };
    // A row's kind and range, for the rows built from a number reader.
    auto row = [](const char* name, const char* help, int lowest, int highest) {
        return OptionSpec{name, 1, 0, help, OptionArg::kInteger, (double)lowest, (double)highest};
    };
    auto integer = [&](const char* name, const char* help, int32_t& target, int lowest, int highest) {
        options.add(row(name, help, lowest, highest), number(name, target, lowest, highest));
    };
    auto flag = [&](const char* name, bool& target) {
        options.add(row(name, nullptr, INT_MIN, INT_MAX), onOff(name, target));
    };
    // Every option takes a value; rows without help text are hidden. Sizes,
    // counts and distances are not negative.
    integer("min_map_qual", "Minimum read mapping quality (default: 20)", param_.min_map_qual, 0, 255);
    options.add({"read_flag_mask", 1, 0, nullptr}, [this](const char* text) {
        param_.read_flag_mask = parseReadFlagMask(param_.read_flag_mask, text, param_.read_flag_keep);
    });
    integer("min_sv_size", "Minimum sv size (default: 40)", param_.min_sv_size, 0, INT_MAX);
    integer("max_sv_size", nullptr, param_.max_sv_size, 0, INT_MAX);
    integer("max_bnd_off_dist", nullptr, param_.max_bnd_off_dist, 0, INT_MAX);
    integer("min_bridge", nullptr, param_.min_bridge, 0, INT_MAX);
    integer("min_sv_cluster", nullptr, param_.min_sv_cluster, 0, INT_MAX);
    // The stage list is checked after parsing, with its own message.
    integer("stage", nullptr, param_.stage, -1, 99);
    integer("debug", nullptr, param_.debug, INT_MIN, INT_MAX);
    options.text({"candidate", 1, 0, nullptr}, candidate).text({"signature", 1, 0, nullptr}, signature);
    integer("min_dp", "Minimum depth (default: 2)", param_.min_dp, 0, INT_MAX);
    options.add({"min_af", 1, 0, "Minimum af (default 0.15)", OptionArg::kReal, 0, 1}, [this](const char* text) {
        double af = 0;
        // Refuses an empty text and hexadecimal forms, such as "0x1p-2" for 0.25, before parsing.
        // The range test is written as a negation so that NaN, which fails every comparison, is
        // refused too.
        if (!*text || std::isspace((unsigned char)*text) || std::strpbrk(text, "xX") ||
            parseWholeDouble(text, af) != 0 || !(af >= 0 && af <= 1))
            throw InvalidArgument(name_ + ": invalid min_af " + text);
        param_.min_af = af;
    });
    integer("max_var_size_bndf", nullptr, param_.max_var_size_bndf, 0, INT_MAX);
    integer("max_depth", nullptr, param_.max_depth, 0, INT_MAX);
    flag("indel_ignore_bnd", param_.indel_ignore_bnd);
    // Declared where it is written (stages -1 and 2), ignored in the others
    // as every file of another step is.
    options.outputFile({"bam_output", 1, 0, nullptr}, bam_output);
    flag("ignore_bnd", param_.ignore_bnd);
    integer("group_shard_size", nullptr, param_.group_shard_size, 0, INT_MAX);
    // Files whose role follows --stage are declared by stage after parsing.
    options.text({"truth_bed", 1, 0, nullptr}, truth_bed)
        .text({"truth_vcf", 1, 0, nullptr}, truth_vcf)
        .text({"train_param", 1, 0, nullptr}, train_param)
        .inputFile({"model", 1, 0, "Model file name"}, model);
    integer("debug_group", nullptr, param_.debug_group, -1, INT_MAX);
}

void LongReadSV::parseOptions(int argc, char** argv)
{
    // The table can be local: by the time it is destroyed, its readers have stored the values in
    // the members.
    OptionTable options;
    declareOptions(options);
    parseOptionRows(options, argc, argv);
}

// Stages -1, 0 and 2 share the last branch. Stages 1 and 99 do not declare the positional output,
// because they write under the candidate path instead.
void LongReadSV::declareFiles()
{
    if (param_.stage == 1) {
        // The candidate step reads the signatures and the coverage back, but not the ".align" file
        // that the signature step also writes.
        declareInputs({signature, signature + ".cov"});
    } else if (param_.stage == 99) {
        declareInputs({candidate, truth_bed, truth_vcf});
        // The suffix goes after the full candidate path, extension included: "c.txt" gives
        // "c.txt_all.csv".
        for (const char* suffix : {"_all.csv", "_train.csv", "_valid.csv", "_test.csv"})
            declareOutput(candidate + suffix);
    } else if (param_.stage == 98) {
        declareInput(train_param);
        declareOutput(output);
    } else {
        if (param_.stage == 2)
            declareInput(candidate);
        declareOutput(output);
        if (companionIsOutput()) {
            declareOutput(candidateCompanion(".apply"));
            if (writesCallFile())
                declareOutput(candidateCompanion(".call"));
        }
        if (!bam_output.empty())
            declareOutput(bam_output);
    }
    // The same predicates decide here and at the point of writing, so a change to one of them
    // moves the declaration and the write together.
    if (writesSignatureFiles())
        for (const char* suffix : {"", ".align", ".cov"})
            declareOutput(signature + suffix);
    if (writesCandidateFile())
        declareOutput(candidate);
}

void LongReadSV::checkStage()
{
    // A reference, so the assignment below changes param_ itself and the later checks see stage
    // 98.
    int32_t& stage = param_.stage;
    if (!train_param.empty()) {
        if (stage != -1 && stage != 98)
            throw InvalidArgument(name_ + ": invaid stage with --train_param");
        stage = 98;
        return;
    }
    // The option's range lets 3 to 97 through; they are refused here.
    if (stage != -1 && stage != 0 && stage != 1 && stage != 2 && stage != 98 && stage != 99)
        throw InvalidArgument(name_ + ": invaid stage");
    // Stage -1 passes both path tests without either path, since its steps hand their data over in
    // memory.
    if ((stage == 0 || stage == 1) && signature.empty())
        throw InvalidArgument(name_ + ": missing signature file");
    if ((stage == 1 || stage == 2 || stage == 99) && candidate.empty())
        throw InvalidArgument(name_ + ": missing candidate file");
}

void LongReadSV::checkInputs()
{
    // Stages 1, 98 and 99 work from files made earlier and need no reads. Stage 2 starts from a
    // candidate file but still calls from the reads.
    const bool referenceOnly = param_.stage == 1 || param_.stage == 98 || param_.stage == 99;
    requireRunInputs(referenceOnly ? kNeedsReference : kNeedsReference | kNeedsReads);
}

// In a whole run any debug value other than 0 turns the file on, negative ones included. The same
// holds for the two predicates below.
bool LongReadSV::writesSignatureFiles() const { return param_.stage == 0 || (param_.stage == -1 && param_.debug != 0); }

bool LongReadSV::writesCandidateFile() const { return param_.stage == 1 || (param_.stage == -1 && param_.debug != 0); }

bool LongReadSV::writesCallFile() const { return param_.stage == 2 || (param_.stage == -1 && param_.debug != 0); }

// With candidate "out/c.txt", ".apply" gives "out/c.txt.apply". Without a candidate path and with
// run directory "/tmp/r" it gives "/tmp/r/.apply", and with neither it is just ".apply".
std::string LongReadSV::candidateCompanion(const char* suffix) const
{
    return companionIsOutput() ? candidate + suffix : ctx_->tempDir + "/" + suffix;
}

bool LongReadSV::companionIsOutput() const { return !candidate.empty() || ctx_->tempDir.empty(); }

Algo::Engine* LongReadSV::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Takes ownership of the result, which must be this class's own Result because the cast is not
// checked. Shared members are changed without a lock, so two calls must not overlap.
void LongReadSV::merge(const Shard& shard, Algo::Result* result)
{
    // Comes before the null test so that a shard that returned no result is still noted as walked.
    // The reads are present here, since floors_ is made only when they are.
    if (floors_ && shard.contig)
        floors_->walked(ctx_->reads->getHeader()->getTid(shard.contig), shard.begin, shard.end);
    if (!result)
        return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    for (ReadAlignment& a : r->records)
        records.push_back(std::move(a));
    // A shard without a contig, or on one the reference lacks, adds no coverage; its records and
    // read totals still count.
    auto it = shard.contig ? contigs.index.find(shard.contig) : contigs.index.end();
    if (it != contigs.index.end() && !r->coverage.empty()) {
        std::vector<uint64_t>& bins = coverage.bins[it->second];
        // The first count of the result belongs to the bin holding shard.begin. With bins of 100,
        // a shard starting at 250 that brings 3 counts adds to bins 2, 3 and 4. If the contig had
        // only 4 bins, the message below would be printed and the third count dropped by the
        // loop's bound.
        const uint64_t s = shard.begin / (uint64_t)param_.coverage_bin, n = r->coverage.size(), g = bins.size();
        if (g < s + n)
            fprintf(stderr, "Assertion failed : shard %s:%d-%d coverage.size()%d >= shard_s_idx %d + r->coverage.size() %d",
                    shard.contig, (int32_t)shard.begin, (int32_t)shard.end, (int32_t)g, (int32_t)s, (int32_t)n);
        // Bins cut by a shard border get reads from both shards: they add up.
        for (uint64_t k = 0; k < n && s + k < g; ++k)
            bins[s + k] += r->coverage[k];
    }
    // Sum and count are kept apart so that shards add up exactly; the average is taken only when
    // it is asked for.
    coverage.readLengthSum += r->lengthSum;
    coverage.readCount += r->readCount;
    differences_.add(r->differences);
}

void LongReadSV::warnAboutCallingModes() const
{
    // A read whose bases differ from the reference in more than this share
    // cannot match even its own allele's consensus when reads are grouped
    // by alignment, so calls fall back to the few reads that match.
    const double allowed = 1 - param_.min_clip_identity;
    // Warns only above half: of 100 counted reads, 50 stay silent and 51 warn. Zero counted reads
    // also return here, which keeps the percentage below from dividing by zero.
    if (model.empty() || !groupsByAlignment() || 2 * differences_.above <= differences_.reads)
        return;
    fprintf(stderr,
            "WARN: %s: %.0f%% of the reads (%llu with NM tags) differ from the reference in more than %.0f%% of "
            "their aligned bases, more than grouping reads by alignment allows, and model %s sets call_mode 0 and "
            "group_mode 0 (keys of \"other_options\" in the JSON it was trained from): calls may rest on 2 reads; "
            "train it with \"other_options\": {\"call_mode\": \"1\", \"group_mode\": \"2\"} as "
            "scripts/train-longreadsv-model does\n",
            name_.c_str(), 100.0 * (double)differences_.above / (double)differences_.reads,
            (unsigned long long)differences_.reads, 100 * allowed, redactSecrets(model).c_str());
}

void LongReadSV::collect()
{
    collectSignatures(records, param_.min_sv_size, param_.max_bnd_off_dist, signatures);
    if (writesSignatureFiles()) {
        saveSignatures(name_, signature, contigs, signatures);
        saveAlignments(name_, signature + ".align", records);
        saveCoverage(name_, signature + ".cov", coverage);
    }
    // Has to come last, since both the signatures and the ".align" file are made from the records.
    records.clear();
}

// The leading :: picks the free function; without it the name would find this member.
void LongReadSV::loadCandidates(const std::string& path) { ::loadCandidates(name_, path, contigs, candidates); }

void LongReadSV::runCandidateStep()
{
    auto mib = [] { return (int)(peakRssBytes() >> 20); };
    if (param_.stage == 1) {
        fprintf(stderr, "Loading signatures ...\n");
        loadSignatures(name_, signature, contigs, signatures);
        fprintf(stderr, "Loading coverage ...\n");
        loadCoverage(name_, signature + ".cov", contigs, param_.coverage_bin, coverage);
    }
    fprintf(stderr, " Cluster %d signatures", (int)signatures.size());
    fprintf(stderr, " , peakmem = %d\n", mib());
    // Built after any loading, because the average read length is computed here from totals that
    // must already be complete.
    SvCluster clusterer(contigs, param_, coverage.bins, coverage.averageReadLength(), ctx_->pool, param_.debug);
    {
        // The inner scope ends the timing before generate_sv runs.
        TimerScope timed(getTimer("cluster"));
        clusterer.cluster(signatures, candidates);
    }
    fprintf(stderr, "After cluster, candidates count : %d ", (int)candidates.size());
    fprintf(stderr, " , peakmem = %d\n", mib());
    clusterer.generate_sv(candidates);
    fprintf(stderr, "After generate high-level candiates from Bnds, candidates count : %d  ", (int)candidates.size());
    fprintf(stderr, " , peakmem = %d\n", mib());
    // Stable, so equal keys keep one order on every library build.
    std::stable_sort(candidates.begin(), candidates.end());
    int total = 0, pass = 0, bnd = 0, ins = 0, del = 0;
    for (const SVCandidate& c : candidates) {
        // These counts only feed the log line. Candidates that are not split are left out of them
        // but still go into the candidate file.
        if (!c.isSplit)
            continue;
        ++total;
        if (c.status != 0)
            continue;
        ++pass;
        int32_t size = 0;
        switch (SVCandidate::type(c, param_.max_sv_size, size)) {
        case SIG_BND: ++bnd; break;
        case SIG_INS: ++ins; break;
        case SIG_DEL: ++del; break;
        // Such a candidate is already in the pass count, so the three type counts can sum to less
        // than nPass.
        default: fprintf(stderr, "Error : invalid sv type %d\n", (int)SVCandidate::type(c, param_.max_sv_size, size));
        }
    }
    fprintf(stderr, "Candidates %d, nPass %d (Bnd %d, Ins %d, Del %d)\n", total, pass, bnd, ins, del);
    if (writesCandidateFile()) {
        fprintf(stderr, "Save candidates ...\n");
        saveCandidates(name_, candidate, contigs, candidates);
    }
}

// A whole run goes through the first three blocks in this order, each using the containers the one
// before has filled. Stages 0, 1 and 2 enter just one of them.
void LongReadSV::done()
{
    if (param_.stage == -1 || param_.stage == 0) {
        collect();
        fprintf(stderr, "Parsed reads %d, avg_read_len %d\n", (int32_t)coverage.readCount,
                (int32_t)coverage.averageReadLength());
    }
    if (param_.stage == -1 || param_.stage == 1)
        runCandidateStep();
    if (param_.stage == -1 || param_.stage == 2) {
        warnAboutCallingModes();
        callCandidates();
    }
    if (param_.stage == 99)
        makeTrainingTables();
    if (param_.stage == 98)
        trainModel();
}

void LongReadSV::loadTruth(const std::string& bed, const std::string& vcf)
{
    loadTruthRegions(name_, bed, contigs, param_.debug, truthRegions);
    loadTruthSvs(vcf, contigs, param_.debug, truthSvs);
}

void LongReadSV::makeTrainingTables()
{
    loadTruth(truth_bed, truth_vcf);
    printTruthStatistics(truthSvs);
    fprintf(stderr, "Loading candidate ...\n");
    loadCandidates(candidate);
    fprintf(stderr, "Filtering candidates ...\n");
    TrainingLists lists;
    buildTrainingLists(candidates, contigs.list.size(), lists);
    if (param_.debug > 0) {
        fprintf(stderr, "After filtering, inCandidates numbers:\n");
        size_t total = 0;
        for (const std::vector<TrainingEntry>& l : lists) {
            fprintf(stderr, "%d\t", (int)l.size());
            total += l.size();
        }
        fprintf(stderr, "\nTotal %d\n", (int)total);
    }
    // Both marking passes set flags on the entries, so they have to run before the flags are
    // counted and the tables written.
    markRanges(contigs, truthRegions, lists);
    markTruthMatches(truthSvs, param_.truth_window, param_.max_sv_size, lists);
    int range = 0, nearby = 0, match = 0;
    for (const std::vector<TrainingEntry>& l : lists)
        for (const TrainingEntry& e : l) {
            // The flags are tested separately, so one entry can add to more than one total.
            range += (e.flag & TRAIN_RANGE) != 0;
            nearby += (e.flag & TRAIN_NEARBY) != 0;
            match += (e.flag & TRAIN_MATCH) != 0;
        }
    fprintf(stderr, "Tot_range %d tot_nearby %d tot_match %d\n", range, nearby, match);
    writeTrainingTables(name_, candidate, contigs, param_.max_sv_size, lists);
}

void LongReadSV::trainModel()
{
    CandidateModel trained;
    // Without a thread pool the training runs on one thread.
    CandidateModelTrain trainer(ctx_->pool ? (int32_t)ctx_->pool->threadCount() : 1);
    trainer.verbose = param_.debug >= 1;
    // The trainer is told its contigs by name; those for which trainingTableOf gives 't' are left
    // out.
    for (const Contig& c : contigs.list)
        if (trainingTableOf(c.name, 0) != 't')
            trainer.trainingContigs.push_back(c.name);
    // The trained model is a local that ends with this method, so the file at the output path is
    // what remains; model_ is not touched.
    trainer.train(train_param, trained, output);
}

// Constructed at program start, before main, without any call from here.
static TemplateAlgoBuilder<LongReadSV> builder("LongReadSV", "LongReadSV");
