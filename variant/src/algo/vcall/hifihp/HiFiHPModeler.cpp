/*
 * Learns a repeat model from aligned reads by counting how many copies of the unit each read
 * carries at repeats in the reference. An engine works through its shard in steps: it loads the
 * reference window and the reads, finds the repeats, excludes known sites and adds the counts of
 * each usable repeat to the statistics under the repeat's code. Its done() moves the histograms
 * into a result, the stage's merge() adds them to the totals, and the stage's done() builds and
 * writes the model. The window and read list are engine members refilled in each step before
 * anything is measured.
 */
#include "algo/vcall/hifihp/HiFiHPModeler.h"

#include "algo/vcall/hifihp/RepeatModel.h"
#include "base/OptionRange.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>

using namespace RepeatUtils;

namespace {

// The "HP" integer tag of a read backed by a record; 0 without it.
int32_t haplotypeOf(Read* read)
{
    // Without a record or a tag the answer is 0, which matches neither haplotype pass, so in
    // phased mode such a read is left out.
    BAMRead* record = dynamic_cast<BAMRead*>(read);
    if (!record)
        return 0;
    const uint8_t* tag = variant::bam1_aux_find(&record->bam, "HP");
    return tag ? variant::bam1_aux_to_int(tag) : 0;
}

// A text output committed whole: a local path through a temporary name, a
// remote one through its handle.
class TextOutput {
public:
    ~TextOutput()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // 0, or the error number.
    int open(const std::string& path, bool remoteAllowed)
    {
        if (remoteAllowed && IOHandle::isRemote(path.c_str())) {
            // errno is cleared first so that an old value is not reported as the reason; EIO fills
            // in when create() fails without setting one.
            errno = 0;
            remote_.reset(IOHandle::create(path.c_str(), "w"));
            return remote_ ? 0 : (errno ? errno : EIO);
        }
        if (pending_.open(path) != 0)
            return errno ? errno : EIO;
        fd_ = pending_.releaseFd();
        return 0;
    }
    // Writes text and commits the file; 0, or the error number.
    int put(const std::string& text)
    {
        if (remote_) {
            // The later steps run even after an earlier one has failed, so that the handle is
            // closed in either case; the error is taken before close() and reset().
            const bool wrote = text.empty() || remote_->write(text.data(), text.size()) == (ssize_t)text.size();
            const bool flushed = remote_->flush() == 0;
            const int error = remote_->error();
            const bool closed = remote_->close() == 0;
            remote_.reset();
            return wrote && flushed && closed ? 0 : (error ? error : EIO);
        }
        size_t done = 0;
        // write() may take part of the text: if 4096 of 10000 bytes are accepted, done moves to
        // 4096 and the next call offers the remaining 5904. A call broken off by a signal is
        // repeated.
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            done += (size_t)n;
        }
        // The member is cleared before close() so that the destructor does not close the same
        // number again. A failed write or close returns before the commit, so a partial file is
        // not put in place.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return errno ? errno : EIO;
        return pending_.commit() == 0 ? 0 : (errno ? errno : EIO);
    }

private:
    PendingOutput pending_;
    int fd_ = -1;
    std::unique_ptr<IOHandle> remote_;
};

}  // namespace

HiFiHPModeler::HiFiHPModeler(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    loadModel(argc, argv);
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    OptionTable options;
    // Numeric rows: the value is read once, within the row's range.
    auto whole = [this, &options](const OptionSpec& spec, auto& target) {
        options.add(spec, rangedStore(name_, spec, target));
    };
    options.outputFile({"detail", 1, 0, nullptr}, detail_);
    whole({"max_repeat_unit_size", 1, 0, "Maximum repeat unit size (default: 2)", kInt, 1, kMaxUnit},
          param_.maxRepeatUnitSize);
    // No minimum above the most counts can be met by a maximum.
    whole({"min_repeat_count", 1, 0, "Minimum repeat count (default: 4)", kInt, 3, kMaxCount}, param_.minRepeatCount);
    whole({"max_repeat_count", 1, 0, "Maximum repeat count (default: 100)", kInt, 3, kMaxCount},
          param_.maxRepeatCount);
    whole({"min_map_qual", 1, 0, nullptr, kInt, 0, 255}, param_.minMapQual);
    // A decay rate of at least 1; the upper bound only keeps it finite.
    const OptionSpec decay = {"min_decay", 1, 0, nullptr, kReal, 1, 1e6};
    options.add(decay, rangedStore(name_, decay, param_.minDecay));
    whole({"min_group_count", 1, 0, nullptr, kInt, 0, INT32_MAX}, param_.minGroupCount);
    // A bare --phased arrives as null and switches phasing on. With a value, the first character
    // decides: "0" switches it off and "1" on.
    options.add({"phased", 2, 0, nullptr}, [this](const char* text) { param_.phased = !(text && text[0] == '0'); })
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* text) {
                 param_.readFlagMask = parseReadFlagMask(param_.readFlagMask, text, kReadFlagKeep);
             });
    whole({"repeat_extension", 1, 0, nullptr, kInt, 0, kMaxFlank}, param_.repeatExtension);
    options.inputFiles({"known_sites", 1, 'k', nullptr}, knownSitesPaths_);
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                              "[algo_options]\n\n"))
        return;
    output_ = argv[parseCommand(options, argc, argv, {.unknownOption = ": invalid option", .quiet = false})];
    declareOutput(output_);
    if (!detail_.empty())
        declareOutput(detail_);
    declareInputs(knownSitesPaths_);
    if (param_.maxRepeatCount < param_.minRepeatCount) {
        char text[96];
        snprintf(text, sizeof text, ": max_repeat_count smaller than min_repeat_count (%u < %u)",
                 param_.maxRepeatCount, param_.minRepeatCount);
        throw InvalidArgument(name_ + text);
    }
    requireRunInputs(kNeedsReference | kNeedsReads);
}

HiFiHPModeler::~HiFiHPModeler() = default;

void HiFiHPModeler::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    knownSites_ = openKnownSites(name_, knownSitesPaths_, ctx_->reference);
}

void HiFiHPModeler::done()
{
    // Both files are opened before any text is built, so a path that cannot be created fails the
    // run before either output is written. The detail file is committed before the model is built,
    // and the model alone may go to a remote path.
    TextOutput detail, model;
    if (!detail_.empty()) {
        if (const int error = detail.open(detail_, false))
            throw RuntimeError(name_ + ": Failed open detail file " + redactSecrets(detail_) + ": " +
                               std::strerror(error));
    }
    if (const int error = model.open(output_, true))
        throw RuntimeError(name_ + ": Failed open output file " + redactSecrets(output_) + ": " + std::strerror(error));
    if (!detail_.empty()) {
        std::string text;
        stat_.writeDetail(text);
        if (const int error = detail.put(text))
            throw RuntimeError(name_ + ": Failed to write detail file " + redactSecrets(detail_) + ": " +
                               std::strerror(error));
    }
    Model built;
    stat_.buildModel(built, param_.minGroupCount, param_.minDecay);
    if (const int error = model.put(built.text()))
        throw RuntimeError(name_ + ": Failed to write output file " + redactSecrets(output_) + ": " +
                           std::strerror(error));
}

// Takes ownership of result and deletes it, also when it is of another type and adds nothing.
// Histograms of the same code from different shards are added together, so the totals build up in
// stat_ until done().
void HiFiHPModeler::merge(const Shard&, Algo::Result* result)
{
    if (Result* r = dynamic_cast<Result*>(result))
        for (auto& [code, hist] : r->stat.hists)
            stat_.add(code, hist);
    delete result;
}

Algo::Engine* HiFiHPModeler::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

HiFiHPModeler::Engine::Engine(const AlgoContext& ctx, HiFiHPModeler& stage)
    : Algo::Engine(ctx, stage), param_(stage.param_)
{
    // Each engine seeks in its own copies, leaving the stage's readers as they are for the next
    // engine.
    for (const auto& reader : stage.knownSites_) {
        knownSites_.push_back(std::make_unique<VCFCache>(*reader));
        knownSiteList_.push_back(knownSites_.back().get());
    }
}

HiFiHPModeler::Engine::~Engine() = default;

void HiFiHPModeler::Engine::init()
{
    Algo::Engine::init();
    // Reads as far as a repeat of the last step can reach, so that the noise
    // inside a repeat running past a step's end does not depend on where
    // the steps are cut.
    const uint64_t reach =
        (uint64_t)param_.repeatExtension + (uint64_t)param_.maxRepeatUnitSize * param_.maxRepeatCount;
    // With an extension of 10, units of up to 2 bases and up to 100 copies, the window grows by
    // 210 bases; the cap keeps the sum within 32 bits.
    winEnd_ = (Locus)std::min<uint64_t>((uint64_t)winEnd_ + reach, UINT32_MAX);
    for (const auto& reader : knownSites_)
        reader->seekContig(ctx_->shard.contig);
}

void HiFiHPModeler::Engine::exec(Locus begin, Locus end)
{
    Locus refStart = 0, refEnd = 0;
    stepWindow(begin, end, param_.repeatExtension, param_.maxRepeatUnitSize, param_.maxRepeatCount, refStart, refEnd);
    if (!fetchStepReference(*ctx_->reference, algo_->name(), ctx_->shard.contig, refStart, refEnd, ref_, window_))
        return;

    static Timer* fetchTimer = getTimer("fetch");
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, window_.end, param_.readFlagMask, reads_);
    }
    // Later steps need only reads that reach past this one.
    winBegin_ = std::max(winBegin_, end);
    if (reads_.empty())
        return;

    static Timer* repeatTimer = getTimer("repeat");
    std::vector<RepeatSite> table;
    {
        TimerScope t(repeatTimer);
        table = findRepeats(window_, begin, end, param_.maxRepeatUnitSize, param_.minRepeatCount,
                            param_.repeatExtension);
        excludeKnownSites(knownSiteList_, begin, end, table);
    }
    static Timer* statTimer = getTimer("stat");
    TimerScope t(statTimer);
    // Without phasing the haplotype argument is ignored and one pass takes the reads of both
    // haplotypes together. With phasing each haplotype is counted by itself, so a site whose two
    // haplotypes differ in length adds two separate sets of counts rather than one mixed set.
    collectStats(begin, end, reads_, table, 1);
    if (param_.phased)
        collectStats(begin, end, reads_, table, 2);
}

void HiFiHPModeler::Engine::collectStats(Locus begin, Locus end, const std::vector<Read*>& reads,
                                         const std::vector<RepeatSite>& table, int haplotype)
{
    selected_.clear();
    for (Read* r : reads) {
        if (r->qual < param_.minMapQual || !hasWalkableBases(*r))
            continue;
        if (param_.phased && haplotypeOf(r) != haplotype)
            continue;
        selected_.push_back(r);
    }
    if (selected_.empty())
        return;
    // Computed from the reads of this pass, so in phased mode the noise seen on one haplotype does
    // not weigh on the other.
    noiseProfile(window_, selected_, noise_);

    std::map<int32_t, int32_t> counts;
    for (Locus a = begin; a < end; ++a) {
        const RepeatSite& site = table[a - begin];
        if (site.unit.empty())
            continue;
        const Locus i = a + 1;
        const int z = (int)site.unit.size();
        // Repeats the code cannot name (more than 1023 copies, N in the
        // flanks) are skipped before any read is measured.
        const Code code = Code::encode(window_.bases, window_.end - window_.start, i - window_.start, z,
                                       (uint32_t)site.count, param_.repeatExtension);
        if (!code)
            continue;
        const RepeatSpan span{i, site.unit.c_str(), z, site.count};
        counts.clear();
        int64_t accepted = 0, rejected = 0;
        for (Read* r : selected_) {
            if (r->pos >= i)
                break;   // coordinate order: no later read starts before the repeat
            int32_t length = 0;
            const Measure m = measureRepeatLength(*r, window_, span, noise_, length);
            if (m == Measure::kAccepted) {
                // Counted in copies, where the caller keeps bases: 12 bases of a 2-base unit are 6
                // copies, and the integer division drops a partial copy, so 13 bases would also
                // count as 6.
                ++counts[length / z];
                ++accepted;
            } else if (m == Measure::kRejected) {
                ++rejected;
            }
        }
        // Reads of one haplotype should show a single length, which is why the support test gets
        // the flag that the caller sets for a ploidy of 1. The counts are added to the statistics
        // when both tests pass; otherwise the site leaves no trace.
        if (!siteSupported(accepted, rejected, param_.phased) ||
            !countsAgree(counts, site.count, param_.minDecay))
            continue;
        stat_.addCounts(code, counts);
    }
}

Algo::Result* HiFiHPModeler::Engine::done()
{
    Result* result = new Result();
    // Swapping hands the histograms over and leaves the engine with the new result's empty set.
    // The result then belongs to the stage's merge(), which deletes it.
    result->stat.hists.swap(stat_.hists);
    return result;
}

static TemplateAlgoBuilder<HiFiHPModeler> hifiHPModelerBuilder("RepeatModel", "Quenlith");
