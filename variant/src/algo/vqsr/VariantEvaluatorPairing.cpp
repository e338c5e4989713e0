// The walk of the evaluation stage: each window's eval and comp records are
// read, paired position by position and counted into the engine's cells.
#include "algo/vqsr/VariantEvaluator_internal.h"

#include <algorithm>

#include "base/Timer.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLine.h"

namespace vareval {

// Both lists are held by reference and have to outlive the counter. Each stratifier gets its own
// flag buffer, reused from pair to pair.
CellCounter::CellCounter(const Stratifiers& stratifiers, const Evaluators& evaluators)
    : stratifiers_(stratifiers), evaluators_(evaluators), flags_(stratifiers.size())
{
}

// Builds mixed-radix cell numbers, starting from the single prefix 0. Each stratifier with n
// states turns a prefix c into c * n + state for every state it flags. If the first of two
// stratifiers flags state 1 of 2 and the second states 0 and 2 of 3, the list goes 0, then 1, then
// 3 and 5. The returned list is overwritten by the next call.
const std::vector<size_t>& CellCounter::cellsOf(const SitePair& pair)
{
    cells_.assign(1, 0);
    for (size_t i = 0; i < stratifiers_.size(); ++i) {
        std::vector<char>& flags = flags_[i];
        stratifiers_[i]->stratify(pair, flags);
        const size_t n = flags.size(), before = cells_.size();
        for (size_t c = 0; c < before; ++c)
            for (size_t state = 0; state < n; ++state)
                if (flags[state])
                    cells_.push_back(cells_[c] * n + state);
        // The shorter prefixes sit in front of the extended ones and must go, or they would be
        // taken for cells themselves.
        cells_.erase(cells_.begin(), cells_.begin() + (ptrdiff_t)before);
        if (cells_.empty())
            break;
    }
    return cells_;
}

void CellCounter::count(const SitePair& pair, std::vector<Evaluation*>& cells)
{
    // The slot is passed by reference, so an evaluator can replace a null pointer with its own
    // counters. Cell 5 and evaluator 2 share slot 5 * 8 + 2 = 42.
    for (size_t cell : cellsOf(pair))
        for (size_t e = 0; e < evaluators_.size(); ++e)
            evaluators_[e]->update(cells[cell * kEvaluatorCount + e], pair);
}

const Genotypes* WindowPairing::genotypesOf(const VcfEvent* e)
{
    // Genotypes objects are pooled across windows. Sites keep raw pointers to them, which survive
    // growth of the vector because each object has its own allocation.
    if (genotypesUsed_ == genotypes_.size())
        genotypes_.push_back(std::make_unique<Genotypes>());
    Genotypes* g = genotypes_[genotypesUsed_++].get();
    parseGenotypes(e, *g);
    return g;
}

void WindowPairing::collectTrack(VCFCache& cache, int32_t track, bool eval, Locus begin, Locus end)
{
    events_.clear();
    cache.setWindow(begin, end);
    cache.getEvents(begin, end, events_);
    for (const VcfEvent* e : events_) {
        // A record is counted in the window where it starts.
        if (e->pos < begin || e->pos >= end)
            continue;
        const Site site(e, track, genotypesOf(e));
        // The other half stays a default Site with a null event; that null is how positionAt tells
        // eval entries from comp entries.
        entries_.push_back({e->pos, eval ? SitePair{site, Site()} : SitePair{Site(), site}});
    }
}

void WindowPairing::collect(const std::vector<std::unique_ptr<VCFCache>>& evals,
                            const std::vector<std::unique_ptr<VCFCache>>& comps, Locus begin, Locus end)
{
    // Entries point into the genotype pool, so both are reset together before any object is
    // reused.
    entries_.clear();
    genotypesUsed_ = 0;
    for (size_t t = 0; t < evals.size(); ++t)
        collectTrack(*evals[t], (int32_t)t, true, begin, end);
    for (size_t t = 0; t < comps.size(); ++t)
        collectTrack(*comps[t], (int32_t)t, false, begin, end);
    // Eval entries stay ahead of comp entries at each position.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
}

WindowPairing::Position WindowPairing::positionAt(size_t at) const
{
    // Expects the first entry of a position. With eval, eval, comp at indexes 0 to 2 it gives
    // begin 0, compBegin 2 and end 3. It has to run before pairing, since pairEvalRecord fills the
    // comp half of eval entries and would blur the split.
    Position p{at, at, at};
    while (p.end < entries_.size() && entries_[p.end].pos == entries_[at].pos)
        ++p.end;
    while (p.compBegin < p.end && !entries_[p.compBegin].pair.comp.event)
        ++p.compBegin;
    return p;
}

void WindowPairing::pairEvalRecord(SitePair& eval, const Position& at, int32_t compTrack)
{
    // Without a match the pair still names the comp track, but its event is null.
    eval.comp = Site(nullptr, compTrack, nullptr);
    int best = 0;
    for (size_t k = at.compBegin; k < at.end; ++k) {
        SitePair& comp = entries_[k].pair;
        if (comp.comp.track != compTrack)
            continue;
        const int score = matchScore(eval.eval, comp.comp);
        if (score == 0)
            continue;
        // The first match, unless a later one matches exactly.
        if (!eval.comp.event || (score == 2 && best < 2))
            eval.comp = comp.comp;
        // Every matching comp record is marked as taken, not just the one chosen, so none of them
        // is counted alone later.
        comp.eval = eval.eval;
        // Once best is 2 no later record replaces the choice: scores 1, 2, 2 select the second
        // record.
        best = std::max(best, score);
    }
}

void WindowPairing::countTrackPair(const Position& at, int32_t evalTrack, int32_t compTrack, CellCounter& counter,
                                   std::vector<Evaluation*>& cells)
{
    // Clears the marks left by the previous track pair. Otherwise a comp record taken by one eval
    // track would be skipped as taken for the next.
    for (size_t k = at.compBegin; k < at.end; ++k)
        if (entries_[k].pair.comp.track == compTrack)
            entries_[k].pair.eval = Site(nullptr, evalTrack, nullptr);
    for (size_t r = at.begin; r < at.compBegin; ++r) {
        SitePair& eval = entries_[r].pair;
        if (eval.eval.track != evalTrack)
            continue;
        // The eval record is counted even when nothing matches it, and a comp record matching
        // several eval records can be counted with each.
        pairEvalRecord(eval, at, compTrack);
        counter.count(eval, cells);
    }
    // Runs after all eval records of the track, because only then is it settled which comp records
    // are left over.
    for (size_t k = at.compBegin; k < at.end; ++k) {
        const SitePair& comp = entries_[k].pair;
        if (comp.comp.track == compTrack && !comp.eval.event)
            counter.count(comp, cells);
    }
}

void WindowPairing::countPairs(int32_t evalTracks, int32_t compTracks, CellCounter& counter,
                               std::vector<Evaluation*>& cells)
{
    for (size_t at = 0; at < entries_.size();) {
        const Position p = positionAt(at);
        for (int32_t e = 0; e < evalTracks; ++e)
            for (int32_t c = 0; c < compTracks; ++c)
                countTrackPair(p, e, c, counter, cells);
        // positionAt takes in at least the entry it starts from, so the walk always advances.
        at = p.end;
    }
}

} // namespace vareval

using namespace vareval;

// Lives as long as the engine, so the buffers keep their capacity between windows. The counter
// refers to the stage's own lists, so the stage must outlive the engine.
struct VariantEvaluator::Engine::Scratch {
    explicit Scratch(const VariantEvaluator& stage) : counter(stage.stratifiers_, stage.evaluators_) {}

    WindowPairing pairing;
    CellCounter counter;
};

VariantEvaluator::Engine::Engine(const AlgoContext& ctx, VariantEvaluator& stage)
    : Algo::Engine(ctx, stage), stage_(stage), scratch_(std::make_unique<Scratch>(stage))
{
    static Timer* fetch = getTimer("fetch");
    static Timer* eval = getTimer("eval");
    fetchTimer_ = fetch;
    evalTimer_ = eval;
    for (const auto& c : stage.evalCaches_)
        evalCaches_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& c : stage.compCaches_)
        compCaches_.push_back(std::make_unique<VCFCache>(*c));
}

VariantEvaluator::Engine::~Engine()
{
    for (Evaluation* e : cells_)
        delete e;
}

void VariantEvaluator::Engine::init()
{
    Algo::Engine::init();
    for (auto* caches : {&evalCaches_, &compCaches_})
        for (const auto& c : *caches)
            c->seekContig(ctx_->shard.contig);
    processedLoci_ = 0;
    // Frees counters that done() has not handed over, so a new shard starts from null slots.
    for (Evaluation* e : cells_)
        delete e;
    // The size is in slots, one per cell and evaluator, to fit the indexing in CellCounter::count.
    cells_.assign(stage_.cellCount_, nullptr);
}

void VariantEvaluator::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    Scratch& s = *scratch_;
    {
        TimerScope scope(fetchTimer_);
        s.pairing.collect(evalCaches_, compCaches_, begin, end);
    }
    TimerScope scope(evalTimer_);
    s.pairing.countPairs((int32_t)evalCaches_.size(), (int32_t)compCaches_.size(), s.counter, cells_);
    processedLoci_ += end - begin;
}

Algo::Result* VariantEvaluator::Engine::done()
{
    auto* r = new Result;
    r->processedLoci = processedLoci_;
    // Ownership of the counters passes to the result. The clear leaves the list surely empty, so
    // neither the destructor nor the next init() deletes them again.
    r->cells = std::move(cells_);
    cells_.clear();
    processedLoci_ = 0;
    return r;
}
