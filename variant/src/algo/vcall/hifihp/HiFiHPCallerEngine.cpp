// The QuenlithHP engine: per step the reference window, reads, dbSNP
// records and repeats; per repeat the measured lengths, the statistics line
// and the call.
#include "algo/vcall/hifihp/HiFiHPCaller.h"

#include "algo/annotator/AlleleCount.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

using namespace RepeatUtils;

namespace {

// The read offsets of the repeat [i, e): the smallest block start and the
// largest block end of the walk over its matches, insertions and deletions.
void repeatOffsets(const Read& read, Locus i, Locus e, int32_t& start, int32_t& end)
{
    CigarWalk w;
    read.initCigarWalk(w, i, e, KIND_MATCH | KIND_INS | KIND_DEL);
    // The extremes start reversed so that the first block replaces both. A match from read offset
    // 100 to 110 followed by a 4-base insertion gives [100, 114); a walk without blocks leaves lo
    // above hi and ends as the empty range [0, 0).
    uint32_t lo = UINT32_MAX, hi = 0;
    while (read.nextCigarBlock(w)) {
        lo = std::min(lo, w.blockQueryStart);
        hi = std::max(hi, w.queryPos);
    }
    if (lo > hi)
        lo = hi;
    start = (int32_t)lo;
    end = (int32_t)hi;
}

// The base quality at the first base of [start, end) in sequencing order; a
// read without qualities gives 0xff.
uint8_t firstQuality(Read& read, int32_t start, int32_t end)
{
    const uint8_t* quals = read.getQuals();
    if (!quals || read.len <= 0 || quals[0] == 0xff)
        return 0xff;
    // Bases are stored in reference direction, so on a reverse read the one sequenced first is the
    // last of the range: [100, 114) gives 100 forward and 113 reverse. The clamp keeps an empty
    // range at either end of the read in bounds.
    const int32_t at = read.isReverse() ? end - 1 : start;
    return quals[std::clamp(at, 0, read.len - 1)];
}

}  // namespace

HiFiHPCaller::Engine::Engine(const AlgoContext& ctx, HiFiHPCaller& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      param_(stage.param_),
      model_(stage.model_),
      maxAlts_(automaticMaxAltAlleles(stage.param_.ploidy))
{
    // Each engine reads through its own copies, because seeking and moving the window change a
    // reader's state. The plain pointers in the list stay valid as the vector grows, since the
    // readers themselves live on the heap.
    for (const auto& reader : stage.knownSites_) {
        knownSites_.push_back(std::make_unique<VCFCache>(*reader));
        knownSiteList_.push_back(knownSites_.back().get());
    }
    GenotypeLikelihoods empty;
    empty.ploidy = param_.ploidy;
    likelihoods_.assign(samples->size(), empty);
    sampleRows_.resize(samples->size());
}

HiFiHPCaller::Engine::~Engine()
{
    if (statPart_)
        std::fclose(statPart_);
}

void HiFiHPCaller::Engine::init()
{
    VariantCallAlgo::Engine::init();
    // Reads as far as a repeat of the last step can reach, so that the noise
    // inside a repeat running past a step's end does not depend on where the
    // steps are cut.
    const uint64_t reach = (uint64_t)param_.flank + (uint64_t)param_.maxRepeatUnitSize * param_.maxRepeatCount;
    // With a flank of 5 and the default limits the window grows by 5 + 2 x 100 = 205 bases. The
    // sum is taken in 64 bits and capped, so a window near the top of the coordinate range cannot
    // wrap round to a small end.
    winEnd_ = (Locus)std::min<uint64_t>((uint64_t)winEnd_ + reach, UINT32_MAX);
    for (const auto& reader : knownSites_)
        reader->seekContig(ctx_->shard.contig);
    const HiFiHPCaller& stage = static_cast<const HiFiHPCaller&>(stage_);
    if (!stage.statPath_.empty() && shardWriter) {
        statPartPath_ = tempPath + ".stat";
        statPart_ = std::fopen(statPartPath_.c_str(), "wx");
        if (!statPart_)
            throw InvalidArgument(algo_->name() + ": failed to create tmp file " + redactSecrets(statPartPath_) +
                                  ": " + std::strerror(errno));
    }
}

Algo::Result* HiFiHPCaller::Engine::done()
{
    // The part has to be closed before the result reaches the stage's merge(), which opens it by
    // name and reads it.
    if (statPart_) {
        FILE* f = statPart_;
        statPart_ = nullptr;
        if (std::fclose(f) != 0)
            throw RuntimeError(algo_->name() + ": Failed to write to file " + redactSecrets(statPartPath_));
    }
    return VariantCallAlgo::Engine::done();
}

void HiFiHPCaller::Engine::exec(Locus begin, Locus end)
{
    Locus start = 0, stop = 0;
    stepWindow(begin, end, param_.flank, param_.maxRepeatUnitSize, param_.maxRepeatCount, start, stop);
    if (!fetchStepReference(*ctx_->reference, algo_->name(), ctx_->shard.contig, start, stop, refBases, window_))
        return;
    refStart = window_.start;
    refEnd = window_.end;

    static Timer* fetchTimer = getTimer("fetch");
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, refEnd, param_.readFlagMask, reads_);
    }
    // Later steps need only reads that reach past this one.
    winBegin_ = std::max(winBegin_, end);
    if (reads_.empty())
        return;

    dbsnpEvents.clear();
    if (dbsnp) {
        static Timer* dbTimer = getTimer("fetch_db");
        TimerScope t(dbTimer);
        dbsnp->setWindow(begin, end);
        dbsnp->getEvents(begin, end, dbsnpEvents);
    }

    static Timer* repeatTimer = getTimer("repeat");
    std::vector<RepeatSite> table;
    {
        TimerScope t(repeatTimer);
        // The table is indexed by position - begin over the step; an empty unit marks a position
        // with no repeat to call.
        table = findRepeats(window_, begin, end, param_.maxRepeatUnitSize, param_.minRepeatCount, param_.flank);
        excludeKnownSites(knownSiteList_, begin, end, table);
    }

    static Timer* calcTimer = getTimer("calc");
    TimerScope t(calcTimer);
    selected_.clear();
    // Keeps the order of the fetch, which callSite() relies on to stop early. Reads dropped here
    // count neither in the noise profile nor as rejected.
    for (Read* r : reads_)
        if (r->qual >= param_.minMapQual && hasWalkableBases(*r))
            selected_.push_back(r);
    if (selected_.empty())
        return;
    noiseProfile(window_, selected_, noise_);
    for (Locus a = begin; a < end; ++a)
        if (!table[a - begin].unit.empty())
            callSite(a, table[a - begin]);
}

void HiFiHPCaller::Engine::callSite(Locus anchor, const RepeatSite& site)
{
    // The anchor is the base before the repeat. With anchor 99, unit "CA" and 6 copies, i is 100
    // and R is 12, so the repeat covers [100, 112).
    const Locus i = anchor + 1;
    const int32_t z = (int32_t)site.unit.size();
    const int32_t R = z * site.count;
    const RepeatSpan span{i, site.unit.c_str(), z, site.count};
    // clips_, readLengths_ and the rows of matrix_ run in parallel: index l is the same read in
    // all three, so they are filled together.
    lengths_.clear();
    clips_.clear();
    readLengths_.clear();
    clips_.reserve(selected_.size());
    int64_t accepted = 0, rejected = 0;
    for (Read* r : selected_) {
        if (r->pos >= i)
            break;   // coordinate order: no later read starts before the repeat
        int32_t length = 0;
        const Measure m = measureRepeatLength(*r, window_, span, noise_, length);
        if (m == Measure::kRejected)
            ++rejected;
        // A read that is neither accepted nor rejected has no say in the support test.
        if (m != Measure::kAccepted)
            continue;
        ++accepted;
        ++lengths_[length];
        ReadClip clip;
        clip.read = r;
        repeatOffsets(*r, i, span.end(), clip.readStart, clip.readEnd);
        clip.refStart = anchor;
        clip.refEnd = span.end();
        clips_.push_back(clip);
        readLengths_.push_back(ReadLength{length, firstQuality(*r, clip.readStart, clip.readEnd)});
    }
    if (!siteSupported(accepted, rejected, param_.ploidy <= 1))
        return;
    if (statPart_)
        writeStatLine(anchor, site);

    // The statistics line is written above, before folding, so the file holds the lengths as
    // measured and includes sites that end without a call.
    foldLengths(lengths_, z, R);
    if (!buildAlleles(lengths_, R, (uint8_t)window_.at(anchor), site.unit, alleles_))
        return;
    if ((int64_t)alleles_.alts.size() > maxAlts_)
        return;
    const Code code = Code::encode(window_.bases, window_.end - window_.start, i - window_.start, z,
                                   (uint32_t)site.count, param_.flank);
    readAlleleLikelihoods(model_, code, z, alleles_.lengths, readLengths_, param_.lambda, matrix_);

    for (std::vector<size_t>& rows : sampleRows_)
        rows.clear();
    // Each read reaches its sample's column in two steps, from the read group to a sample index
    // and from there to a column. A read that fails either step has already helped to choose the
    // alleles but has no part in a genotype.
    for (size_t l = 0; l < clips_.size(); ++l) {
        const ReadGroup* rg = clips_[l].read->readGroup;
        if (!rg || rg->sampleIndex < 0 || (size_t)rg->sampleIndex >= readSampleColumn->size())
            continue;
        const int32_t column = (*readSampleColumn)[(size_t)rg->sampleIndex];
        if (column >= 0 && (size_t)column < sampleRows_.size())
            sampleRows_[(size_t)column].push_back(l);
    }
    const size_t alleles = alleles_.lengths.size();
    for (size_t s = 0; s < likelihoods_.size(); ++s) {
        likelihoods_[s].ploidy = param_.ploidy;
        genotypeLikelihoods(matrix_, alleles, sampleRows_[s], param_.ploidy, param_.beta, likelihoods_[s].gl);
    }

    Allele ref = alleles_.ref;
    std::vector<Allele> alts = alleles_.alts;
    double qual = 0;
    if (computeQual(ref, alts, likelihoods_, qual, emitMode, genotypeModel == MULTINOMIAL, false, callConf,
                    emitConf) == 0)
        return;
    // Works on the local copies, so alleles_ keeps the full sequences. For an anchor A followed by
    // six CA copies, an allele one copy shorter comes down to REF ACA and ALT A once the shared
    // tail is cut.
    trimCommonSuffix(ref, alts);
    emitVariant(anchor, ref, alts, likelihoods_, nullptr, &clips_, matrix_.data(), qual);
}

void HiFiHPCaller::Engine::writeStatLine(Locus anchor, const RepeatSite& site)
{
    line_.clear();
    appendStatLine(line_, ctx_->shard.contig, anchor, site.unit, (int32_t)site.unit.size() * site.count, lengths_);
    // fwrite() fills a buffer, so a full disk may show up on a later line or at the close in
    // done(); both places check for it.
    if (std::fwrite(line_.data(), 1, line_.size(), statPart_) != line_.size())
        throw RuntimeError(algo_->name() + ": Failed to write to file " + redactSecrets(statPartPath_));
}
