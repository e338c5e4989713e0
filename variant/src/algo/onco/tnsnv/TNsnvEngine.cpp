#include "algo/onco/tnsnv/TNsnvEngine.h"

#include "algo/vcalgo/ReferenceWindow.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

const char* const kFailureNames[kFailureCount] = {
    "fstar_tumor_lod",
    "nearby_gap_events",
    "possible_contamination",
    "germline_risk",
    "normal_lod",
    "alt_allele_in_normal",
    "clustered_read_position",
    "strand_artifact",
    "poor_mapping_region_mapq0",
    "poor_mapping_region_alternate_allele_mapq",
    "seen_in_panel_of_normals",
    "triallelic_site",
};

const char* const kFailureDescriptions[kFailureCount] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site",
};

std::string callStatsColumns()
{
    return "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\tcovered\t"
           "power\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\tmap_Q0_reads\t"
           "init_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\tcontaminant_fraction\t"
           "contaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\tt_ref_max_mapq\t"
           "t_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\tn_q20_count\t"
           "n_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
           "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\t"
           "tumor_alt_fpir_mad\ttumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\t"
           "failure_reasons\tjudgement\n";
}

namespace {

// Pileup element bits.
constexpr uint32_t PE_TUMOR = 0x1;
constexpr uint32_t PE_FORWARD = 0x2;
constexpr uint32_t PE_REVERSE = 0x4;
constexpr uint32_t PE_KEPT = 0x8;
constexpr uint32_t PE_QUALITY = 0x10;
constexpr uint32_t PE_MAPQ = 0x20;
constexpr uint32_t PE_CLEAN = 0x40;
constexpr uint32_t PE_ALIGNED = 0x80;
constexpr uint32_t PE_NEAR_DEL = 0x100;
constexpr uint32_t PE_NEAR_INS = 0x200;
constexpr uint32_t kFinal = 0xb8, kQualityFiltered = 0x98, kCleanFinal = 0xf8, kForwardClean = 0xf2,
                   kReverseClean = 0xf4;

enum : uint32_t { STATE_CANDIDATE = 0, STATE_NOT_ACGT = 1, STATE_STAGE1 = 2, STATE_STAGE2 = 4 };
enum : uint32_t { ST_OPEN = 0, ST_REF = 1, ST_FRACTION = 2, ST_LOD = 4, ST_NO_CLEAN = 8, ST_NO_GOOD_ALT = 16 };
enum : uint8_t { F_DBSNP = 1, F_COSMIC = 2, F_PON = 4, F_COVERED = 8, F_TOUCHED = 16 };

// Genotype index of the unordered pair {i, j} in the diploid genotype order.
int genotypeIndex(int i, int j)
{
    if (i > j)
        std::swap(i, j);
    return j * (j + 1) / 2 + i;
}

// One base's term of the tumor LOD for alternate a at fraction f: the
// variant hypothesis against the pure-reference one; other bases cancel.
double lodTerm(const DiploidTables& t, int r, int a, int b, int q, double f)
{
    const double e = t.errorProbability[q];
    if (b == r)
        return std::log10(f * e / 3 + (1 - e) * (1 - f)) - t.refOnlyLikelihood[r][a][b][q];
    if (b == a)
        return std::log10((1 - f) * e / 3 + (1 - e) * f) - t.refOnlyLikelihood[r][a][b][q];
    return 0;
}

// log10 likelihoods of two hypotheses joined as max + ln(1 + 10^(min - max)):
// the natural logarithm is what the LOD thresholds were tuned against, so it
// stays although the terms are decimal.
double joinLikelihoods(double h, double v)
{
    const double hi = std::max(h, v), lo = std::min(h, v);
    return hi + std::log(1 + std::pow(10.0, lo - hi));
}

bool hasIndel(const Read* r)
{
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t op = r->cigarWord(i) & 0xf;
        if (op == 1 || op == 2)
            return true;
    }
    return false;
}

// The INFO key AC of a panel-of-normals record, all its values summed: 0
// when absent or not a number.
int observedInNormals(const VcfEvent* e)
{
    if (!e)
        return 0;
    VcfFieldIter it;
    for (it.init(*e, -1); it.index >= 0; it.next()) {
        if (it.keyLength != 2 || std::strncmp(it.key, "AC", 2) != 0)
            continue;
        if (!it.value)
            return 0;
        std::vector<std::string> pieces;
        split(std::string(it.value, (size_t)it.valueLength), ",", pieces);
        int sum = 0;
        for (const std::string& p : pieces) {
            int v = 0;
            if (parseWholeInt(p.c_str(), 0, 1 << 30, v) != 0)
                return 0;
            sum += v;
        }
        return sum;
    }
    return 0;
}

// One read of a trace: name, flag, contig, 1-based start, mapping quality,
// CIGAR, mate contig, 1-based mate start, insert size, bases, qualities + 33.
void printRead(Read* r)
{
    const uint8_t* b = r->getBases();
    const uint8_t* q = r->getQuals();
    std::string bases(b, b + r->len), quals;
    for (int i = 0; i < r->len; ++i)
        quals += (char)(q[i] + 33);
    const char* contig = r->contigName() ? r->contigName() : "*";
    const char* mate = r->mateContigName() ? r->mateContigName() : "*";
    fprintf(stderr, "%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\n", r->qname, (int)r->flag, contig, (int)r->pos + 1,
            (int)r->qual, r->cigarString().c_str(), mate, (int)r->mpos + 1, (int)r->isize, bases.c_str(), quals.c_str());
}

std::mutex& traceMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// ---- lifecycle

TNsnv::Engine::Engine(const AlgoContext& ctx, TNsnv& stage) : Algo::Engine(ctx, stage), stage_(stage)
{
    if (stage.dbsnp)
        dbsnp_ = std::make_unique<VCFCache>(*stage.dbsnp);
    for (const auto& c : stage.cosmic)
        cosmic_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& p : stage.pon)
        pon_.push_back(std::make_unique<VCFCache>(*p));
    if (stage.writer_)
        part_.reset(stage.writer_->newResult());
    sampleNames_.push_back(stage.tumorSample);
    if (stage.hasNormal())
        sampleNames_.push_back(stage.normalSample);
}

TNsnv::Engine::~Engine()
{
    for (int i = 0; i < OUTPUT_COUNT; ++i)
        if (files_[i]) {
            std::fclose(files_[i]);
            unlink(parts_[i].c_str());
        }
}

void TNsnv::Engine::init()
{
    Algo::Engine::init();
    windowEnd_ = ctx_->contig ? std::min(winEnd_, ctx_->contig->end) : winEnd_;
    const char* contig = ctx_->shard.contig;
    if (dbsnp_)
        dbsnp_->seekContig(contig);
    for (auto& c : cosmic_)
        c->seekContig(contig);
    for (auto& p : pon_)
        p->seekContig(contig);
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        parts_[i].clear();
        if (stage_.outputs[i].empty())
            continue;
        parts_[i] = tempfile(stage_.outputs[i], 0);
        if (i == VCF) {
            if (!part_)
                continue;
            part_->open(parts_[i]);
            part_->startContig(contig);
        } else if (!(files_[i] = std::fopen(parts_[i].c_str(), "w"))) {
            throw RuntimeError(stage_.name() + ": failed to open temp file of output " +
                               redactSecrets(stage_.outputs[i]) + ": " + std::strerror(errno));
        }
    }
    wiggle_ = WiggleState();
    wiggle_.currentContig = contig;
}

Algo::Result* TNsnv::Engine::done()
{
    auto r = std::make_unique<Result>();
    r->wiggle = wiggle_;
    if (part_ && !parts_[VCF].empty()) {
        part_->endContig(r.get());
        part_->close();
    }
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        r->parts[i] = parts_[i];
        parts_[i].clear();
        if (!files_[i])
            continue;
        errno = 0;
        const bool failed = std::ferror(files_[i]) != 0;
        const bool closed = std::fclose(files_[i]) == 0;
        // A write that failed before the close left its reason in errno
        // only if nothing since has set it; the close's own is always there.
        const int error = errno ? errno : EIO;
        files_[i] = nullptr;
        if (failed || !closed)
            throw RuntimeError(stage_.name() + ": failed to close tmp file of output " +
                               redactSecrets(stage_.outputs[i]) + ": " + std::strerror(error));
    }
    return r.release();
}

// ---- window

char TNsnv::Engine::refAt(int64_t position) const
{
    if (position < (int64_t)refStart_ || position >= (int64_t)refStart_ + (int64_t)ref_.size())
        return 'N';
    return ref_[position - refStart_];
}

bool TNsnv::Engine::isTumor(const Read* r) const
{
    return r->readGroup && r->readGroup->sampleIndex == stage_.tumorIndex;
}

bool TNsnv::Engine::usableSpan(const Read* r, Locus begin, Locus end, Locus& from, Locus& to) const
{
    int64_t lo = std::max(r->pos, begin), hi = std::min(r->end, end);
    // Bases past the other end of a short fragment are adapter, not sample.
    const int64_t t = r->isize, mp = r->mpos;
    if (t < 101 && t != 0 && (r->flag & 0xd) == 0x1 && ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0)) {
        if (r->isReverse()) {
            if (mp + 1 < (int64_t)r->end)
                lo = std::max<int64_t>(lo, mp);
        } else if ((int64_t)r->pos <= mp + t) {
            hi = std::min<int64_t>(hi, (int64_t)r->pos + std::llabs(t));
        }
    }
    if (lo >= hi)
        return false;
    from = (Locus)lo;
    to = (Locus)hi;
    return true;
}

void TNsnv::Engine::markEvents(Locus begin, Locus end)
{
    static Timer* timer = getTimer("fetch_vcf");
    TimerScope scope(timer);
    const char* contig = ctx_->shard.contig;
    auto mark = [&](const std::vector<const VcfEvent*>& events, uint8_t bit, const char* what) {
        for (const VcfEvent* e : events) {
            if (e->pos < begin || e->pos >= end)
                continue;
            LocusStats& s = stats_[e->pos - begin];
            s.flags |= bit;
            if (bit == F_DBSNP && !s.dbsnpEvent)
                s.dbsnpEvent = e;
            if (bit == F_PON && !s.ponEvent)
                s.ponEvent = e;
            if (s.debugLevel & 1)
                fprintf(stderr, "%s event %s:%d-%d\n", what, contig, (int)e->pos, (int)e->end);
        }
    };
    mark(dbsnpEvents_, F_DBSNP, "dbsnp");
    mark(cosmicEvents_, F_COSMIC, "cosmic");
    mark(ponEvents_, F_PON, "pon");
}

void TNsnv::Engine::exec(Locus begin, Locus end)
{
    static Timer* execTimer = getTimer("Engine_exec");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* dbTimer = getTimer("fetch_db");
    static Timer* overlapTimer = getTimer("find_overlaps");
    static Timer* stage1Timer = getTimer("stage1");
    static Timer* stage2Timer = getTimer("stage2");
    static Timer* stage3Timer = getTimer("stage3");
    if (end <= begin)
        return;
    TimerScope scope(execTimer);
    const char* contig = ctx_->shard.contig;
    begin_ = begin;
    end_ = end;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        const Locus fetchEnd = end == ctx_->shard.end ? std::max(windowEnd_, end) : end;
        ctx_->reads->fetch(begin, fetchEnd, stage_.readFlagMask, reads_);
    }
    // Later steps need no read that ends before this one's end: the cache may drop them.
    winBegin_ = end;
    if (reads_.empty() && !stage_.out_all_locus)
        return;
    {
        TimerScope t(refTimer);
        refStart_ = std::max<Locus>(begin, 350) - 350;
        // Past the contig's end the window reads as N.
        fetchReferenceWindow(*ctx_->reference, stage_.name(), contig, refStart_, end + 350, ref_);
        ref_.resize(end + 350 - refStart_, 'N');
    }
    {
        TimerScope t(dbTimer);
        dbsnpEvents_.clear();
        cosmicEvents_.clear();
        ponEvents_.clear();
        auto take = [&](VCFCache* cache, std::vector<const VcfEvent*>& out) {
            cache->setWindow(begin, end);
            cache->getEvents(begin, end, out);
        };
        if (dbsnp_)
            take(dbsnp_.get(), dbsnpEvents_);
        for (auto& c : cosmic_)
            take(c.get(), cosmicEvents_);
        for (auto& p : pon_)
            take(p.get(), ponEvents_);
    }
    const size_t n = end - begin;
    stats_.assign(n, LocusStats{});
    state_.assign(n, STATE_CANDIDATE);
    prefix2_.assign(n + 1, 0);
    prefix3_.assign(n + 1, 0);
    candidates2_.clear();
    candidates3_.clear();
    globalLevel_ = 0;
    const DebugLoci* dbg = stage_.debugLoci.get();
    if (dbg && (globalLevel_ = dbg->levelOf(contig, begin, end)) != 0)
        for (size_t k = 0; k < n; ++k)
            if ((stats_[k].debugLevel = dbg->levelOf(contig, begin + (Locus)k, begin + (Locus)k + 1)) != 0)
                fprintf(stderr, "debugLevel=%d at %s:%lu\n", stats_[k].debugLevel, contig,
                        (unsigned long)(begin + k));
    const DiploidTables& t = diploidTables();
    for (size_t k = 0; k < n; ++k) {
        stats_[k].position = begin + (Locus)k;
        stats_[k].ref = refAt(begin + (int64_t)k);
        if (t.baseIndex[(uint8_t)stats_[k].ref] == 4)
            state_[k] = STATE_NOT_ACGT;
    }
    markEvents(begin, end);
    {
        TimerScope tm(overlapTimer);
        singles_ = reads_;
        pairs_.clear();
        extractMatePairsOrdered(singles_, pairs_);
    }
    if (globalLevel_ & 4) {
        std::lock_guard<std::mutex> lock(traceMutex());
        fprintf(stderr, "single reads in %s:%d-%d %lu\n", contig, (int)begin, (int)end, (unsigned long)singles_.size());
        for (size_t i = 0; i < singles_.size(); ++i) {
            fprintf(stderr, "%d\t", (int)i);
            printRead(singles_[i]);
        }
        fprintf(stderr, "overlaps reads in %s:%d-%d %lu\n", contig, (int)begin, (int)end, (unsigned long)pairs_.size());
        for (size_t i = 0; i < pairs_.size(); ++i)
            for (Read* r : {pairs_[i].first, pairs_[i].second}) {
                fprintf(stderr, "%d\t", (int)i);
                printRead(r);
            }
    }
    {
        TimerScope tm(stage1Timer);
        countBases(singles_);
        countPairBases(pairs_);
        selectCandidates();
    }
    if (candidates2_.size() <= 1)
        return;
    {
        TimerScope tm(stage2Timer);
        initialTumorLod(singles_);
        initialTumorLodPairs(pairs_);
        filterCandidates();
    }
    if (candidates3_.size() <= 1)
        return;
    {
        TimerScope tm(stage3Timer);
        const size_t count = candidates3_.size() - 1;
        if (tumorPiles_.size() < count) {
            tumorPiles_.resize(count);
            normalPiles_.resize(count);
        }
        for (size_t i = 0; i < count; ++i) {
            tumorPiles_[i].clear();
            normalPiles_[i].clear();
            tumorPiles_[i].reserve(1000);
            normalPiles_[i].reserve(1000);
        }
        buildPileups(reads_);
        for (size_t k = 0; k < n; ++k)
            if (state_[k] == STATE_CANDIDATE)
                callLocus(k);
        // A deep window does not keep its memory for the rest of the run.
        for (size_t i = 0; i < count; ++i) {
            if (tumorPiles_[i].capacity() > 1000)
                std::vector<PileupElement>().swap(tumorPiles_[i]);
            if (normalPiles_[i].capacity() > 1000)
                std::vector<PileupElement>().swap(normalPiles_[i]);
        }
    }
}

// ---- stage 1

void TNsnv::Engine::countBase(LocusStats& s, bool tumor, uint8_t base, uint8_t q, uint8_t mapq)
{
    if (mapq == 0 || base >= 4)
        return;
    const DiploidTables& t = diploidTables();
    if (tumor) {
        s.tumorCount[base] += (uint64_t)stage_.passesMinBaseQuality[q];
        s.tumorQ20 += (uint64_t)t.isQ20[q];
    } else {
        s.normalDepth += (uint64_t)stage_.passesMinBaseQuality[q];
        s.normalQ20 += (uint64_t)t.isQ20[q];
    }
}

void TNsnv::Engine::countBases(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        Locus from, to;
        if (!usableSpan(r, begin_, end_, from, to))
            continue;
        const bool tumor = isTumor(r);
        CigarWalk w;
        if (hasIndel(r)) {
            r->initCigarWalk(w, from, to, KIND_DEL);
            while (r->nextCigarBlock(w))
                if (w.kind == KIND_DEL)
                    for (Locus p = w.blockRefStart; p < w.refPos; ++p)
                        stats_[p - begin_].flags |= F_TOUCHED;
        }
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        r->initCigarWalk(w, from, to, KIND_MATCH);
        while (r->nextCigarBlock(w)) {
            if (w.kind != KIND_MATCH)
                continue;
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                LocusStats& s = stats_[p - begin_];
                s.flags |= F_TOUCHED;
                countBase(s, tumor, t.baseIndex[bases[o]], quals[o], r->qual);
            }
        }
    }
}

bool TNsnv::Engine::layPair(Read* first, Read* second, Locus& lo, Locus& hi)
{
    lo = std::max(begin_, std::min(first->pos, second->pos));
    hi = std::min(end_, std::max(first->end, second->end));
    if (lo >= hi)
        return false;
    columns_.assign(hi - lo, PairColumn{});
    const DiploidTables& t = diploidTables();
    Read* mates[2] = {first, second};
    for (int m = 0; m < 2; ++m) {
        Read* r = mates[m];
        Locus from, to;
        if (!usableSpan(r, lo, hi, from, to))
            continue;
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                PairColumn& c = columns_[p - lo];
                stats_[p - begin_].flags |= F_TOUCHED;
                if (w.kind == KIND_DEL) {
                    c.del[m] = true;
                    continue;
                }
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]];
                if (b < 4) {
                    c.has[m] = true;
                    c.base[m] = b;
                    c.quality[m] = quals[o];
                }
            }
        }
    }
    return true;
}

// The pair rule. Mate 1's base is never taken where mate 2 has a deletion,
// while mate 2's base is taken over mate 1's deletion when it is not the
// reference and non-reference bases are preferred: an asymmetry kept as the
// caller's thresholds were set with it.
int TNsnv::Engine::pairChoice(const PairColumn& c, uint8_t ref, bool preferNonRef) const
{
    if (c.has[0] && c.has[1]) {
        if (c.base[0] == c.base[1])
            return c.quality[1] > c.quality[0] ? 1 : 0;
        if (!preferNonRef)
            return -1;
        return c.base[1] == ref ? 0 : 1;
    }
    if (c.has[1])
        return !c.del[0] || (preferNonRef && c.base[1] != ref) ? 1 : -1;
    if (c.has[0])
        return !c.del[1] ? 0 : -1;
    return -1;
}

void TNsnv::Engine::countPairBases(const std::vector<std::pair<Read*, Read*>>& pairs)
{
    const DiploidTables& t = diploidTables();
    for (const auto& pr : pairs) {
        Locus lo, hi;
        if (!layPair(pr.first, pr.second, lo, hi))
            continue;
        const bool tumor = isTumor(pr.first);
        const bool prefer = !tumor || stage_.detect_pon;
        const Read* mates[2] = {pr.first, pr.second};
        for (Locus p = lo; p < hi; ++p) {
            const PairColumn& c = columns_[p - lo];
            LocusStats& s = stats_[p - begin_];
            const int m = pairChoice(c, t.baseIndex[(uint8_t)s.ref], prefer);
            if (m >= 0)
                countBase(s, tumor, c.base[m], c.quality[m], mates[m]->qual);
        }
    }
}

void TNsnv::Engine::writeWiggle(const LocusStats& s)
{
    const uint32_t position = s.position;
    if (wiggle_.fresh) {
        wiggle_.fresh = false;
        wiggle_.firstContig = wiggle_.currentContig;
        wiggle_.firstPosition = position;
    } else if (position != wiggle_.nextPosition || stage_.verbose_wiggle_file) {
        for (int i = STDCOV; i < OUTPUT_COUNT; ++i)
            if (files_[i])
                fprintf(files_[i], "fixedStep chrom=%s start=%d step=1\n", wiggle_.currentContig.c_str(),
                        (int)position + 1);
    }
    if (files_[STDCOV])
        fputs(s.flags & F_COVERED ? "1\n" : "0\n", files_[STDCOV]);
    if (files_[Q20COV])
        fputs(s.tumorQ20 >= 20 && s.normalQ20 >= 20 ? "1\n" : "0\n", files_[Q20COV]);
    if (files_[POWER]) {
        double power = stage_.tumorPower.get((int)std::min<uint64_t>(s.tumorDepth, INT32_MAX));
        if (stage_.hasNormal()) {
            const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
            const int depth = (int)std::min<uint64_t>(s.normalDepth, INT32_MAX);
            power *= germline ? stage_.dbsnpNormalPower.get(depth) : stage_.normalPower.get(depth);
        }
        const std::string text = formatText("%.6f\n", power);
        fputs(text.c_str(), files_[POWER]);
    }
    if (files_[TUMOR_DEPTH])
        fprintf(files_[TUMOR_DEPTH], "%lu\n", (unsigned long)s.tumorDepth);
    if (files_[NORMAL_DEPTH])
        fprintf(files_[NORMAL_DEPTH], "%lu\n", (unsigned long)s.normalDepth);
    wiggle_.nextPosition = position + 1;
}

void TNsnv::Engine::selectCandidates()
{
    const DiploidTables& t = diploidTables();
    const bool withNormal = stage_.hasNormal();
    for (size_t k = 0; k < stats_.size(); ++k) {
        if (state_[k] != STATE_CANDIDATE)
            continue;
        LocusStats& s = stats_[k];
        s.tumorDepth = s.tumorCount[0] + s.tumorCount[1] + s.tumorCount[2] + s.tumorCount[3];
        const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
        const bool tumorCovered = s.tumorDepth > 13;
        const bool normalCovered = !withNormal || s.normalDepth >= (germline ? 19u : 8u);
        if (tumorCovered && normalCovered)
            s.flags |= F_COVERED;
        if (s.debugLevel)
            fprintf(stderr,
                    "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c "
                    "isGermline=%c noNormal=%c covered=%c\n",
                    (unsigned long)s.tumorDepth, (unsigned long)s.normalDepth, tumorCovered ? 't' : 'f',
                    normalCovered ? 't' : 'f', germline ? 't' : 'f', withNormal ? 'f' : 't',
                    (s.flags & F_COVERED) ? 't' : 'f');
        if (s.flags & F_TOUCHED)
            writeWiggle(s);
        const int r = t.baseIndex[(uint8_t)s.ref];
        bool keep = stage_.out_all_locus;
        for (int b = 0; b < 4; ++b) {
            if (b == r) {
                s.status[b] = ST_REF;
                continue;
            }
            const uint64_t sum = s.tumorCount[b] + s.tumorCount[r];
            s.fraction[b] = sum < 1 ? 0 : (double)s.tumorCount[b] / (double)sum;
            if (s.fraction[b] >= stage_.min_tumor_allele_frac)
                keep = true;
            else if (!stage_.out_all_locus)
                s.status[b] = ST_FRACTION;
        }
        if (keep)
            candidates2_.push_back(s.position);
        else
            state_[k] = STATE_STAGE1;
    }
    candidates2_.push_back(end_);
    for (size_t k = 0; k < stats_.size(); ++k)
        prefix2_[k + 1] = prefix2_[k] + (state_[k] == STATE_CANDIDATE ? 1 : 0);
}

// ---- stage 2

void TNsnv::Engine::addLodTerm(LocusStats& s, uint8_t base, uint8_t q)
{
    const DiploidTables& t = diploidTables();
    const int r = t.baseIndex[(uint8_t)s.ref];
    for (int a = 0; a < 4; ++a)
        if (a != r && s.status[a] == ST_OPEN)
            s.initialLod[a] += lodTerm(t, r, a, base, q, s.fraction[a]);
}

void TNsnv::Engine::initialTumorLod(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        if (!isTumor(r) || r->qual == 0)
            continue;
        Locus from, to;
        if (!usableSpan(r, begin_, end_, from, to) || prefix2_[from - begin_] == prefix2_[to - begin_])
            continue;
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH);
        while (r->nextCigarBlock(w)) {
            if (w.kind != KIND_MATCH)
                continue;
            // The sorted candidate list, walked in step with the block.
            for (uint32_t i = prefix2_[w.blockRefStart - begin_]; i < prefix2_[w.refPos - begin_]; ++i) {
                const Locus p = candidates2_[i];
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]];
                if (b < 4 && quals[o] >= stage_.min_base_qual)
                    addLodTerm(stats_[p - begin_], b, quals[o]);
            }
        }
    }
}

void TNsnv::Engine::initialTumorLodPairs(const std::vector<std::pair<Read*, Read*>>& pairs)
{
    const DiploidTables& t = diploidTables();
    for (const auto& pr : pairs) {
        if (!isTumor(pr.first))
            continue;
        Locus lo, hi;
        if (!layPair(pr.first, pr.second, lo, hi) || prefix2_[lo - begin_] == prefix2_[hi - begin_])
            continue;
        const Read* mates[2] = {pr.first, pr.second};
        for (uint32_t i = prefix2_[lo - begin_]; i < prefix2_[hi - begin_]; ++i) {
            const Locus p = candidates2_[i];
            LocusStats& s = stats_[p - begin_];
            const PairColumn& c = columns_[p - lo];
            const int m = pairChoice(c, t.baseIndex[(uint8_t)s.ref], stage_.detect_pon);
            if (m >= 0 && mates[m]->qual > 0 && c.quality[m] >= stage_.min_base_qual)
                addLodTerm(s, c.base[m], c.quality[m]);
        }
    }
}

void TNsnv::Engine::filterCandidates()
{
    const DiploidTables& t = diploidTables();
    for (size_t i = 0; i + 1 < candidates2_.size(); ++i) {
        const size_t k = candidates2_[i] - begin_;
        LocusStats& s = stats_[k];
        const int r = t.baseIndex[(uint8_t)s.ref];
        bool open = false;
        for (int a = 0; a < 4; ++a) {
            if (a == r || s.status[a] != ST_OPEN)
                continue;
            if (s.initialLod[a] < stage_.min_init_tumor_lod && !stage_.out_all_locus)
                s.status[a] = ST_LOD;
            else
                open = true;
        }
        if (open)
            candidates3_.push_back(s.position);
        else
            state_[k] = STATE_STAGE2;
    }
    candidates3_.push_back(end_);
    for (size_t k = 0; k < stats_.size(); ++k)
        prefix3_[k + 1] = prefix3_[k] + (state_[k] == STATE_CANDIDATE ? 1 : 0);
}

// ---- stage 3

bool TNsnv::Engine::isNoisyRead(Read* r)
{
    if (auto* b = dynamic_cast<BAMRead*>(r)) {
        const uint8_t* xt = variant::bam1_aux_find(&b->bam, "XT");
        if (xt && xt[0] == 'A' && xt[1] == 'M')
            return true;
    }
    if (r->len == 0)
        return true;
    uint64_t clipped = 0, total = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t word = r->cigarWord(i), length = word >> 4;
        total += length;
        if ((word & 0xf) == 4)
            clipped += length;
    }
    if (total > 0 && (float)clipped / (float)total >= stage_.max_read_clip_frac)
        return true;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    const Locus refEnd = refStart_ + (Locus)ref_.size();
    CigarWalk w;
    r->initCigarWalk(w, refStart_, refEnd, KIND_MATCH);
    int64_t sum = 0;
    while (r->nextCigarBlock(w)) {
        if (w.kind != KIND_MATCH)
            continue;
        for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
            const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
            if (bases[o] != (uint8_t)ref_[p - refStart_])
                sum += quals[o];
        }
    }
    return sum > stage_.noisyMismatchQualitySum;
}

void TNsnv::Engine::markIndelProximity(const Read* r)
{
    proximity_.assign((size_t)std::max(r->len, 0), 0);
    int64_t s = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t word = r->cigarWord(i), op = word & 0xf;
        if (op == 1 || op == 2) {
            const int64_t lo = std::max<int64_t>(0, s - 5), hi = std::min<int64_t>(r->len, s + 6);
            for (int64_t o = lo; o < hi; ++o)
                if (!proximity_[o])
                    proximity_[o] = op == 1 ? 2 : 1;
        }
        s += word >> 4;
    }
}

void TNsnv::Engine::buildPileups(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        Locus from, to;
        if (!usableSpan(r, begin_, end_, from, to) || prefix3_[from - begin_] == prefix3_[to - begin_])
            continue;
        const bool tumor = isTumor(r);
        const bool clean = !isNoisyRead(r);
        const bool marks = tumor && hasIndel(r);
        if (marks)
            markIndelProximity(r);
        uint32_t common = (tumor ? PE_TUMOR : 0) | (r->isReverse() ? PE_REVERSE : PE_FORWARD) |
                          (r->qual > 0 ? PE_MAPQ : 0) | (clean ? PE_CLEAN : 0);
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            for (uint32_t i = prefix3_[w.blockRefStart - begin_]; i < prefix3_[w.refPos - begin_]; ++i) {
                const Locus p = candidates3_[i];
                std::vector<PileupElement>& pile = tumor ? tumorPiles_[i] : normalPiles_[i];
                if (w.kind == KIND_DEL) {
                    pile.push_back(PileupElement{common, 1e-6, r, 0, 60});
                    continue;
                }
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]], q = quals[o];
                if (b >= 4)
                    continue;
                uint32_t flags = common | PE_ALIGNED | ((int)q >= stage_.min_base_qual ? PE_QUALITY : 0);
                if (marks && o < proximity_.size())
                    flags |= proximity_[o] == 1 ? PE_NEAR_DEL : proximity_[o] == 2 ? PE_NEAR_INS : 0;
                pile.push_back(PileupElement{flags, t.errorProbability[q], r, b, q});
            }
        }
    }
}

// Marks the elements kept after mates that overlap at the position were
// resolved. keepNonRef: mates that disagree keep the non-reference one
// (otherwise both are dropped).
void TNsnv::Engine::resolveMates(std::vector<PileupElement>& pile, uint8_t ref, bool keepNonRef)
{
    std::map<std::string, size_t> seen;
    auto baseOf = [](const PileupElement& e) { return (e.flags & PE_ALIGNED) ? e.base : (uint8_t)255; };
    for (size_t i = 0; i < pile.size(); ++i) {
        PileupElement& e = pile[i];
        e.flags |= PE_KEPT;
        auto it = seen.find(e.read->qname);
        if (it == seen.end()) {
            seen.emplace(e.read->qname, i);
            continue;
        }
        PileupElement& earlier = pile[it->second];
        if (baseOf(earlier) == baseOf(e)) {
            if (e.quality > earlier.quality) {
                earlier.flags &= ~PE_KEPT;
                it->second = i;
            } else {
                e.flags &= ~PE_KEPT;
            }
        } else if (keepNonRef) {
            if (baseOf(e) == ref) {
                e.flags &= ~PE_KEPT;
            } else {
                earlier.flags &= ~PE_KEPT;
                it->second = i;
            }
        } else {
            earlier.flags &= ~PE_KEPT;
            e.flags &= ~PE_KEPT;
            seen.erase(it);
        }
    }
}

double TNsnv::Engine::tumorLod(const std::vector<PileupElement>& pile, uint32_t mask, int r, int a, double f) const
{
    const DiploidTables& t = diploidTables();
    double lod = 0;
    for (const PileupElement& e : pile)
        if ((e.flags & mask) == mask)
            lod += lodTerm(t, r, a, e.base, e.quality, f);
    return lod;
}

void TNsnv::Engine::printPileup(const std::vector<PileupElement>& pile, uint32_t mask,
                                const std::string& title) const
{
    const DiploidTables& t = diploidTables();
    fputs(title.c_str(), stderr);
    std::vector<std::string> lines;
    for (const PileupElement& e : pile)
        if ((e.flags & mask) == mask)
            lines.push_back(formatText("%s %c %d %c\n", e.read->qname,
                                       (e.flags & PE_ALIGNED) ? t.baseLetters[e.base] : 'D', (int)e.quality,
                                       (e.flags & PE_REVERSE) ? '-' : '+'));
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        fputs(l.c_str(), stderr);
    fprintf(stderr, "Total cnt = %lu\n", (unsigned long)lines.size());
}

void TNsnv::Engine::evaluateAllele(LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& tumor, const std::vector<PileupElement>& normal,
                                   uint64_t totalReads, uint64_t mapq0Reads)
{
    c.alt = diploidTables().baseLetters[a];
    double fraction = 0;
    if (!screenAllele(s, r, a, c, tumor, fraction))
        return;
    contaminantLod(s, r, a, c, tumor, fraction);
    normalGenotype(s, r, a, c, normal);
    if (!cleanTumorCounts(s, r, a, c, tumor))
        return;
    bool forwardSeen = false, reverseSeen = false;
    readOffsets(s, r, a, c, tumor, forwardSeen, reverseSeen);
    const TNsnv& st = stage_;
    const double normalThreshold = (s.flags & F_DBSNP) ? st.min_dbsnp_normal_lod : st.min_normal_lod;
    c.normalLodMargin = c.init_n_lod - normalThreshold;
    c.failures = failureBits(s, c, totalReads, mapq0Reads, forwardSeen, reverseSeen);
}

bool TNsnv::Engine::screenAllele(LocusStats& s, int r, int a, AlleleCall& c, const std::vector<PileupElement>& tumor,
                                 double& fraction) const
{
    const TNsnv& st = stage_;
    const bool all = st.out_all_locus, trace = (s.debugLevel & 1) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    // a. fraction in the final pileup; 0 when it holds neither allele.
    uint64_t refCount = 0, altCount = 0;
    for (const PileupElement& e : tumor)
        if ((e.flags & kFinal) == kFinal) {
            refCount += e.base == r;
            altCount += e.base == a;
        }
    fraction = 0;
    if (refCount + altCount == 0) {
        if (!all) {
            c.status = s.status[a] = ST_FRACTION;
            return false;
        }
    } else {
        fraction = (double)altCount / (double)(altCount + refCount);
    }
    if (trace)
        fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", s.ref, altLetter, fraction);
    if (fraction < st.min_tumor_allele_frac && !all) {
        c.status = s.status[a] = ST_FRACTION;
        return false;
    }
    // b. tumor LOD at that fraction.
    c.init_t_lod = tumorLod(tumor, kFinal, r, a, fraction);
    if (trace)
        fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", s.ref, altLetter, fraction, c.init_t_lod);
    if (c.init_t_lod < st.min_init_tumor_lod && !all) {
        c.status = s.status[a] = ST_LOD;
        return false;
    }
    if (s.tumorCount[a] == 0 && !all) {
        c.status = s.status[a] = ST_NO_GOOD_ALT;
        return false;
    }
    return true;
}

void TNsnv::Engine::contaminantLod(const LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& tumor, double fraction) const
{
    const TNsnv& st = stage_;
    // c. contamination: the strongest alternate reads a contaminant could
    // explain stay alternate, the rest count as reference.
    const int64_t readsToKeep = (int64_t)((double)s.tumorFinalDepth * st.contaminationFloor);
    if ((s.debugLevel & 2) != 0)
        fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n", (int)s.position,
                diploidTables().baseLetters[a], (int)readsToKeep);
    std::unique_ptr<VarAlleleDiploidModel> lowModel;
    const DiploidLikelihoodModel* model = &st.floorModel;
    if (fraction < st.contaminationFloor) {
        lowModel = std::make_unique<VarAlleleDiploidModel>(fraction, 0);
        model = lowModel.get();
    }
    double gl[kDiploidGenotypeCount] = {};
    int64_t kept = 0;
    for (const PileupElement& e : tumor) {
        if ((e.flags & kFinal) != kFinal)
            continue;
        int b = e.base;
        if (b == a)
            b = kept++ < readsToKeep ? a : r;
        model->addBase(r, b, e.quality, gl);
    }
    c.contaminant_lod = gl[genotypeIndex(r, a)] - gl[genotypeIndex(r, r)];
}

void TNsnv::Engine::normalGenotype(const LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& normal) const
{
    const TNsnv& st = stage_;
    const bool traceModel = (s.debugLevel & 2) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    const int locus = (int)s.position;
    const int homRef = genotypeIndex(r, r), het = genotypeIndex(r, a), homAlt = genotypeIndex(a, a);
    // d. normal counts.
    // e. normal genotype; later genotypes win near-ties.
    double ngl[kDiploidGenotypeCount] = {};
    if (traceModel)
        fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", locus, altLetter);
    for (const PileupElement& e : normal)
        if ((e.flags & kQualityFiltered) == kQualityFiltered)
            st.diploidModel.addBase(r, e.base, e.quality, ngl);
    double best = -HUGE_VAL;
    for (int g = 0; g < kDiploidGenotypeCount; ++g)
        if (ngl[g] >= best - 1e-8) {
            c.bestNormalGenotype = g;
            best = std::max(best, ngl[g]);
        }
    c.init_n_lod = ngl[homRef] - joinLikelihoods(ngl[het], ngl[homAlt]);
    if (traceModel) {
        fprintf(stderr, "c normal likelihood at locus %d alt %c\n", locus, altLetter);
        fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", ngl[homRef], ngl[het], ngl[homAlt],
                c.init_n_lod);
    }
}

bool TNsnv::Engine::cleanTumorCounts(LocusStats& s, int r, int a, AlleleCall& c,
                                     const std::vector<PileupElement>& tumor) const
{
    const TNsnv& st = stage_;
    const bool all = st.out_all_locus;
    const bool trace = (s.debugLevel & 1) != 0, traceModel = (s.debugLevel & 2) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    const int locus = (int)s.position;
    const int homRef = genotypeIndex(r, r), het = genotypeIndex(r, a), homAlt = genotypeIndex(a, a);
    // f. genotype of the clean final tumor pileup, with counts per base and strand.
    double tgl[kDiploidGenotypeCount] = {};
    uint64_t cleanCount[4] = {}, cleanSum[4] = {}, forward[4] = {}, reverse[4] = {};
    uint64_t forwardElements = 0, reverseElements = 0;
    if (traceModel)
        fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", locus, altLetter);
    for (const PileupElement& e : tumor) {
        if ((e.flags & kCleanFinal) == kCleanFinal) {
            st.diploidModel.addBase(r, e.base, e.quality, tgl);
            ++cleanCount[e.base];
            cleanSum[e.base] += e.quality;
        }
        if ((e.flags & kForwardClean) == kForwardClean) {
            ++forward[e.base];
            ++forwardElements;
        }
        if ((e.flags & kReverseClean) == kReverseClean) {
            ++reverse[e.base];
            ++reverseElements;
        }
    }
    c.init_t_lod = joinLikelihoods(tgl[het], tgl[homAlt]) - tgl[homRef];
    if (traceModel)
        fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", locus, altLetter, c.init_t_lod);
    c.cleanDepth = cleanCount[0] + cleanCount[1] + cleanCount[2] + cleanCount[3];
    if (c.cleanDepth == 0 && !all) {
        c.status = s.status[a] = ST_NO_CLEAN;
        return false;
    }
    if (trace)
        printPileup(tumor, kCleanFinal, formatText("c t2 pileup at %d for alt %c\n", locus, altLetter));
    // g. counts.
    c.t_alt_count = cleanCount[a];
    c.t_ref_count = cleanCount[r];
    c.t_alt_sum = cleanSum[a];
    c.t_ref_sum = cleanSum[r];
    c.tumor_f = c.t_alt_count == 0 ? 0 : (double)c.t_alt_count / (double)(c.t_alt_count + c.t_ref_count);
    c.forwardFraction = forward[a] < 1 ? 0 : (double)forward[a] / (double)(forward[a] + forward[r]);
    c.reverseFraction = reverse[a] < 1 ? 0 : (double)reverse[a] / (double)(reverse[a] + reverse[r]);
    c.strandCounts[0] = forward[r];
    c.strandCounts[1] = reverse[r];
    c.strandCounts[2] = forward[a];
    c.strandCounts[3] = reverse[a];
    // h, i. LODs at the observed fractions and the strand-artifact powers.
    c.t_lod_fstar = tumorLod(tumor, kCleanFinal, r, a, c.tumor_f);
    c.t_lod_fstar_forward = tumorLod(tumor, kForwardClean, r, a, c.forwardFraction);
    c.t_lod_fstar_reverse = tumorLod(tumor, kReverseClean, r, a, c.reverseFraction);
    c.tumorLodMargin = c.t_lod_fstar - st.min_tumor_lod;
    c.powerPositive = st.strandPower.power((int)std::min<uint64_t>(reverseElements, INT32_MAX), c.tumor_f);
    c.powerNegative = st.strandPower.power((int)std::min<uint64_t>(forwardElements, INT32_MAX), c.tumor_f);
    return true;
}

void TNsnv::Engine::readOffsets(const LocusStats& s, int r, int a, AlleleCall& c,
                                const std::vector<PileupElement>& tumor, bool& forwardSeen, bool& reverseSeen) const
{
    // j. mapping qualities and positions in the read.
    std::vector<uint64_t> forwardOffsets, reverseOffsets;
    for (const PileupElement& e : tumor) {
        if ((e.flags & kCleanFinal) != kCleanFinal)
            continue;
        if (e.base == r)
            c.t_ref_max_mapq = std::max(c.t_ref_max_mapq, e.read->qual);
        if (e.base != a)
            continue;
        c.t_alt_max_mapq = std::max(c.t_alt_max_mapq, e.read->qual);
        forwardOffsets.push_back(s.position - e.read->pos);
        reverseOffsets.push_back(e.read->end - s.position - 1);
    }
    medianAndMad(forwardOffsets, c.fpirMedian, c.fpirMad);
    medianAndMad(reverseOffsets, c.rpirMedian, c.rpirMad);
    if ((s.debugLevel & 1) != 0) {
        const char altLetter = diploidTables().baseLetters[a];
        const int locus = (int)s.position;
        fprintf(stderr, "c forwardOffset at locus %d alt %c \n", locus, altLetter);
        for (uint64_t v : forwardOffsets)
            fprintf(stderr, "%lu ", (unsigned long)v);
        fputc('\n', stderr);
        fprintf(stderr, "c reverseOffset at locus %d alt %c \n", locus, altLetter);
        for (uint64_t v : reverseOffsets)
            fprintf(stderr, "%lu ", (unsigned long)v);
        fputc('\n', stderr);
    }
    forwardSeen = !forwardOffsets.empty();
    reverseSeen = !reverseOffsets.empty();
}

uint32_t TNsnv::Engine::failureBits(const LocusStats& s, const AlleleCall& c, uint64_t totalReads,
                                    uint64_t mapq0Reads, bool forwardSeen, bool reverseSeen) const
{
    const TNsnv& st = stage_;
    // k. failure reasons.
    const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
    uint32_t f = 0;
    if (c.t_lod_fstar < st.min_tumor_lod)
        f |= 1u << 0;
    if (st.detect_pon)
        return f;
    if (s.tumorDeletions >= st.max_indel || s.tumorInsertions >= st.max_indel)
        f |= 1u << 1;
    if (st.contaminationFloor > 0 && c.t_lod_fstar <= st.min_tumor_lod + std::max(c.contaminant_lod, 0.0))
        f |= 1u << 2;
    if (st.hasNormal() && germline && c.init_n_lod < st.min_dbsnp_normal_lod)
        f |= 1u << 3;
    if (st.hasNormal() && c.init_n_lod < st.min_normal_lod)
        f |= 1u << 4;
    if (((int64_t)c.n_alt_count >= st.max_normal_alt_cnt || c.normal_f >= st.max_normal_alt_frac) &&
        (int64_t)c.n_alt_sum > st.max_normal_alt_qsum)
        f |= 1u << 5;
    if ((forwardSeen && c.fpirMedian <= st.min_pir_median && c.fpirMad <= st.min_pir_mad) ||
        (reverseSeen && c.rpirMedian <= st.min_pir_median && c.rpirMad <= st.min_pir_mad))
        f |= 1u << 6;
    if ((c.powerNegative >= st.min_strand_bias_power && c.t_lod_fstar_forward < st.min_strand_bias_lod) ||
        (c.powerPositive >= st.min_strand_bias_power && c.t_lod_fstar_reverse < st.min_strand_bias_lod))
        f |= 1u << 7;
    if (totalReads > 0 && (float)mapq0Reads / (float)totalReads >= st.max_mapq0_frac)
        f |= 1u << 8;
    if (c.t_alt_max_mapq < st.max_alt_mapq)
        f |= 1u << 9;
    if ((s.flags & (F_PON | F_COSMIC)) == F_PON)
        f |= 1u << 10;
    return f;
}

void TNsnv::Engine::callLocus(size_t k)
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    LocusStats& s = stats_[k];
    const uint32_t slot = prefix3_[k];
    std::vector<PileupElement>& tumor = tumorPiles_[slot];
    std::vector<PileupElement>& normal = normalPiles_[slot];
    const int r = t.baseIndex[(uint8_t)s.ref];
    const bool trace = (s.debugLevel & 1) != 0;
    std::unique_lock<std::mutex> traceLock;
    if (s.debugLevel)
        traceLock = std::unique_lock<std::mutex>(traceMutex());
    if (trace) {
        printPileup(tumor, 0, formatText("c org tumor pileup at %d\n", (int)s.position));
        for (const PileupElement& e : tumor)
            if (e.flags & (PE_NEAR_INS | PE_NEAR_DEL)) {
                fprintf(stderr, (e.flags & PE_NEAR_INS) ? "c tumor ins reads at %d\n" : "c tumor del reads at %d\n",
                        (int)s.position);
                printRead(e.read);
            }
    }
    // 1, 2. overlapping mates.
    resolveMates(tumor, (uint8_t)r, st.detect_pon);
    resolveMates(normal, (uint8_t)r, true);
    if (trace) {
        printPileup(tumor, PE_KEPT, formatText("c noOverlapPileup tumor pileup at %d\n", (int)s.position));
        printPileup(tumor, kQualityFiltered,
                    formatText("c qualityScoreFilteredPileup tumor pileup at %d\n", (int)s.position));
        printPileup(normal, kQualityFiltered,
                    formatText("c qualityScoreFilteredPileup normal pileup at %d\n", (int)s.position));
        printPileup(tumor, kFinal, formatText("c final tumor pileup at %d\n", (int)s.position));
        printPileup(normal, kFinal, formatText("c final normal pileup at %d\n", (int)s.position));
        printPileup(tumor, 0xb2, formatText("c finalPileupPositiveStrand tumor pileup at %d\n", (int)s.position));
        printPileup(tumor, 0xb4, formatText("c finalPileupNegativeStrand tumor pileup at %d\n", (int)s.position));
        printPileup(normal, 0xb2, formatText("c finalPileupPositiveStrand normal pileup at %d\n", (int)s.position));
        printPileup(normal, 0xb4, formatText("c finalPileupNegativeStrand normal pileup at %d\n", (int)s.position));
    }
    // 3. counters.
    uint64_t totalReads = 0, mapq0Reads = 0;
    uint64_t tCount[4] = {}, nCount[4] = {}, nSum[4] = {};
    uint64_t tumorQ20 = 0, normalQ20 = 0;
    for (const PileupElement& e : normal) {
        if (!(e.flags & PE_KEPT))
            continue;
        s.normalKeptAligned += (e.flags & PE_ALIGNED) != 0;
        if ((e.flags & kQualityFiltered) == kQualityFiltered) {
            ++totalReads;
            ++s.normalQualityKept;
            if (!(e.flags & PE_MAPQ)) {
                ++mapq0Reads;
                ++s.normalMapq0;
            }
            ++nCount[e.base];
            nSum[e.base] += e.quality;
        }
        if ((e.flags & kFinal) == kFinal) {
            ++s.normalFinalDepth;
            normalQ20 += e.quality > 19;
            s.normalNoisy += !(e.flags & PE_CLEAN);
        }
    }
    s.tumorInsertions = s.tumorDeletions = 0;
    for (const PileupElement& e : tumor) {
        if (!(e.flags & PE_KEPT))
            continue;
        s.tumorInsertions += (e.flags & PE_NEAR_INS) != 0;
        s.tumorDeletions += !(e.flags & PE_ALIGNED) || (e.flags & PE_NEAR_DEL);
        s.tumorKeptAligned += (e.flags & PE_ALIGNED) != 0;
        if ((e.flags & kQualityFiltered) == kQualityFiltered) {
            ++totalReads;
            ++s.tumorQualityKept;
            if (!(e.flags & PE_MAPQ)) {
                ++mapq0Reads;
                ++s.tumorMapq0;
            }
            if ((e.flags & PE_MAPQ) && e.quality > st.tumorCountQuality)
                ++tCount[e.base];
        }
        if ((e.flags & kFinal) == kFinal) {
            ++s.tumorFinalDepth;
            tumorQ20 += e.quality > 19;
            s.tumorNoisy += !(e.flags & PE_CLEAN);
        }
    }
    for (int b = 0; b < 4; ++b)
        s.tumorCount[b] = tCount[b];
    s.normalDepth = s.normalFinalDepth;
    s.tumorDepth = s.tumorFinalDepth;
    s.tumorQ20 = tumorQ20;
    s.normalQ20 = normalQ20;
    // 4. strongest bases first.
    std::stable_sort(tumor.begin(), tumor.end(), [](const PileupElement& x, const PileupElement& y) {
        if (x.quality != y.quality)
            return x.quality > y.quality;
        if (x.base != y.base)
            return x.base < y.base;
        return x.read->qual > y.read->qual;
    });
    // 5. each open alternate.
    AlleleCall calls[4];
    for (int a = 0; a < 4; ++a) {
        if (a == r)
            continue;
        s.status[a] &= ~(uint32_t)(ST_FRACTION | ST_LOD);
        if (s.status[a] != ST_OPEN) {
            calls[a].status = s.status[a];
            continue;
        }
        AlleleCall& c = calls[a];
        c.n_alt_count = nCount[a];
        c.n_ref_count = nCount[r];
        c.n_alt_sum = nSum[a];
        c.n_ref_sum = nSum[r];
        c.normal_f = c.n_alt_count == 0 ? 0 : (double)c.n_alt_count / (double)(c.n_alt_count + c.n_ref_count);
        c.normal_f = std::max(c.normal_f, (double)st.min_normal_allele_frac);
        evaluateAllele(s, r, a, c, tumor, normal, totalReads, mapq0Reads);
    }
    // 6. triallelic.
    int strong = 0;
    for (int a = 0; a < 4; ++a)
        if (a != r && calls[a].status == ST_OPEN && calls[a].t_lod_fstar >= st.min_tumor_lod)
            ++strong;
    // 7. every open allele, or the best one (a later one wins ties).
    int bestAllele = -1;
    for (int a = 0; a < 4; ++a) {
        if (a == r || calls[a].status != ST_OPEN)
            continue;
        if (st.out_all_allele) {
            writeCall(s, calls[a], totalReads, mapq0Reads);
            continue;
        }
        if (strong > 1)
            calls[a].failures |= 1u << 11;
        if (bestAllele < 0 || calls[a].init_t_lod >= calls[bestAllele].init_t_lod)
            bestAllele = a;
    }
    // 8. written unless only passing calls are asked for.
    if (bestAllele >= 0 && (calls[bestAllele].failures == 0 || !st.out_only_pass))
        writeCall(s, calls[bestAllele], totalReads, mapq0Reads);
}

// ---- outputs

std::string TNsnv::Engine::callStatsLine(const LocusStats& s, const AlleleCall& c, uint64_t totalReads,
                                         uint64_t mapq0Reads, bool covered, const double powers[5]) const
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    char context[8];
    for (int i = 0; i < 7; ++i) {
        const int64_t p = (int64_t)s.position + i - 3;
        context[i] = i == 3 ? 'x' : p < 0 ? '-' : refAt(p);
    }
    context[7] = 0;
    const char* site = (s.flags & F_DBSNP) ? ((s.flags & F_COSMIC) ? "DBSNP+COSMIC" : "DBSNP")
                                           : ((s.flags & F_COSMIC) ? "COSMIC" : "NOVEL");
    std::string line;
    appendFormat(line, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t", ctx_->shard.contig, (int)s.position + 1, context,
                 s.ref, c.alt, st.tumorSample.c_str(), st.hasNormal() ? st.normalSample.c_str() : "none", 0, site);
    appendFormat(line, "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t", covered ? "COVERED" : "UNCOVERED", powers[0],
                 powers[1], powers[2], powers[3], powers[4], (unsigned long)totalReads);
    appendFormat(line, "%lu\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", (unsigned long)mapq0Reads, c.init_t_lod,
                 c.t_lod_fstar, c.t_lod_fstar_forward, c.t_lod_fstar_reverse, c.tumor_f, (double)st.contamination_frac,
                 c.contaminant_lod);
    appendFormat(line, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", (unsigned long)s.tumorQ20,
                 (unsigned long)c.t_ref_count, (unsigned long)c.t_alt_count, (unsigned long)c.t_ref_sum,
                 (unsigned long)c.t_alt_sum, (int)c.t_ref_max_mapq, (int)c.t_alt_max_mapq, s.tumorInsertions,
                 s.tumorDeletions);
    const char* gt = t.diploidGenotypes[c.bestNormalGenotype];
    appendFormat(line, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t", gt[0], gt[1], c.init_n_lod, c.normal_f,
                 (unsigned long)s.normalQ20, (unsigned long)c.n_ref_count, (unsigned long)c.n_alt_count,
                 (unsigned long)c.n_ref_sum, (unsigned long)c.n_alt_sum, c.powerPositive);
    appendFormat(line, "%.6f\t(%lu,%lu,%lu,%lu)\t", c.powerNegative, (unsigned long)c.strandCounts[0],
                 (unsigned long)c.strandCounts[1], (unsigned long)c.strandCounts[2],
                 (unsigned long)c.strandCounts[3]);
    for (const double* pair : {&c.fpirMedian, &c.rpirMedian}) {
        const double median = pair[0], mad = pair == &c.fpirMedian ? c.fpirMad : c.rpirMad;
        if (median < 0)
            line += "n/a\tn/a\t";
        else
            appendFormat(line, "%.6f\t%.6f\t", median, mad);
    }
    appendFormat(line, "%d\t", (s.flags & F_PON) ? observedInNormals(s.ponEvent) : 0);
    bool first = true;
    for (int bit = 0; bit < kFailureCount; ++bit)
        if (c.failures & (1u << bit)) {
            if (!first)
                line += ',';
            line += kFailureNames[bit];
            first = false;
        }
    appendFormat(line, "\t%s\n", c.failures ? "REJECT" : "KEEP");
    return line;
}

void TNsnv::Engine::writeCall(const LocusStats& s, const AlleleCall& c, uint64_t totalReads, uint64_t mapq0Reads)
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
    // 9. powers at the final depths; covered again from them.
    const int tumorDepth = (int)std::min<uint64_t>(s.tumorFinalDepth, INT32_MAX);
    const int normalDepth = (int)std::min<uint64_t>(s.normalFinalDepth, INT32_MAX);
    double powers[5];
    powers[1] = st.tumorPower.get(tumorDepth);
    powers[3] = st.normalPower.get(normalDepth);
    powers[4] = st.dbsnpNormalPower.get(normalDepth);
    powers[2] = germline ? powers[4] : powers[3];
    powers[0] = st.hasNormal() ? powers[1] * powers[2] : powers[1];
    bool covered = (s.flags & F_COVERED) != 0;
    if (!st.out_all_allele)
        covered = s.tumorFinalDepth > 13 && (!st.hasNormal() || s.normalFinalDepth >= (germline ? 19u : 8u));
    const std::string line = callStatsLine(s, c, totalReads, mapq0Reads, covered, powers);
    if (s.debugLevel & 1) {
        fprintf(stderr, "candidate score = %.6f\n", c.init_t_lod);
        fputs(line.c_str(), stderr);
    }
    if (files_[CALL_STATS])
        fputs(line.c_str(), files_[CALL_STATS]);
    if (!part_ || st.out_all_allele)
        return;
    VariantContext& v = record_;
    v.clear();
    const int r = t.baseIndex[(uint8_t)s.ref];
    const int a = t.baseIndex[(uint8_t)c.alt];
    v.CHROM = ctx_->shard.contig;
    v.POS = (int32_t)s.position;
    v.end = v.POS + 1;
    if (s.dbsnpEvent)
        v.ID.assign(s.dbsnpEvent->column(0), s.dbsnpEvent->columnLength(0));
    v.REF = Allele{(const uint8_t*)&t.baseLetters[r], 1, 0};
    v.ALT.assign(1, Allele{(const uint8_t*)&t.baseLetters[a], 1, 0});
    if (st.more_info_in_vcf) {
        // "0.0 -" keeps a ratio of exactly 1 at +0 rather than -0.
        const double x = std::pow(10.0, -c.tumorLodMargin);
        if (st.hasNormal()) {
            const double y = std::pow(10.0, -c.normalLodMargin);
            v.QUAL = 0.0 - 10 * std::log10((x + y) / (x + 1 + y));
        } else {
            v.QUAL = 0.0 - 10 * std::log10(x / (x + 1));
        }
    }
    std::string filter;
    if (c.failures == 0)
        filter = "PASS";
    else if (!st.more_info_in_vcf)
        filter = "REJECT";
    else
        for (int bit = 0; bit < kFailureCount; ++bit)
            if (c.failures & (1u << bit))
                filter += (filter.empty() ? "" : ";") + std::string(kFailureNames[bit]);
    v.FILTER.insert(filter);
    if (s.flags & F_DBSNP)
        v.setInfoFlag("DB", true);
    v.setInfoF("VT", "%s", "SNP");
    if (c.failures == 0)
        v.setInfoFlag("SOMATIC", true);
    if (st.more_info_in_vcf) {
        v.setInfoDouble("NLOD", c.init_n_lod);
        v.setInfoDouble("TLOD", c.t_lod_fstar);
    }
    const std::string& tumorName = st.tumorSample;
    v.setFormatF(tumorName, "GT", "%s", "0/1");
    v.setFormatF(tumorName, "AD", "%d,%d", (int)c.t_ref_count, (int)c.t_alt_count);
    v.setFormatF(tumorName, "FA", "%0.3f", c.tumor_f);
    v.setFormatSize(tumorName, "DP", (size_t)c.cleanDepth);
    if (c.t_alt_count > 0)
        v.setFormat(tumorName, "BQ", (long)(c.t_alt_sum / c.t_alt_count));
    if (c.failures == 0)
        v.setFormat(tumorName, "SS", (int32_t)2);
    if (st.hasNormal()) {
        const std::string& normalName = st.normalSample;
        v.setFormatF(normalName, "GT", "%s", "0/0");
        v.setFormatF(normalName, "AD", "%d,%d", (int)c.n_ref_count, (int)c.n_alt_count);
        v.setFormatF(normalName, "FA", "%0.3f", c.normal_f);
        v.setFormatSize(normalName, "DP", (size_t)s.normalFinalDepth);
        v.setFormatF(normalName, "BQ", "%s", ".");
        if (c.failures == 0)
            v.setFormat(normalName, "SS", (int32_t)0);
    }
    if (st.more_info_in_vcf) {
        auto ratio = [](uint64_t x, uint64_t y) { return y == 0 ? 0.0f : (float)x / (float)y; };
        auto ratios = [&](const std::string& name, bool tumor) {
            const uint64_t aligned = tumor ? s.tumorKeptAligned : s.normalKeptAligned;
            const uint64_t passing = tumor ? s.tumorQualityKept : s.normalQualityKept;
            const uint64_t mapq0 = tumor ? s.tumorMapq0 : s.normalMapq0;
            const uint64_t noisy = tumor ? s.tumorNoisy : s.normalNoisy;
            const uint64_t depth = tumor ? s.tumorFinalDepth : s.normalFinalDepth;
            v.setFormatF(name, "RLOWBQ", "%0.3f", (double)ratio(aligned - passing, aligned));
            v.setFormatF(name, "RMAPQ0", "%0.3f", (double)ratio(mapq0, passing));
            v.setFormatF(name, "RSC", "%0.3f", (double)ratio(noisy, depth));
        };
        ratios(tumorName, true);
        if (st.hasNormal())
            ratios(st.normalSample, false);
    }
    v.write(part_->out, sampleNames_);
    part_->indexCache.add(s.position, s.position + 1);
}
