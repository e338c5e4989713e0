// The TNhaplotyper2 engine: per-shard windows and parts, and the locus walk
// that gathers tumor and normal evidence, marks active sites into the
// activity track, depths into the depth track and counts callable loci.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/onco/common/PopulationAf.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/ReferenceWindow.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The first number of a germline record's AF list; "." is a missing value
// (0). Other text, or a value outside [0, 1], fails naming the file.
double germlineAf(const VCFCache::Event& ev, const char* value, size_t length, const std::string& path,
                  const std::string& stage)
{
    double af = 0;
    return populationAf(std::string_view(value, (size_t)(std::find(value, value + length, ',') - value)), stage,
                        path, ev.text, ev.pos + 1, af)
               ? af
               : 0;
}

constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;
constexpr int kClasses = 6;
constexpr int kJunctionClass = 5;
constexpr int kJunctionQuality = 30;

int baseClass(uint8_t b)
{
    switch (b) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
    }
}

int32_t indelQuality(uint32_t length) { return (int32_t)std::min<uint64_t>(10ull * length + 20, 127); }

uint32_t packObservation(int cls, int32_t quality) { return (uint32_t)cls << 16 | (uint32_t)(quality & 0xffff); }

double lnGamma(double x)
{
    int sign = 0;
    return lgamma_r(x, &sign);
}

} // namespace

// ---- evidence of a batch

bool TNhaplotyper2Evidence::isTumor(const Read* r) const
{
    return r->readGroup && r->readGroup->sampleIndex == tumorSampleId_;
}

bool TNhaplotyper2Evidence::readWindow(const Read* r, Locus& from, Locus& to)
{
    from = r->pos;
    to = r->end;
    // Adapter bases of a fragment shorter than a read: cut at the mate's end.
    if (r->isize != 0 && r->isize <= 100 && (r->flag & 0x1) && !(r->flag & 0xc) &&
        ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0)) {
        const int64_t mate = r->mpos;
        if (r->flag & 0x10) {
            if (mate < (int64_t)r->end - 1)
                from = std::max<Locus>(from, (Locus)std::max<int64_t>(mate, 0));
        } else if (mate + r->isize >= (int64_t)r->pos) {
            to = std::min<Locus>(to, r->pos + (Locus)std::abs(r->isize));
        }
    }
    return from < to;
}

int32_t TNhaplotyper2Evidence::observationQuality(const Read* r, Locus p, int32_t q, int32_t cls) const
{
    if (cls == 4 && capClass4_)
        return std::min(q, 20);
    const bool mateMapped = (r->flag & 0x1) && !(r->flag & 0x8);
    if (mateMapped && r->mpos >= 0 && p >= (Locus)r->mpos && p < (Locus)r->mpos + (Locus)r->len)
        q = std::min(q, 20);
    return boost_ ? q + 5 : q;
}

TNhaplotyper2Evidence::TNhaplotyper2Evidence(int32_t tumorSampleId, bool boost, bool capClass4)
    : tumorSampleId_(tumorSampleId), boost_(boost), capClass4_(capClass4)
{
}

void TNhaplotyper2Evidence::start(Locus begin, size_t n)
{
    begin_ = begin;
    tumor.assign(n, LocusEvidence());
    normal.assign(n, LocusEvidence());
    tumorObs_.resize(n);
    for (auto& o : tumorObs_)
        o.clear();
    normalCount_.assign(n * kClasses, 0);
    normalQual_.assign(n * kClasses, 0);
}

void TNhaplotyper2Evidence::addRead(Read* r, const char* ref, Locus b)
{
    const Locus a = begin_;
    const bool isTumorRead = isTumor(r);
    Locus from, to;
    if (!readWindow(r, from, to))
        return;
    LocusEvidence* ev = isTumorRead ? tumor.data() : normal.data();
    auto observe = [&](Locus p, int cls, int32_t quality) {
        const size_t i = p - a;
        if (isTumorRead) {
            tumorObs_[i].push_back(packObservation(cls, quality));
        } else {
            ++normalCount_[i * kClasses + (size_t)cls];
            normalQual_[i * kClasses + (size_t)cls] += quality;
        }
    };
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    CigarWalk w;
    r->initCigarWalk(w, from, to, KIND_MATCH | KIND_INS | KIND_DEL);
    while (r->nextCigarBlock(w)) {
        if (w.blockRefStart > b)
            break;
        if (w.kind == KIND_INS) {
            const Locus anchor = w.blockRefStart - 1;
            if (w.blockRefStart > 0 && w.prevKind == KIND_MATCH && anchor >= a && anchor < b)
                observe(anchor, kJunctionClass, indelQuality(w.queryPos - w.blockQueryStart));
            continue;
        }
        if (w.refPos <= a)
            continue;
        if (w.kind == KIND_DEL) {
            const int32_t q = indelQuality(w.refPos - w.blockRefStart + w.leftCut + w.rightCut);
            const Locus before = w.blockRefStart - 1;
            if (w.blockRefStart > 0 && w.prevKind == KIND_MATCH && before >= a && before < b)
                observe(before, kJunctionClass, q);
            for (Locus p = std::max(w.blockRefStart, a); p < std::min(w.refPos, b); ++p) {
                ++ev[p - a].depth;
                ev[p - a].qualTotal += q;
                observe(p, kJunctionClass, q);
            }
            continue;
        }
        if (w.kind != KIND_MATCH)
            assertFailed("a.type == Read::SNP", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        const Locus last = w.refPos - 1;
        for (Locus p = std::max(w.blockRefStart, a); p < std::min(w.refPos, b); ++p) {
            ++ev[p - a].depth;
            const uint32_t off = w.blockQueryStart + (p - w.blockRefStart);
            const int32_t q = quals[off];
            ev[p - a].qualTotal += q;
            if (p == last && (w.nextKind & (KIND_INS | KIND_DEL)))
                continue;
            if (p == last && w.nextKind == KIND_SOFTCLIP && w.rightCut == 0) {
                if (q > 6 && off + 1 < (uint32_t)r->len && quals[off + 1] > 6)
                    observe(p, kJunctionClass, kJunctionQuality);
                continue;
            }
            if (p == w.blockRefStart && w.prevKind == KIND_SOFTCLIP && w.leftCut == 0 && off > 0 && q > 6 &&
                quals[off - 1] > 6) {
                observe(p, kJunctionClass, kJunctionQuality);
                continue;
            }
            const uint8_t base = bases[off];
            if (base == (uint8_t)ref[p - a] || q <= 6)
                continue;
            const int cls = baseClass(base);
            observe(p, cls, observationQuality(r, p, q, cls));
        }
    }
}

void TNhaplotyper2Evidence::summarize()
{
    // Per locus: the tumor's alt class and log-odds terms, the normal's summary.
    const size_t n = tumor.size();
    for (size_t i = 0; i < n; ++i) {
        LocusEvidence& t = tumor[i];
        int32_t count[kClasses] = {}, qsum[kClasses] = {};
        for (uint32_t o : tumorObs_[i]) {
            ++count[o >> 16];
            qsum[o >> 16] += (int32_t)(o & 0xffff);
        }
        int best = 0;
        for (int c = 1; c < kClasses; ++c)
            if (qsum[c] > qsum[best])
                best = c;
        t.altClass = best;
        t.altCount = count[best];
        if (t.altCount == 0 || t.depth == 0)
            continue;
        const int32_t nAlt = t.altCount, nRef = std::max(0, t.depth - nAlt);
        const double ratio =
            std::exp(SomaticLikelihoodModel::digamma(nRef + 1.0) - SomaticLikelihoodModel::digamma(nAlt + 1.0));
        t.betaTerm = lnGamma(nAlt + 1.0) + lnGamma(nRef + 1.0) - lnGamma(nAlt + nRef + 2.0);
        for (uint32_t o : tumorObs_[i]) {
            if ((int)(o >> 16) != best)
                continue;
            const int32_t Q = (int32_t)(o & 0xffff);
            const double e = std::exp(-Q * kLn10 * 0.1);
            const double z = (1 - e) / (1 - e * (1 - ratio));
            const double s = z * (1 - z);
            t.entropyTerm += s * (11 + 33 * s) / (2 + 20 * s);
            t.evidenceTerm += z * (std::log(1 - e) - std::log(e));
            t.altQualSum += Q;
        }
        LocusEvidence& nv = normal[i];
        const int32_t* nq = &normalQual_[i * kClasses];
        int nb = 0;
        for (int c = 1; c < kClasses; ++c)
            if (nq[c] > nq[nb])
                nb = c;
        nv.altClass = nb;
        nv.altQualSum = nq[nb];
        nv.altCount = normalCount_[i * kClasses + (size_t)nb];
    }
}

double TNhaplotyper2Evidence::tumorLod(size_t i) const
{
    const LocusEvidence& t = tumor[i];
    return (t.entropyTerm + t.betaTerm + t.evidenceTerm) * kLog10E;
}

// ---- engine

TNhaplotyper2Base::Engine::Engine(const AlgoContext& ctx, TNhaplotyper2Base& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      TNhaplotyper2Base::Param(stage.param),
      stage_(stage),
      tumorSampleId_(stage.tumorSampleId),
      normalSampleId_(stage.normalSampleId),
      evidence_(stage.tumorSampleId, !(stage.policy().boostOption && stage.param.dont_boost_quals),
                stage.policy().capClass4)
{
    reads_.reset(stage.readCache->clone(&ctx));
    if (stage.hapBamWriter)
        bamPart_ = std::make_unique<HapBamWriter>(*stage.hapBamWriter);
    if (stage.germline)
        germline_ = std::make_unique<VCFCache>(*stage.germline);
    pon_ = copyVcfCaches(stage.pon);
}

TNhaplotyper2Base::Engine::~Engine() = default;

void TNhaplotyper2Base::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    track_.reset((int32_t)s.begin);
    engineWindow(s.begin, s.end, (Locus)ctx_->contig->end, track_.extent(), region_extension, max_region_size,
                 winBegin_, winEnd_);
    lastRegionBegin_ = lastRegionEnd_ = s.begin;
    depthTrack_.reset(winBegin_, resample_read_len);
    if (germline_)
        germline_->seekContig(s.contig);
    seekVcfCaches(pon_, s.contig);
    bamPartPath_.clear();
    if (bamPart_) {
        bamPartPath_ = tempfile(stage_.bam_output, 0);
        bamPart_->open(bamPartPath_);
    }
    callableCount_ = 0;
}

void TNhaplotyper2Base::Engine::exec(Locus begin, Locus end)
{
    const Shard& s = ctx_->shard;
    reads_->advance(winBegin_);
    // The walk trails the step, so that the reads of a locus that start up
    // to the lag after it are cached when it is walked.
    // A margin of 0 or below walks at or ahead of the step.
    const Locus d = marginBefore(begin, region_extension), e = marginBefore(end, region_extension);
    if (begin == s.begin && winBegin_ < d)
        processLoci(winBegin_, d);
    processLoci(d, e);
    if (end == s.end && winEnd_ > e)
        processLoci(e, winEnd_);
    callRegions();
}

Algo::Result* TNhaplotyper2Base::Engine::done()
{
    // Everything walked becomes final, so that the last regions can be cut.
    track_.discardFrom(winEnd_);
    callRegions();
    if (bamPart_)
        bamPart_->close();
    reads_->advance(UINT32_MAX);
    auto result = std::make_unique<TNhaplotyper2Base::Result>();
    result->vcf.reset(VariantCallAlgo::Engine::done());
    result->bamPart = bamPartPath_;
    result->callableCount = callableCount_;
    result->realignFallbacks = realignFallbacks_;
    realignFallbacks_ = 0;
    bamPartPath_.clear();
    return result.release();
}

Locus TNhaplotyper2Base::Engine::marginBefore(Locus pos, int64_t margin)
{
    return (Locus)std::clamp<int64_t>((int64_t)pos - margin, 0, UINT32_MAX);
}

void TNhaplotyper2Base::Engine::engineWindow(Locus shardBegin, Locus shardEnd, Locus contigEnd, int32_t extent,
                                             int64_t margin, int32_t maxRegion, Locus& begin, Locus& end)
{
    // Signed: a negative margin leaves the track's extent.
    const int64_t k = std::max<int64_t>(margin, extent);
    begin = marginBefore(shardBegin, k);
    end = (Locus)std::min<int64_t>(contigEnd, (int64_t)shardEnd + 2 * (int64_t)maxRegion + k);
}

int32_t TNhaplotyper2Base::Engine::debugLevel(Locus begin, Locus end) const
{
    const DebugLoci& d = stage_.debugLoci;
    if (d.level == 0)
        return 0;
    if (d.loci.empty())
        return d.level;
    return d.levelOf(ctx_->shard.contig, begin, end);
}

void TNhaplotyper2Base::Engine::processLoci(Locus a, Locus b)
{
    if (a >= b)
        return;
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    static Timer* trackerTimer = getTimer("tracker");
    const Shard& s = ctx_->shard;
    int64_t count = 0;
    {
        TimerScope t(refTimer);
        count = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), s.contig, a, b, refBases);
    }
    if (count < 1)
        return;
    const size_t n = (size_t)count;
    const Locus d = a + (Locus)n;
    refBases.resize(n);
    refStart = batchBegin_ = a;
    refEnd = batchEnd_ = d;
    batchReads_.clear();
    {
        TimerScope t(fetchTimer);
        reads_->fetch(a, d, batchReads_);
    }
    for (auto& p : pon_)
        p->setWindow(winBegin_, d);
    if (germline_)
        germline_->setWindow(winBegin_, d);
    evidence_.start(a, n);
    status_.assign(n, 0);
    int64_t pileupLocus = -1;
    if (debugLevel(a, d) & 0x80)
        for (Locus p = a; p < d && pileupLocus < 0; ++p)
            if (debugLevel(p, p + 1) & 0x80)
                pileupLocus = p;
    activity_.assign(n, 0.0);
    spread_.assign(n, 0);
    depth_.assign(n, 0);
    const bool qualityTrack = stage_.policy().qualityTrack;
    if (batchReads_.empty()) {
        forceGiven(a, d);
        TimerScope t(trackerTimer);
        track_.addSpread(a, d, activity_.data(), spread_.data());
        depthTrack_.add(a, d, depth_.data());
        if (qualityTrack)
            depthTrack_.addQuality(a, d, depth_.data());   // zeros
        return;
    }
    if (pileupLocus >= 0) {
        fputs("S Tumor pileup :\n", stderr);
        for (Read* r : batchReads_)
            if (evidence_.isTumor(r))
                dumpPileupForRead(a, d, r, (Locus)pileupLocus);
        fputs("S Normal pileup :\n", stderr);
        for (Read* r : batchReads_)
            if (!evidence_.isTumor(r))
                dumpPileupForRead(a, d, r, (Locus)pileupLocus);
    }
    {
        TimerScope t(calcTimer);
        lociCalcSingleRead1(a, d, batchReads_);
        markActiveLoci(a);
    }
    // Only loci of the interval the shard was cut from become active from evidence.
    const Locus ib = s.region ? s.region->start : 0;
    const Locus ie = s.region ? s.region->end : UINT32_MAX;
    for (size_t i = 0; i < n; ++i) {
        const Locus p = a + (Locus)i;
        if (p >= ib && p < ie)
            activity_[i] = status_[i] == 0 ? 1.0 : 0.0;
        depth_[i] = evidence_.tumor[i].depth + evidence_.normal[i].depth;
    }
    if (qualityTrack) {
        qualTotal_.resize(n);
        for (size_t i = 0; i < n; ++i)
            qualTotal_[i] = evidence_.tumor[i].qualTotal + evidence_.normal[i].qualTotal;
    }
    forceGiven(a, d);
    {
        TimerScope t(trackerTimer);
        track_.addSpread(a, d, activity_.data(), spread_.data());
        depthTrack_.add(a, d, depth_.data());
        if (qualityTrack)
            depthTrack_.addQuality(a, d, qualTotal_.data());
    }
    for (size_t i = 0; i < n; ++i) {
        const Locus p = a + (Locus)i;
        if (p >= s.begin && p < s.end && (activity_[i] != 0 || depth_[i] >= callable_depth))
            ++callableCount_;
    }
}

void TNhaplotyper2Base::Engine::forceGiven(Locus a, Locus d)
{
    if (!given)
        return;
    given->setWindow(winBegin_, d);
    events_.clear();
    given->getEvents(a, d, events_);
    for (const VCFCache::Event* ev : events_) {
        const char* ref = ev->column(1);
        const uint32_t refLength = ev->columnLength(1);
        const bool symbolic = refLength >= 3 && ref[0] == '<' && ref[refLength - 1] == '>';
        const Locus end = ev->pos + (symbolic ? 1 : refLength);
        if (end <= a || ev->pos >= d)
            continue;
        if (!given_include_all) {
            const std::string filter(ev->column(4), ev->columnLength(4));
            if (filter != "." && filter != "PASS")
                continue;
        }
        for (Locus p = std::max(a, ev->pos); p < std::min(d, end); ++p) {
            activity_[p - a] = 1.0;
            spread_[p - a] = 0;
        }
    }
}

void TNhaplotyper2Base::Engine::lociCalcSingleRead1(Locus, Locus b, const std::vector<Read*>& reads)
{
    for (Read* r : reads)
        evidence_.addRead(r, refBases.data(), b);
    evidence_.summarize();
}

void TNhaplotyper2Base::Engine::markActiveLoci(Locus a)
{
    const TNhaplotyper2Base::Policy& policy = stage_.policy();
    const bool trace = stage_.debugLoci.level & 0x1;
    const bool normalRules = normalSampleId_ >= 0 && !(policy.germlineRulesOptional && call_germline_sites);
    const bool germlineRule =
        normalSampleId_ < 0 && germline_ && !(policy.germlineRulesOptional && call_germline_sites);
    const size_t n = evidence_.tumor.size();
    for (size_t i = 0; i < n; ++i) {
        const Locus p = a + (Locus)i;
        const int pos = (int)(p + 1);
        const LocusEvidence& t = evidence_.tumor[i];
        const LocusEvidence& nv = evidence_.normal[i];
        int32_t& status = status_[i];
        if (t.depth == 0) {
            status |= LOCUS_NO_COVERAGE;
            continue;
        }
        const double lod = evidence_.tumorLod(i);
        if (trace)
            fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", pos,
                    t.altCount, t.depth - t.altCount, t.altQualSum, lod * kLn10);
        if (lod < min_init_tumor_lod) {
            if (trace)
                fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", pos, lod * kLn10,
                        min_init_tumor_lod * kLn10);
            status |= LOCUS_LOW_TUMOR_LOD;
            continue;
        }
        if (normalRules) {
            if (trace)
                fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", pos, nv.altCount, nv.altQualSum);
            if (nv.altClass == t.altClass && nv.altCount > 0.3 * nv.depth && nv.altQualSum > 100) {
                if (trace)
                    fprintf(stderr, "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                            pos, nv.altCount, 0.3 * nv.depth, nv.altQualSum, 100);
                status |= LOCUS_NORMAL_EVIDENCE;
                continue;
            }
        }
        if (germlineRule) {
            events_.clear();
            germline_->getEvents(p, p + 1, events_);
            bool germline = false;
            for (const VCFCache::Event* ev : events_) {
                if (!(ev->pos <= p && p < ev->end))
                    continue;
                double af = 0;
                VcfFieldIter it;
                for (int k = it.init(*ev, -1); k >= 0; k = it.next())
                    if (it.keyLength == 2 && strncmp(it.key, "AF", 2) == 0 && it.value) {
                        af = germlineAf(*ev, it.value, (size_t)it.valueLength, germline_->path(), stage_.name());
                        break;
                    }
                if (af > max_germline_af) {
                    if (trace)
                        fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", pos, af,
                                max_germline_af);
                    germline = true;
                    break;
                }
            }
            if (germline) {
                status |= LOCUS_GERMLINE;
                continue;
            }
        }
        if (!call_pon_sites) {
            bool inPon = false;
            for (auto& c : pon_) {
                events_.clear();
                c->getEvents(p, p + 1, events_);
                if (!events_.empty()) {
                    inPon = true;
                    break;
                }
            }
            if (inPon) {
                if (trace)
                    fprintf(stderr, "Locus %d is not active due to pon\n", pos);
                status |= LOCUS_IN_PON;
                continue;
            }
        }
        if (trace)
            fprintf(stderr, "Locus %d is active\n", pos);
    }
}

void TNhaplotyper2Base::Engine::dumpPileupForRead(Locus a, Locus b, Read* r, Locus L) const
{
    Locus from, to;
    if (!TNhaplotyper2Evidence::readWindow(r, from, to))
        return;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    auto line = [&](uint8_t base, int q, char cls) {
        fprintf(stderr, "%s %d %c %d %c\n", r->qname, (int)r->qual, (char)base, q, cls);
    };
    CigarWalk w;
    r->initCigarWalk(w, from, to, KIND_MATCH | KIND_INS | KIND_DEL);
    while (r->nextCigarBlock(w)) {
        if (w.blockRefStart > b)
            break;
        if (w.kind != KIND_MATCH) {
            if (w.blockRefStart == L + 1 && w.prevKind == KIND_MATCH && w.blockQueryStart > 0)
                line(bases[w.blockQueryStart - 1], quals[w.blockQueryStart - 1], 'N');
            if (w.kind == KIND_DEL && L >= w.blockRefStart && L < w.refPos)
                line('D', 16, 'N');
            continue;
        }
        if (L < w.blockRefStart || L >= w.refPos || L < a || L >= b)
            continue;
        const uint32_t off = w.blockQueryStart + (L - w.blockRefStart);
        const bool last = L == w.refPos - 1, first = L == w.blockRefStart;
        if (last && (w.nextKind & (KIND_INS | KIND_DEL)))
            continue;
        const bool junction = (last && w.nextKind == KIND_SOFTCLIP && w.rightCut == 0) ||
                              (first && w.prevKind == KIND_SOFTCLIP && w.leftCut == 0);
        const bool same = bases[off] == (uint8_t)refBases[L - a];
        line(bases[off], quals[off], junction || !same ? 'N' : 'R');
    }
}
