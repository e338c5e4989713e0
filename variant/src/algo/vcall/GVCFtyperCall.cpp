// Joint genotyping of one position (QUAL, the site outcome, spanning
// deletions, trimming, merged FORMAT and INFO values, emission) and the
// shard-mode walk that chooses every input's record per position.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/annotator/RawData.h"
#include "algo/vcall/GVCFtyper.h"
#include "algo/vcall/GVCFtyper_internal.h"
#include "algo/ReferenceWindow.h"
#include "base/Timer.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"

namespace {

const uint8_t kStarText[] = "*";

// Trailing bases two texts share, leaving at least one base of b.
int32_t commonSuffix(const Allele& a, const Allele& b)
{
    // The limit on b is one base tighter than the limit on a, so b keeps its first base while a
    // can be used up: REF "CAA" against ALT "CA" gives 1, and "A" against "CA" also gives 1.
    // Callers pass REF as a and the ALT as b.
    int32_t c = 0;
    while (c < a.length && c < b.length - 1 && a.bases[a.length - 1 - c] == b.bases[b.length - 1 - c])
        ++c;
    return c;
}

// An ALT dropped at a site keeps its place in mergedAlts with length 0, so that index m goes on
// matching bndHaps[m] and entry m + 1 of the counts, AD and remap lists. Loops over mergedAlts
// therefore have to test this before they use an entry.
bool present(const Allele& a) { return a.length != 0; }

} // namespace

const Allele kSpanningDeletion{kStarText, 1, 0};

// param, sampleMaps and ploidies point into the stage, which must outlive the engine. The two
// per-sample vectors are sized here once and callSite just resets their elements, so the merged
// sample list has to be final by now.
GVCFtyper::Engine::Engine(const AlgoContext& ctx, GVCFtyper& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      param(&stage.param),
      sampleMaps(&stage.sampleMaps),
      ploidies(&stage.ploidies),
      typer_(stage)
{
    likelihoods.resize(samples->size());
    sampleData.resize(samples->size());
}

GVCFtyper::Engine::~Engine() = default;

// The sign of the result steers callSite: above 0 it is the number of ALTs left, 0 means nothing
// is written, below 0 the site may be written as a reference record. It also keeps deletions up to
// date, which makes the outcome depend on positions being visited in ascending order.
int32_t GVCFtyper::Engine::qualAndSpan(const char* contig, uint32_t pos, double& qual)
{
    int32_t n = computeQual(siteRef, mergedAlts, likelihoods, qual, emitMode, genotypeModel == MULTINOMIAL,
                            sameLength, callConf, emitConf);
    if (n <= 0)
        return n;
    // Deletions emitted earlier make "*" valid here.
    deletions.erase(std::remove_if(deletions.begin(), deletions.end(),
                                   [&](const Deletion& d) { return d.end <= pos || d.contig != contig; }),
                    deletions.end());
    // A deletion does not cover its own anchor base, hence the strict comparison; ended ones were
    // erased just above. This is settled before the loop below adds deletions starting at pos, so
    // those cannot justify a "*" at the same position.
    bool covered = false;
    for (const Deletion& d : deletions)
        covered = covered || d.start < pos;
    for (size_t m = 0; m < mergedAlts.size(); ++m) {
        Allele& a = mergedAlts[m];
        if (!present(a))
            continue;
        if (isSpanningDeletion(a.bases)) {
            if (!covered) {
                a.length = 0;
                --n;
            }
            continue;
        }
        if (isSymbolicAllele(a.bases, a.length) || !bndHaps[m].empty() || a.length >= siteRef.length)
            continue;
        // The shared suffix is not deleted, so it is taken off the end. At pos 100, REF "CAAT"
        // with ALT "CAT" shares 2 bases and gives [100, 102), which makes "*" valid at 101 alone;
        // REF "ACGT" with ALT "A" shares none and gives [100, 104).
        const int32_t c = commonSuffix(siteRef, a);
        deletions.push_back({contig, pos, pos + (uint32_t)(siteRef.length - c)});
    }
    // Reached when every remaining ALT was an uncovered "*". The modes that also write reference
    // positions get the reference outcome, the others drop the site.
    if (n == 0)
        return emitMode == EMIT_CONFIDENT || emitMode == EMIT_ALL ? -1 : 0;
    return n;
}

// The order of steps matters: alleles are numbered and limited before samples are merged onto
// them, the QUAL step settles which ALTs survive, and FORMAT, INFO and trimming then work on the
// survivors. Every early return before the formatting leaves vc without values from this function.
void GVCFtyper::Engine::callSite(const char* contig, uint32_t pos, std::vector<InputSlot>& slots, uint32_t winBegin,
                                 uint32_t winEnd, const std::vector<char>& bases,
                                 const std::vector<const VCFCache::Event*>& dbsnpRecords, bool silent)
{
    silent_ = silent;
    bool referenceOnly = false;
    if (!numberAlleles(slots, pos, winBegin, bases, referenceOnly))
        return;
    limitAlts(slots, contig, pos);
    // All samples are reset, including those whose input has no record here, since mergeSample is
    // not run for them and they would otherwise keep the previous position's values.
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        likelihoods[s].ploidy = (*ploidies)[s];
        likelihoods[s].gl.clear();
        sampleData[s].reset();
    }
    double homRefSum = 0;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].record)
            homRefSum += mergeSample(slots[i], (*sampleMaps)[i], contig, pos);

    double qual = NAN;
    int32_t n;
    if (!param->ml_inputs) {
        n = qualAndSpan(contig, pos, qual);
    } else {
        // With model-assisted inputs the called genotypes decide which ALTs stay, not the
        // likelihoods. Entry 0 is REF and entry m + 1 is ALT m: counts {1,1,0} and {0,2,0} add up
        // to {1,3,0}, so the second ALT is dropped and n is 1. Samples without data have shorter
        // lists, which the loop bound allows for.
        std::vector<int64_t> totals(mergedAlts.size() + 1, 0);
        for (const SampleData& d : sampleData)
            for (size_t k = 0; k < d.counts.size() && k < totals.size(); ++k)
                totals[k] += d.counts[k];
        n = 0;
        for (size_t m = 0; m < mergedAlts.size(); ++m) {
            if (totals[m + 1] == 0)
                mergedAlts[m].length = 0;
            else
                ++n;
        }
        qual = homRefSum;
        if (n == 0)
            n = emitMode == EMIT_ALL ? -1 : 0;
    }
    if (n == 0)
        return;
    // Both branches write to mergedAlts[0], so a reference-only site must come out of
    // numberAlleles and limitAlts with at least one ALT entry.
    if (referenceOnly) {
        if (n > 0) {
            if (emitMode != EMIT_ALL)
                return;
            mergedAlts[0].length = 0;
            // Turns the phred-scaled error of one outcome into that of its complement: a qual of
            // 10 is a probability of 0.1, and 1 - 0.1 = 0.9 gives about 0.46. For a very large
            // qual the product is -0.0, and adding 0.0 makes it a plain 0.
            qual = -10.0 * std::log10(1.0 - std::pow(10.0, -qual / 10.0)) + 0.0;
        } else {
            // Written as a non-variant record over <NON_REF>.
            mergedAlts[0] = kNonRefAllele;
            // A sum close to 0 means that a sample's genotypes are about equally likely: {0, 0, 0}
            // is cleared, {0, -0.3, -3} is kept. The loop does not stop at the first informative
            // sample because the flat ones after it must be cleared too.
            bool informative = false;
            for (GenotypeLikelihoods& L : likelihoods) {
                double sum = 0;
                for (double g : L.gl)
                    sum += g;
                if (L.gl.empty() || sum > -0.09)
                    L.gl.clear();
                else
                    informative = true;
            }
            if (!informative) {
                if (emitMode != EMIT_ALL)
                    return;
                qual = NAN;
            }
        }
    }
    // A silent call can stop here because qualAndSpan has already updated deletions. Going further
    // would fill vc and could count a suppressed record a second time.
    if (silent)
        return;

    // t becomes the number of trailing bases that REF and all ordinary ALTs can lose while each
    // keeps one. REF "CAAA" with "CAA" and "CA" starts at 3, falls to 2, then to 1, leaving "CAA",
    // "CA" and "C". Spanning deletions, symbolic ALTs and breakends do not limit it, so without an
    // ordinary ALT the REF shrinks to its first base.
    int32_t t = siteRef.length - 1;
    bool realAlt = false;
    for (size_t m = 0; m < mergedAlts.size(); ++m) {
        const Allele& a = mergedAlts[m];
        if (!present(a) || isSpanningDeletion(a.bases))
            continue;
        realAlt = true;
        if (isSymbolicAllele(a.bases, a.length) || !bndHaps[m].empty())
            continue;
        t = std::min({t, a.length - 1, commonSuffix(siteRef, a)});
    }
    // A site whose sole surviving ALT is "*" is not written. Reference-only sites are exempt
    // because their ALT may have been cleared on purpose above.
    if (!referenceOnly && n > 0 && !realAlt)
        return;

    std::vector<int32_t> inputDepths(slots.size(), 0);
    // This has to run before mergeRawInfo, which uses the depths summed here for inputs that have
    // no INFO DP.
    setSampleFormats(slots, inputDepths);
    mergeRawInfo(slots, pos, inputDepths);

    if (!param->ml_inputs && n >= 1 && (emitMode == EMIT_VARIANT || emitMode == EMIT_CONFIDENT)) {
        auto dp = vc.INFO.find("DP");
        long total = 0;
        if (dp != vc.INFO.end())
            for (const std::string& v : dp->second)
                total += leadingInt(v.data(), v.size());
        // A missing DP counts as 0 as well. vc already holds this site's FORMAT and INFO values,
        // so it has to be emptied before leaving.
        if (total == 0) {
            ++typer_.suppressedNoDepth;
            vc.clear();
            return;
        }
    }
    bool anyHap = false;
    for (size_t m = 0; m < mergedAlts.size(); ++m)
        anyHap = anyHap || (present(mergedAlts[m]) && !bndHaps[m].empty());
    // Ordinary ALTs get an empty value as soon as one breakend has a haplotype, which keeps the
    // list parallel to the ALT column.
    if (anyHap)
        for (size_t m = 0; m < mergedAlts.size(); ++m)
            if (present(mergedAlts[m]))
                vc.setInfoF("BNDHAP", "%s", bndHaps[m].c_str());
    // t is at most each ordinary ALT's length - 1, so trimming cannot bring one to length 0 and
    // make it look dropped.
    siteRef.length -= t;
    for (size_t m = 0; m < mergedAlts.size(); ++m) {
        Allele& a = mergedAlts[m];
        if (present(a) && !isSpanningDeletion(a.bases) && !isSymbolicAllele(a.bases, a.length) && bndHaps[m].empty())
            a.length -= t;
    }
    // vc.priv points at the engine's own sampleData, which the next callSite resets, so it has to
    // be read before then.
    vc.priv = &sampleData;
    annotateAndEmit(contig, pos, siteRef, mergedAlts, likelihoods, nullptr, nullptr, nullptr, qual, winBegin, winEnd,
                    bases, dbsnpRecords);
}

// Multi-valued fields are built by one call per value, in merged allele order and skipping dropped
// ALTs, so that the lists line up with the ALT column that is emitted.
void GVCFtyper::Engine::setSampleFormats(std::vector<InputSlot>& slots, std::vector<int32_t>& inputDepths)
{
    const size_t M = mergedAlts.size();
    for (size_t i = 0; i < slots.size(); ++i) {
        const InputSlot& slot = slots[i];
        if (!slot.record)
            continue;
        const std::vector<int32_t>& map = (*sampleMaps)[i];
        const int32_t A = (int32_t)slot.alts.size() + 1;
        for (int32_t sm : map) {
            if (sm < 0)
                continue;
            SampleData& D = sampleData[(size_t)sm];
            const std::string& name = (*samples)[(size_t)sm];
            if (D.depth >= 0) {
                vc.setFormat(name, "DP", D.depth);
                // Without allele depths the whole depth is credited to REF: depth 30 at a site
                // with two ALTs becomes AD 30,0,0. The list is stored in sampleData, so whatever
                // reads it through vc.priv sees it too.
                if (D.ad.empty()) {
                    D.ad.assign(M + 1, 0);
                    D.ad[0] = D.depth;
                }
                inputDepths[i] += D.depth;
            }
            for (size_t k = 0; k <= M; ++k) {
                if (k > 0 && !present(mergedAlts[k - 1]))
                    continue;
                if (k < D.ad.size())
                    vc.setFormat(name, "AD", D.ad[k]);
                if (2 * k + 1 < D.sac.size()) {
                    vc.setFormat(name, "SAC", D.sac[2 * k]);
                    vc.setFormat(name, "SAC", D.sac[2 * k + 1]);
                }
            }
            const int32_t ploidy = likelihoods[(size_t)sm].ploidy;
            for (const PassThroughValue& v : D.pass) {
                const std::string key(v.key, (size_t)v.keyLength);
                if (!v.ml) {
                    vc.setFormatF(name, key, "%.*s", v.valueLength, v.value);
                    continue;
                }
                std::vector<std::string> probs;
                // Running while p <= end keeps an empty last piece: "0.1," yields "0.1" and "".
                // Dropping empty pieces would shift the genotype indexes used below.
                for (const char *p = v.value, *end = v.value + v.valueLength; p <= end;) {
                    const char* c = std::find(p, end, ',');
                    probs.emplace_back(p, c);
                    p = c + 1;
                }
                auto at = [&](size_t g) { return g < probs.size() ? probs[g] : std::string("."); };
                // b outside and a inside is the VCF genotype order of the output. remap may
                // reverse the order of two alleles, so the input pair is sorted before it is
                // indexed: with remap {0,2,1}, merged genotype 0/1 is input 0/2, at 2*3/2 + 0 = 3.
                // Ploidies other than 1 and 2 get no values for such a key.
                if (ploidy == 2) {
                    for (size_t b = 0; b <= M; ++b)
                        for (size_t a = 0; a <= b; ++a) {
                            if ((a > 0 && !present(mergedAlts[a - 1])) || (b > 0 && !present(mergedAlts[b - 1])))
                                continue;
                            int32_t lo = std::min(slot.remap[a], slot.remap[b]);
                            int32_t hi = std::max(slot.remap[a], slot.remap[b]);
                            vc.setFormatF(name, key, "%s", at((size_t)(hi * (hi + 1) / 2 + lo)).c_str());
                        }
                } else if (ploidy == 1) {
                    for (size_t a = 0; a <= M; ++a)
                        if (a == 0 || present(mergedAlts[a - 1]))
                            vc.setFormatF(name, key, "%s", at((size_t)slot.remap[a]).c_str());
                }
                (void)A;
            }
        }
    }
}

Annotator::RawData* GVCFtyper::Engine::rawDataFor(const std::string& key)
{
    auto it = raw_.find(key);
    if (it != raw_.end())
        return it->second.get();
    std::unique_ptr<Annotator::RawData> made;
    if (AnnotatorBuilder* b = findAnnotatorBuilder(AnnotationHalf::INFO, key, &typer_)) {
        made.reset(b->newRawData(key.c_str()));
        // A builder that gives no accumulator recomputes the key itself.
        if (!made) {
            // The null is cached so that later inputs skip the builder lookup. The key must stay
            // out of rawOrder_, because mergeRawInfo dereferences the accumulator of every key
            // listed there.
            raw_.emplace(key, nullptr);
            return nullptr;
        }
    } else {
        made.reset(newMedianRawData(key.c_str()));
    }
    rawOrder_.push_back(key);
    return raw_.emplace(key, std::move(made)).first->second.get();
}

// Folds each input's INFO fields into one accumulator per key, then formats them in the order in
// which the keys were first met. The accumulators live for a single position.
void GVCFtyper::Engine::mergeRawInfo(std::vector<InputSlot>& slots, uint32_t pos,
                                     const std::vector<int32_t>& inputDepths)
{
    raw_.clear();
    rawOrder_.clear();
    std::vector<int> alleleMap;
    for (size_t i = 0; i < slots.size(); ++i) {
        const InputSlot& slot = slots[i];
        if (!slot.record)
            continue;
        alleleMap.assign(slot.remap.begin(), slot.remap.end());
        bool hasRawMQandDP = false, hasDP = false, hasRawMQ = false;
        long rawMQ = 0, dp = 0;
        double mq = 60;
        VcfFieldIter it;
        for (int r = it.init(*slot.record, -1); r >= 0; r = it.next()) {
            if (!it.value || it.valueLength == 0)
                continue;
            const std::string key(it.key, (size_t)it.keyLength);
            // A record starting here contributes all its fields but these three, BNDHAP being set
            // by callSite itself. One that merely covers pos contributes its DP alone, so its MQ
            // is not read either and the default of 60 stands below.
            if (slot.starts ? key == "END" || key == "DB" || key == "BNDHAP" : key != "DP")
                continue;
            const std::string text(it.value, (size_t)it.valueLength);
            if (Annotator::RawData* raw = rawDataFor(key))
                (void)raw->accumulate(alleleMap, text.data(), text.size());
            if (key == "RAW_MQandDP") {
                hasRawMQandDP = true;
            // The reals as htslib takes them too: the number the text starts with.
            } else if (key == "RAW_MQ") {
                hasRawMQ = true;
                rawMQ = std::lround(strtod(text.c_str(), nullptr));
            } else if (key == "DP") {
                hasDP = true;
                dp = leadingInt(text.data(), text.size());
            } else if (key == "MQ") {
                mq = strtod(text.c_str(), nullptr);
            }
        }
        if (!hasDP) {
            char text[24];
            int len = snprintf(text, sizeof text, "%d", inputDepths[i]);
            if (Annotator::RawData* raw = rawDataFor("DP"))
                (void)raw->accumulate(alleleMap, text, (size_t)len);
        } else if (dp >= 1 && !hasRawMQandDP) {
            // Inputs without RAW_MQandDP still have to weigh in on the merged value, so the sum of
            // squares is rebuilt from RAW_MQ or from MQ and DP. A covering record with DP 30 gives
            // 60 * 60 * 30 = 108000, passed on as "108000,30".
            const long sum = hasRawMQ ? rawMQ : std::lround(mq * mq * (double)dp);
            char text[48];
            int len = snprintf(text, sizeof text, "%ld,%d", sum, (int)dp);
            if (Annotator::RawData* raw = rawDataFor("RAW_MQandDP"))
                (void)raw->accumulate(alleleMap, text, (size_t)len);
        }
    }
    for (const std::string& k : rawOrder_) {
        std::string key, value;
        if (raw_[k]->format(key, value))
            vc.setInfoF(key, "%s", value.c_str());
    }
    raw_.clear();
    rawOrder_.clear();
    (void)pos;
}

// ---- shard mode ----

GVCFtyper::ShardEngine::ShardEngine(const AlgoContext& ctx, GVCFtyper& stage) : GVCFtyper::Engine(ctx, stage)
{
    // Readers, slots, events and cursors share the stage's input index, and callSite pairs
    // slots[i] with sampleMaps[i], so the order of the caches must be kept.
    for (const std::unique_ptr<VCFCache>& c : stage.caches)
        readers_.push_back(std::make_unique<VCFCache>(*c));
    slots_.resize(readers_.size());
    events_.resize(readers_.size());
}

GVCFtyper::ShardEngine::~ShardEngine() = default;

void GVCFtyper::ShardEngine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    for (std::unique_ptr<VCFCache>& r : readers_)
        r->seekContig(s.contig);
    deletions.clear();
    // Variant records running into the shard were genotyped by the walk
    // before it; redo them silently to learn the deletions they emitted.
    Locus from = s.begin;
    std::vector<const VCFCache::Event*> over;
    for (size_t i = 0; i < readers_.size(); ++i) {
        std::unique_ptr<VCFCache>& r = readers_[i];
        over.clear();
        r->setWindow(s.begin, s.begin + 1);
        r->getEvents(s.begin, s.begin + 1, over);
        typer_.checkInputRecords(i, over, ctx_->contig->end);
        for (const VCFCache::Event* e : over) {
            // Reference blocks are passed over because they emit no deletion. With a shard
            // beginning at 1000 and a variant record spanning 990 to 1009, the silent walk covers
            // [990, 1000), and a "*" at 1000 is then recognised as covered.
            if (!isReferenceBlock(*e) && e->pos < from)
                from = e->pos;
        }
    }
    // Positions before the region are not walked in an unsharded run either, so deletions starting
    // there must not count as emitted.
    if (s.region && from < s.region->start)
        from = s.region->start;
    if (from < s.begin)
        walk(from, s.begin, true);
}

void GVCFtyper::ShardEngine::exec(Locus begin, Locus end) { walk(begin, end, false); }

Algo::Result* GVCFtyper::ShardEngine::done()
{
    deletions.clear();
    return VariantCallAlgo::Engine::done();
}

void GVCFtyper::ShardEngine::walk(Locus begin, Locus end, bool silent)
{
    const char* contig = ctx_->shard.contig;
    {
        static Timer* timer = getTimer("fetch_ref");
        TimerScope scope(timer);
        refStart = begin > kWindowBefore ? begin - kWindowBefore : 0;
        const size_t got =
            fetchReferenceWindow(*ctx_->reference, algo_->name(), contig, refStart, end + kWindowAfter, refBases);
        // Fewer bases than requested may come back near the contig's end. refEnd follows what was
        // read, and end is cut to it so that no site is called beyond the loaded reference.
        refEnd = refStart + (uint32_t)got;
        if (got == 0)
            return;
        end = std::min(end, refEnd);
    }
    if (begin >= end)
        return;
    dbsnpEvents.clear();
    if (dbsnp) {
        static Timer* timer = getTimer("fetch_db");
        TimerScope scope(timer);
        dbsnp->setWindow(begin, end);
        dbsnp->getEvents(begin, end, dbsnpEvents);
    }
    std::vector<uint32_t> starts;
    {
        static Timer* timer = getTimer("fetch_vc");
        TimerScope scope(timer);
        for (size_t i = 0; i < readers_.size(); ++i) {
            events_[i].clear();
            readers_[i]->setWindow(begin, end);
            readers_[i]->getEvents(begin, end, events_[i]);
            typer_.checkInputRecords(i, events_[i], ctx_->contig->end);
            if (emitMode == EMIT_VARIANT)
                for (const VCFCache::Event* e : events_[i])
                    if (e->pos >= begin && e->pos < end && !isReferenceBlock(*e))
                        starts.push_back(e->pos);
        }
    }
    static Timer* timer = getTimer("call");
    TimerScope scope(timer);
    // loadInputRecord takes an unchanged record pointer as already loaded. Clearing the slots
    // prevents a record of this window from being mistaken for one of the last window at the same
    // address.
    for (InputSlot& s : slots_)
        s.record = nullptr;
    cursors_.assign(readers_.size(), 0);
    // Positions must be passed in ascending order, since chooseRecord moves each cursor past ended
    // records for good and qualAndSpan erases ended deletions. S counts inputs whose record starts
    // at p and C those whose record just covers it.
    auto site = [&](uint32_t p) {
        int32_t S = 0, C = 0;
        for (size_t i = 0; i < readers_.size(); ++i) {
            const VCFCache::Event* e = chooseRecord(events_[i], p, cursors_[i]);
            if (e)
                ++(e->pos == p ? S : C);
            loadInputRecord(slots_[i], e, p);
        }
        if ((S > 0 || emitMode != EMIT_VARIANT) && S + C > 0)
            callSite(contig, p, slots_, refStart, refEnd, refBases, dbsnpEvents, silent);
    };
    if (emitMode == EMIT_VARIANT) {
        // Only positions where some input starts a variant record can be
        // written: a reference block alone brings no ALT, and a spanning
        // deletion alone is never written.
        std::sort(starts.begin(), starts.end());
        // Inputs often start records at the same position, and each position may be called once:
        // {105, 100, 105} becomes 100, 105.
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (uint32_t p : starts)
            site(p);
    } else {
        for (uint32_t p = begin; p < end; ++p)
            site(p);
    }
}
