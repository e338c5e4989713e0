/*
 * Cuts spliced reads into pieces, step by step along a shard, and writes a piece in the step whose
 * window holds its start. For a step, exec works out a lagging write window, loads the reference
 * and reads around it, and sends them through splitReads and writeStep. Engines only read the
 * options, which live in the stage, and count pieces and junctions in histograms of their own.
 * Engine::done returns those counts with the written part, merge adds them up in the stage, and
 * the stage's done reports them, so it must follow the last merge.
 */
#include "algo/rnasplit/RNASplitReadsAtJunction.h"

#include "base/OptionRange.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"


#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The most bases a step keeps reads for behind or ahead of it.
constexpr int32_t kMaxReadSpan = 1000000;

// Compression buffers of each part writer (32 blocks). With the default ring
// of one block per pool thread, a lone walker at two threads waited for, or
// compressed itself, nearly every block it filled, so the second thread idled.
constexpr uint64_t kPartCompressionMem = 32 * 65536;

// Window sums are made in 64 bits and clamped here because Locus is unsigned: position 100 less a
// readahead of 300 gives 0 instead of wrapping to a huge position.
Locus atLeastZero(int64_t v) { return (Locus)std::max<int64_t>(0, std::min<int64_t>(v, UINT32_MAX)); }

// The map is ordered by key, so the last entry has the largest; 0 when no step was counted.
int32_t largestKey(const RNASplitReadsAtJunction::StepHistogram& h) { return h.empty() ? 0 : h.rbegin()->first; }

void addInto(RNASplitReadsAtJunction::StepHistogram& to, const RNASplitReadsAtJunction::StepHistogram& from)
{
    for (const auto& [key, count] : from)
        to[key] += count;
}

}  // namespace

std::string stepHistogramText(const RNASplitReadsAtJunction::StepHistogram& histogram)
{
    if (histogram.empty())
        return "";
    const int64_t largest = histogram.rbegin()->first;
    // (M + 10) / 20 rounded to 1, 2 or 5 times a power of ten by its first digit.
    int64_t rough = (largest + 10) / 20, scale = 1;
    // Leaves the first digit in rough and its power of ten in scale. A largest key of 1000 gives
    // rough 50, then 5 with scale 10, hence a width of 50; a largest key of 150 gives rough 8,
    // which goes up to figure 10 and a width of 10.
    while (rough >= 10) {
        rough /= 10;
        scale *= 10;
    }
    const int64_t figure = rough <= 2 ? rough : rough <= 5 ? 5 : 10;
    const int64_t width = figure * scale;
    // A largest key below 10 gives width 0, which must not become a divisor, so all keys share one
    // bin. Otherwise the added bin receives the largest key itself: 1000 / 50 is index 20, the
    // last of 21.
    std::vector<int64_t> bins(width == 0 ? 1 : (size_t)(largest / width + 1), 0);
    for (const auto& [key, count] : histogram)
        bins[width == 0 ? 0 : (size_t)(key / width)] += count;
    std::string text;
    for (size_t i = 0; i < bins.size(); ++i)
        text += std::to_string(i * (size_t)width) + " " + std::to_string(bins[i]) + "\n";
    return text;
}

RNASplitReadsAtJunction::RNASplitReadsAtJunction(const AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    if (printHelpRun("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s --reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\n",
                     [this](OptionTable& options) { declareOptions(options); }))
        return;
    // Must come before the lines below: they use the parsed histogram paths to decide which extra
    // outputs to declare.
    parseOptions(argc, argv);
    outputPath = argv[requireOutputArgument(argc)];
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    requireRunInputs(kNeedsReference | kNeedsReads);
    declareReadOutput();
    // emplace leaves an existing entry alone, so a value stored while the options were parsed wins
    // over this default.
    writerOptions.emplace("async_pool_mem", std::to_string(kPartCompressionMem));
    for (const std::string* path : {&readsHist, &splicesHist})
        if (!path->empty())
            declareOutput(*path);
}

RNASplitReadsAtJunction::~RNASplitReadsAtJunction() = default;

// Serves both the help text and the parser, so the two list the same rows. The rows store straight
// into the stage's fields, which keep their defaults when an option is absent.
void RNASplitReadsAtJunction::declareOptions(OptionTable& options)
{
    constexpr OptionArg kInt = OptionArg::kInteger;
    // Numeric rows: the value is read once, within the row's range.
    auto integer = [this](const OptionSpec& spec, int32_t& target) { return rangedStore(name_, spec, target); };
    // The reads of this span stay in memory behind and ahead of a step.
    const OptionSpec readaheadRow = {"readahead", 1, 0, nullptr, kInt, 0, kMaxReadSpan};
    const OptionSpec readbehindRow = {"readbehind", 1, 0, nullptr, kInt, 0, kMaxReadSpan};
    const OptionSpec overhangBases = {"overhang_max_bases", 1, 0,
                                      "Maximum bases in overhang, no clip if > (default: 40)", kInt, 0, INT32_MAX};
    const OptionSpec overhangMismatches = {"overhang_max_mismatches", 1, 0,
                                           "Maximum mismatches in overhang, clip if > (default: 1)", kInt, 0,
                                           INT32_MAX};
    addWriterOptions(options)
        .add(readaheadRow, integer(readaheadRow, readahead))
        .add(readbehindRow, integer(readbehindRow, readbehind))
        .outputFile({"splices_hist", 1, 0, nullptr}, splicesHist)
        .outputFile({"reads_hist", 1, 0, nullptr}, readsHist)
        .add({"reassign_mapq", 1, 0, "Set mapq mapping as mapq_from:mapq_to"},
             [this](const char* text) {
                 const std::string value = text;
                 // Splits at the first colon: 255:60 gives from 255 and to 60. Nothing is stored
                 // until both numbers have passed, so a refused value leaves the fields as they
                 // were.
                 const size_t colon = value.find(':');
                 int from = 0, to = 0;
                 if (colon == std::string::npos ||
                     parseWholeInt(value.substr(0, colon).c_str(), INT_MIN, INT_MAX, from) != 0 ||
                     parseWholeInt(value.substr(colon + 1).c_str(), INT_MIN, INT_MAX, to) != 0)
                     throw InvalidArgument(name_ + ": invalid reassign_mapq value, \"from:to\" expected");
                 // The cast turns a negative number into one far above 255, so one comparison
                 // covers both ends of the range. It also keeps the option from setting -1, the
                 // mark for no change.
                 if ((unsigned)from > 255 || (unsigned)to > 255)
                     throw InvalidArgument(name_ + ": invalid mapq values, [0,255] expected");
                 reassignFrom = from;
                 reassignTo = to;
             })
        .flag({"ignore_overhang", 0, 0, "Do not fix overhanging sections of the reads"}, ignoreOverhang, true)
        .add(overhangBases, integer(overhangBases, overhangMaxBases))
        .add(overhangMismatches, integer(overhangMismatches, overhangMaxMismatches));
}

// The span check accepts equality: the defaults 600 and 300 just pass, while a readahead of 400
// needs a readbehind of at least 800.
void RNASplitReadsAtJunction::parseOptions(int argc, char** argv)
{
    OptionTable options;
    declareOptions(options);
    parseOptionRows(options, argc, argv, {.unknownOption = ": invalid option ", .quiet = false, .showsLetter = true});
    // A step fetches from readahead before its write window, itself readahead
    // behind the step: the cache must keep that far back.
    if ((int64_t)readbehind < 2 * (int64_t)readahead)
        throw InvalidArgument(name_ + ": readbehind (" + std::to_string(readbehind) +
                              ") must be at least twice readahead (" + std::to_string(readahead) + ")");
}

// The cast relies on the result coming from this stage's Engine::done. The counts are taken before
// the base class gets the result, so nothing here reads it afterwards.
void RNASplitReadsAtJunction::merge(const Shard& shard, Algo::Result* result)
{
    ALWAYS_ASSERT(result != nullptr);
    const Result& r = *static_cast<Result*>(result);
    addInto(readsPerStep, r.readsPerStep);
    addInto(splicesPerStep, r.splicesPerStep);
    ReadWriterAlgo::merge(shard, result);
}

// The base class finishes the read output first, so a histogram that cannot be written throws only
// after that.
void RNASplitReadsAtJunction::done()
{
    ReadWriterAlgo::done();
    fprintf(stderr, "max reads per step %d\n", largestKey(readsPerStep));
    fprintf(stderr, "max splices per step %d\n", largestKey(splicesPerStep));
    if (!readsHist.empty())
        writeHistogram(readsPerStep, readsHist);
    if (!splicesHist.empty())
        writeHistogram(splicesPerStep, splicesHist);
}

void RNASplitReadsAtJunction::writeHistogram(const StepHistogram& histogram, const std::string& path) const
{
    TextFileWriter file;
    try {
        file.open(path);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(name_ + ": " + e.what());
    }
    file.write(stepHistogramText(histogram));
    file.commit(name_);
}

Algo::Engine* RNASplitReadsAtJunction::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Keeps a reference to the stage for its options, so the stage must outlive its engines.
RNASplitReadsAtJunction::Engine::Engine(const AlgoContext& ctx, RNASplitReadsAtJunction& stage)
    : ReadWriterAlgo::Engine(ctx, stage), splitter_(stage)
{
}

RNASplitReadsAtJunction::Engine::~Engine() = default;

// exec moves winBegin_ on at each step, while winEnd_ keeps the value set here. Clearing the
// counts keeps steps of an earlier shard from being reported again.
void RNASplitReadsAtJunction::Engine::init()
{
    ReadWriterAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    winBegin_ = atLeastZero((int64_t)s.begin - splitter_.readbehind);
    winEnd_ = atLeastZero((int64_t)s.end + splitter_.readahead);
    readsPerStep_.clear();
    splicesPerStep_.clear();
}

// With a readahead of 300 and a shard from 1000 to 11000, the step 1000-2000 writes [1000, 1700),
// fetches reads for [700, 2000) and reference for [400, 2300). The step 2000-3000 writes [1700,
// 2700), and a last step 10000-11000 writes [9700, 11000). Windows join up only if a step begins
// where the previous one ended.
void RNASplitReadsAtJunction::Engine::exec(Locus begin, Locus end)
{
    static Timer* fetchRefTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    const Shard& s = ctx_->shard;
    const int64_t ahead = splitter_.readahead;
    // The next step fetches from no earlier than end - 2 * readahead, which the check in
    // parseOptions keeps at or above this bound. With the defaults and an end of 3000 both are
    // 2400.
    winBegin_ = atLeastZero((int64_t)end - splitter_.readbehind);
    // Steps write consecutive windows lagging readahead behind the walk; the
    // shard's last step catches up to the shard end. A step shorter than
    // readahead gets an empty window rather than one ending before it starts.
    const Locus start = std::max(s.begin, atLeastZero((int64_t)begin - ahead));
    // In a shard from 1000, a first step 1000-1200 would end its window at 900; max makes it
    // [1000, 1000), and the next step starts at 1000 again, so nothing is skipped.
    const Locus writeEnd = std::max(start, end == s.end ? end : atLeastZero((int64_t)end - ahead));
    const Locus fetchBegin = atLeastZero((int64_t)start - ahead);
    const Locus fetchEnd = atLeastZero((int64_t)writeEnd + ahead);
    {
        TimerScope t(fetchRefTimer);
        refStart_ = atLeastZero((int64_t)fetchBegin - ahead);
        refEnd_ = atLeastZero((int64_t)fetchEnd + ahead);
        // The buffer has its full size before the fetch fills it. Buffer and refEnd_ are later cut
        // back together, so refEnd_ - refStart_ stays equal to the number of bases held.
        refBases_.resize(refEnd_ - refStart_);
        const int64_t n = ctx_->reference->fetch(s.contig, refStart_, refEnd_, refBases_.data());
        if (n < 0)
            throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", splitter_.name().c_str(),
                                           s.contig, refStart_ + 1, refEnd_));
        // Past the contig's end nothing is fetched: pieces are still written,
        // without overhang checks.
        refBases_.resize((size_t)n);
        refEnd_ = refStart_ + (Locus)n;
    }
    std::vector<Read*> reads;
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(fetchBegin, fetchEnd, splitter_.readFlagMask, reads);
    }
    // Pieces past the contig's end could never be written: such a read would
    // lose them silently.
    for (const Read* r : reads)
        if (r->end > ctx_->contig->end) {
            // inputIndex selects the input the read came from, so the message names the right file
            // when there are several.
            const std::string path = ctx_->reads->getHeader()->handles[(size_t)r->inputIndex]->getPath();
            throw InvalidArgument(formatError("%s: read %s in %s ends at %s:%u, past the end of its contig "
                                              "(length %u)\n",
                                              splitter_.name().c_str(), r->qname, redactSecrets(path).c_str(),
                                              s.contig, r->end, ctx_->contig->end));
        }
    // At an interval's first step, pieces that start in the gap before the
    // interval (after the previous interval of the contig) and reach into it
    // are written too.
    const Locus lower = std::min(start, stepReadStart(s, begin));
    TimerScope t(calcTimer);
    writeStep(lower, start, writeEnd, reads);
}

void RNASplitReadsAtJunction::Engine::splitReads(Locus begin, Locus end, const std::vector<Read*>& reads,
                                                 std::vector<SplitOutput>& out)
{
    SplitSettings settings;
    settings.readahead = splitter_.readahead;
    settings.ignoreOverhang = splitter_.ignoreOverhang;
    settings.overhangMaxBases = splitter_.overhangMaxBases;
    settings.overhangMaxMismatches = splitter_.overhangMaxMismatches;
    // Points into refBases_, so it holds only until the next step refills that buffer.
    const ReferenceWindow reference{refBases_.data(), refStart_, refEnd_};
    const ReadSplitter::Counts counts = pieces_.splitReads(begin, end, reads, settings, reference, out);
    // These are the splitter's own figures, taken before writeStep drops pieces outside the
    // window, so they are not counts of records written. Each call adds one entry to both
    // histograms.
    ++readsPerStep_[counts.pieces];
    ++splicesPerStep_[counts.junctions];
}

void RNASplitReadsAtJunction::Engine::writeStep(Locus lower, Locus start, Locus writeEnd,
                                                const std::vector<Read*>& reads)
{
    static Timer* splitTimer = getTimer("splitReads");
    static Timer* writeTimer = getTimer("write");
    std::vector<SplitOutput> pieces;
    {
        TimerScope t(splitTimer);
        splitReads(start, writeEnd, reads, pieces);
    }
    TimerScope t(writeTimer);
    variant::bam1_t record{};
    std::unique_ptr<uint8_t, void (*)(void*)> data(nullptr, std::free);
    for (SplitOutput& piece : pieces) {
        const Read& r = *piece.read;
        // Tests the piece's own position, not that of the read it came from. If a read has pieces
        // at 1650 and 5000, the window [1000, 1700) takes the first and the window holding 5000
        // takes the second, even if both steps split the read. The last condition matters when
        // lower is below start: it drops a piece that ends inside the gap.
        if (r.pos >= lower && (int64_t)r.pos < (int64_t)writeEnd && (int64_t)r.end >= (int64_t)start) {
            const bool converted = piece.read->toBam(&record);
            // record.data is reused from piece to piece and toBam may have replaced it, so the old
            // pointer is let go without freeing. The guard takes the current buffer before the
            // outcome is checked, so it is freed on a throw too.
            data.release();
            data.reset(record.data);
            if (!converted)
                throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", splitter_.name().c_str(),
                                               writer->path.c_str(), "out of memory"));
            // The default reassignFrom of -1 equals no stored quality, so no separate switch is
            // needed.
            if (record.core.qual == splitter_.reassignFrom)
                record.core.qual = (uint8_t)splitter_.reassignTo;
            emitRecord(&record);
        }
        // Runs for skipped pieces too, so memory falls as the loop advances. The piece's read must
        // not be used after this.
        piece.owned.reset();
    }
}

// Rebuilds the base engine's result as this stage's Result, which has room for the histograms. A
// member added to the base Result must be carried over here as well.
Algo::Result* RNASplitReadsAtJunction::Engine::done()
{
    std::unique_ptr<Algo::Result> part(ReadWriterAlgo::Engine::done());
    auto* written = static_cast<ReadWriterAlgo::Result*>(part.get());
    auto result = std::make_unique<Result>();
    result->path = written->path;
    result->data = written->data;
    // Both results point to the same data here; clearing this pointer leaves it to the new result
    // alone when part is destroyed.
    written->data = nullptr;
    result->readsPerStep = readsPerStep_;
    result->splicesPerStep = splicesPerStep_;
    return result.release();
}

static TemplateAlgoBuilder<RNASplitReadsAtJunction> rnaSplitReadsAtJunctionBuilder("RNASplitReadsAtJunction",
                                                                                   "RNASplitReadsAtJunction");
