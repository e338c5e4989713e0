// Read likelihoods over a region: rows, skipped reads, haplotype order and
// padding, the double twin, chunks on the pool, debug output, and the engine
// chosen by the "phmm" setting.
#include "PairHMMTestUtil.h"

#include "algo/vcall/pairhmm/ReadModels.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VariantContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

using namespace phmmtest;

namespace {

// Reads drawn from a set of haplotypes, some far from all of them, some
// padded: everything computeReadLikelihoods distinguishes.
struct Region {
    // Owns the haplotype bases. The alleles made from it point into these strings, so add or
    // change haplotypes before calling haplotypes().
    std::vector<std::string> hapText;
    // Held by pointer because a FakeRead points into its own text and qualities, and the clips
    // point at the read. Growing this vector or moving the Region leaves those addresses
    // unchanged.
    std::vector<std::unique_ptr<FakeRead>> reads;
    // In makeRegion, clip r refers to read r, and its index is the row of the result matrix.
    std::vector<ReadClip> clips;

    // Flags may be shorter than the haplotype list, and the rest get 0: {PHMM_HAP_REF} marks just
    // the first haplotype. The alleles borrow their bases, so the Region must outlive them.
    std::vector<Allele> haplotypes(const std::vector<uint32_t>& flags = {}) const
    {
        std::vector<Allele> out;
        for (size_t h = 0; h < hapText.size(); ++h)
            out.push_back(Allele{bytes(hapText[h]), int32_t(hapText[h].size()), h < flags.size() ? flags[h] : 0});
        return out;
    }
};

// Haplotype 1 puts T at position 120, 2 inserts six bases, 3 drops ten and 4 repeats 1. Reads with
// r % 7 == 3 are random bases at quality 40, so they fit no haplotype; the others are lightly
// mutated pieces of one. The tests rely on these positions.
Region makeRegion(uint32_t seed, int32_t readCount, bool pads)
{
    std::mt19937 rng(seed);
    Region g;
    std::string ref = randomBases(rng, 260);
    g.hapText.push_back(ref);
    g.hapText.push_back(ref.substr(0, 120) + "T" + ref.substr(121));
    g.hapText.push_back(ref.substr(0, 100) + "ACGTTT" + ref.substr(100));
    g.hapText.push_back(ref.substr(0, 140) + ref.substr(150));
    g.hapText.push_back(g.hapText[1]);
    for (int32_t r = 0; r < readCount; ++r) {
        const std::string& src = g.hapText[rng() % g.hapText.size()];
        // Lengths run from 30 to 149 and the shortest haplotype has 250 bases, so src.size() - len
        // stays positive and can serve as a modulus.
        int32_t len = 30 + int32_t(rng() % 120);
        std::string bases = r % 7 == 3 ? randomBases(rng, len) : mutate(rng, src.substr(rng() % (src.size() - len), size_t(len)), 0.005);
        std::vector<uint8_t> quals(bases.size());
        for (uint8_t& q : quals)
            q = uint8_t(r % 7 == 3 ? 40 : 25 + rng() % 15);
        g.reads.push_back(std::make_unique<FakeRead>(bases, quals, uint8_t(30 + r % 30)));
        int32_t start = int32_t(rng() % 5);
        // With pads on, every third read gets 1 to 4 on the left and every fifth gets 2 on the
        // right, so read 0 has both.
        uint8_t left = pads && r % 3 == 0 ? uint8_t(1 + r % 4) : 0;
        uint8_t right = pads && r % 5 == 0 ? uint8_t(2) : 0;
        g.clips.push_back(clipOf(*g.reads.back(), start, len, left, right));
    }
    return g;
}

// Comparing bits lets equal NaNs match, which == on doubles does not, and tells 0.0 from -0.0.
uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// A size mismatch leaves this helper at once, before the loop could index past the shorter vector.
void expectSameBits(const std::vector<double>& a, const std::vector<double>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(bitsOf(a[k]), bitsOf(b[k])) << what << " at " << k;
}

// The result is row-major: read r against haplotype h is at r * haps.size() + h. It starts as
// zeros because a NaN in a row's first cell would make that row be skipped.
std::vector<double> compute(const PairHMM& hmm, const Region& g, const std::vector<Allele>& haps,
                            PairHMM::Engine& primary, PairHMM::Engine* twin, int32_t debug = 0)
{
    std::vector<double> m(g.clips.size() * haps.size(), 0.0);
    computeReadLikelihoods(hmm, g.clips, haps, m.data(), 0, uint32_t(g.clips.size()), debug, primary, twin);
    return m;
}

TEST(ReadLikelihoods, SkippedRowsAndRangeAndPoorlyModelledReads)
{
    Region g = makeRegion(31, 12, false);
    PairHMM hmm(0);
    auto haps = g.haplotypes({PHMM_HAP_REF});
    const size_t H = haps.size();
    EngineHRNEON<float> engine;
    EngineHRNEON<double> twin;
    std::vector<double> m(g.clips.size() * H, 0.0);
    // Negating flips the sign bit, so this mark can be told from the positive NaN that a poorly
    // modelled read receives.
    const double skipMark = -std::numeric_limits<double>::quiet_NaN();
    m[2 * H] = skipMark;
    m[5 * H] = std::numeric_limits<double>::quiet_NaN();
    m[1 * H + 3] = 123;   // outside the range below: untouched
    // The range is half open: rows 2 to 10 are visited, rows 1 and 11 are not.
    computeReadLikelihoods(hmm, g.clips, haps, m.data(), 2, 11, 0, engine, &twin);
    EXPECT_TRUE(std::isnan(m[2 * H]) && std::signbit(m[2 * H])) << "the caller's mark stays";
    for (size_t h = 1; h < H; ++h)
        EXPECT_EQ(m[2 * H + h], 0.0);
    EXPECT_EQ(m[1 * H + 3], 123);
    EXPECT_EQ(m[11 * H], 0.0);
    for (size_t r = 3; r < 11; ++r) {
        if (r == 5)
            continue;
        // Within the range these are reads 3 and 10, the random ones at quality 40.
        if (r % 7 == 3) {
            EXPECT_TRUE(std::isnan(m[r * H]) && !std::signbit(m[r * H])) << "read " << r << " poorly modelled";
        } else {
            // A log10 likelihood below 0 also shows that the starting zero was overwritten.
            for (size_t h = 0; h < H; ++h)
                EXPECT_LT(m[r * H + h], 0) << r << " " << h;
        }
    }
}

TEST(ReadLikelihoods, HaplotypeOrderAndIdenticalHaplotypes)
{
    Region g = makeRegion(32, 20, true);
    PairHMM hmm(IndelGapPenalty{});
    auto haps = g.haplotypes();
    EngineHRNEON<float> engine;
    EngineHRNEON<double> twin;
    std::vector<double> m = compute(hmm, g, haps, engine, &twin);
    const size_t H = haps.size();
    // Columns 1 and 4 hold the same bases, so even their last bits must agree.
    for (size_t r = 0; r < g.clips.size(); ++r)
        EXPECT_EQ(bitsOf(m[r * H + 1]), bitsOf(m[r * H + 4])) << "identical haplotypes, read " << r;
    // The working list is sorted, so the caller's order changes nothing.
    std::vector<size_t> order = {3, 0, 4, 2, 1};
    std::vector<Allele> permuted;
    for (size_t k : order)
        permuted.push_back(haps[k]);
    std::vector<double> p = compute(hmm, g, permuted, engine, &twin);
    // Column k of p belongs to haplotype order[k] of m: with order[0] = 3, p's first column must
    // equal m's fourth.
    for (size_t r = 0; r < g.clips.size(); ++r)
        for (size_t k = 0; k < H; ++k)
            EXPECT_EQ(bitsOf(p[r * H + k]), bitsOf(m[r * H + order[k]])) << r << " " << k;
}

TEST(ReadLikelihoods, PaddedHaplotypesMeetPaddedReads)
{
    Region g = makeRegion(33, 1, false);
    FakeRead read(g.hapText[0].substr(0, 40), std::vector<uint8_t>(40, 30));
    // Replaces the generated clip by one whose 40 bases are the exact start of haplotype 0, with
    // three pad positions before them.
    g.clips = {clipOf(read, 0, 40, 3, 0)};
    // Writes the padding out as real bases, to stand against the flag on haplotype 0. It has to
    // come before haplotypes(), which takes pointers into hapText.
    g.hapText.push_back("ZZZ" + g.hapText[0]);
    std::vector<uint32_t> flags(g.hapText.size(), 0);
    flags[0] = PHMM_HAP_PAD_FRONT;
    auto haps = g.haplotypes(flags);
    PairHMM hmm(IndelGapPenalty{});
    EngineRH<double> engine;
    std::vector<double> m = compute(hmm, g, haps, engine, nullptr);
    EXPECT_EQ(m[0], m[haps.size() - 1]) << "a front-padded haplotype is compared with \"ZZZ\" before it";
    // Haplotype 4 has no front padding, so the padded one must win by more than 1 in log10, a
    // factor of ten in likelihood.
    EXPECT_GT(m[0], m[4] + 1);
}

// Float results below -64.12 come from the double twin; a double primary
// never recomputes.
TEST(ReadLikelihoods, DoubleTwinTakesOverBelowTheFloatRange)
{
    Region g = makeRegion(34, 15, false);
    PairHMM hmm(IndelGapPenalty{});
    auto haps = g.haplotypes();
    EngineRH<float> single;
    EngineRH<double> twin, exact;
    std::vector<double> withTwin = compute(hmm, g, haps, single, &twin);
    // Without a twin the float results stay as they are, which shows below which pairs had to be
    // recomputed.
    std::vector<double> floatOnly = compute(hmm, g, haps, single, nullptr);
    std::vector<double> doubles = compute(hmm, g, haps, exact, nullptr);
    int recomputed = 0;
    for (size_t k = 0; k < withTwin.size(); ++k) {
        // Recomputed pairs must match the double engine to 1e-9 relative. The rest must keep the
        // float bits exactly and may differ from double by 1e-4 relative, with at least 1e-4
        // absolute: at -20 the tolerance is 0.002, at -0.5 it is 0.0001.
        if (floatOnly[k] < -64.12) {
            ++recomputed;
            EXPECT_NEAR(withTwin[k], doubles[k], 1e-9 * std::fabs(doubles[k])) << k;
            EXPECT_GT(withTwin[k], -std::numeric_limits<double>::infinity());
        } else {
            EXPECT_EQ(bitsOf(withTwin[k]), bitsOf(floatOnly[k])) << k;
            EXPECT_NEAR(withTwin[k], doubles[k], 1e-4 * std::max(1.0, std::fabs(doubles[k]))) << k;
        }
    }
    // Without this the test could pass with no pair ever reaching the twin.
    EXPECT_GT(recomputed, 0) << "the region has far reads";
}

// The twin is loaded once per read, yet each recomputed value has the bits
// of a fresh double computation of its pair alone, also for the second and
// later haplotypes of a read below the float range.
TEST(ReadLikelihoods, DoubleTwinComputesEveryPairAfresh)
{
    Region g = makeRegion(35, 60, false);
    PairHMM hmm(IndelGapPenalty{});
    auto haps = g.haplotypes();
    const size_t H = haps.size();
    EngineHRNEON<float> single;
    EngineHRNEON<double> twin, fresh;
    std::vector<double> withTwin = compute(hmm, g, haps, single, &twin);
    std::vector<double> floatOnly = compute(hmm, g, haps, single, nullptr);
    int32_t maxRead = 0, maxHap = 0;
    for (const ReadClip& clip : g.clips) {
        // The padded range counts, since pad positions are part of the read that the engine is
        // given.
        int32_t start, end;
        clip.paddedRange(start, end);
        maxRead = std::max(maxRead, end - start);
    }
    for (const Allele& a : haps)
        maxHap = std::max(maxHap, a.length);
    std::vector<uint8_t> buffer(size_t(maxRead) + 1);
    int readsWithSeveral = 0;
    for (size_t r = 0; r < g.clips.size(); ++r) {
        int below = 0;
        for (size_t h = 0; h < H; ++h) {
            // Written as a negation so that a NaN is skipped too.
            if (!(floatOnly[r * H + h] < -64.12))
                continue;
            ++below;
            // Init and loadRead are repeated for each pair, so nothing left from an earlier
            // haplotype can enter v. The sizes are the maxima over the region, enough for any pair
            // in it.
            fresh.init(maxRead, maxHap, hmm.model().bufferSize(maxRead));
            const int32_t L = hmm.model().loadRead(g.clips[r], fresh, false);
            const uint8_t* bases = ReadClip::getBases(buffer.data(), g.clips[r]);
            const double v = fresh.computeLikelihood(L, bases, haps[h].length, haps[h].bases, false);
            EXPECT_EQ(bitsOf(v), bitsOf(withTwin[r * H + h])) << "read " << r << " haplotype " << h;
        }
        // Adds 1 when at least two haplotypes of this read fell below the limit, the case where a
        // twin loaded once is used again.
        readsWithSeveral += below >= 2;
    }
    EXPECT_GT(readsWithSeveral, 0) << "the region has reads far from every haplotype";
}

// Any cut of the reads into chunks, on any number of pool threads, gives the
// bits of one call.
TEST(ReadLikelihoods, ChunksOnThePoolEqualOneCall)
{
    Region g = makeRegion(35, 40, true);
    PairHMM hmm(1);
    auto haps = g.haplotypes({0, PHMM_HAP_REF | PHMM_HAP_PAD_FRONT, PHMM_HAP_PAD_BACK, 0, PHMM_HAP_PAD_FRONT});
    const int64_t H = int64_t(haps.size());
    std::vector<double> one(g.clips.size() * haps.size(), 0.0);
    // The reference result, made without a pool; the pooled runs below must reproduce it.
    computeReadLikelihoodsInChunks(hmm, g.clips, haps, one.data(), nullptr, 7, 0);
    for (int threads : {1, 8}) {
        thread_coop pool;
        for (int t = 0; t < threads; ++t)
            pool.addThread([] {});
        // With H = 5 and 40 reads these are 0, 1, 5, 16, 195 and 200: less than a row, one row, a
        // size that is no whole number of rows, one row short of the region, and the whole region.
        for (int64_t chunk : {int64_t(0), int64_t(1), H, 3 * H + 1, int64_t(39) * H, int64_t(40) * H}) {
            std::vector<double> m(one.size(), 0.0);
            computeReadLikelihoodsInChunks(hmm, g.clips, haps, m.data(), &pool, chunk, 0);
            // Compared as bits because a single NaN would make == on the vectors fail even for
            // identical results.
            expectSameBits(m, one, std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
        }
        pool.shutdown();
    }
    // Filled with 7 instead of 0 so that a stray write of zeros would show as well.
    std::vector<double> untouched(one.size(), 7.0);
    computeReadLikelihoodsInChunks(hmm, g.clips, {}, untouched.data(), nullptr, 0, 0);
    EXPECT_EQ(untouched, std::vector<double>(one.size(), 7.0)) << "no haplotype: nothing written";
}

TEST(ReadLikelihoods, DebugSelector)
{
    Region g = makeRegion(36, 3, false);
    PairHMM hmm(0);
    auto haps = g.haplotypes({PHMM_HAP_REF});
    EngineHR<double> engine;
    // Runs the region with the given selector and counts captured lines by their prefix; "r1" is
    // the name that FakeRead gives its reads. Lines with other prefixes are ignored.
    auto lines = [&](int32_t debug) {
        testing::internal::CaptureStderr();
        compute(hmm, g, haps, engine, nullptr, debug);
        std::string err = testing::internal::GetCapturedStderr();
        std::map<std::string, int> counts;
        size_t at = 0;
        while (at < err.size()) {
            size_t end = err.find('\n', at);
            std::string line = err.substr(at, end - at);
            at = end + 1;
            if (line.rfind("REF\t", 0) == 0 || line.rfind("HAP\t", 0) == 0)
                ++counts[line.substr(0, 3)];
            else if (line.rfind("r1\t", 0) == 0)
                ++counts["read"];
            else if (line.rfind("sum = ", 0) == 0)
                ++counts["sum"];
        }
        return counts;
    };
    EXPECT_TRUE(lines(0).empty());
    // Selector 1 is the first pair, read 0 with haplotype 0, which carries the reference flag and
    // so prints as REF.
    auto first = lines(1);
    EXPECT_EQ(first["read"], 1);
    EXPECT_EQ(first["REF"], 1);
    EXPECT_EQ(first["HAP"], 0);
    EXPECT_EQ(first["sum"], 5) << "the engine's sums for every pair of the read";
    // A positive selector is the pair index plus one: read 1, haplotype 2 gives 1 * 5 + 2 + 1 = 8.
    auto pair = lines(int32_t(1 * haps.size() + 2 + 1));
    EXPECT_EQ(pair["read"], 1);
    EXPECT_EQ(pair["HAP"], 1);
    // -1 selects every pair: 3 reads with 5 haplotypes make 15 sums, 3 of them REF and 12 HAP.
    auto all = lines(-1);
    EXPECT_EQ(all["read"], 3);
    EXPECT_EQ(all["REF"], 3);
    EXPECT_EQ(all["HAP"], 12);
    EXPECT_EQ(all["sum"], 15);
}

// Runs f on a new thread with "phmm" set to value (unset for null).
void withSetting(const char* value, const std::function<void()>& f)
{
    const char* old = std::getenv("phmm");
    // Copied before the variable changes, since setenv or unsetenv may invalidate the pointer from
    // getenv. After that, old just tells whether there was a value.
    std::string saved = old ? old : "";
    if (value)
        setenv("phmm", value, 1);
    else
        unsetenv("phmm");
    std::exception_ptr error;
    // Engines are made once per thread, so a new thread is needed for f to see the new setting. An
    // exception leaving the thread function would end the process, hence the catch and the
    // hand-over through error.
    std::thread t([&] {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The join must come before the setting is restored, because f reads it while running, and
    // before error is read.
    t.join();
    if (old)
        setenv("phmm", saved.c_str(), 1);
    else
        unsetenv("phmm");
    // Rethrown last, so that the environment is back in place even when f fails.
    if (error)
        std::rethrow_exception(error);
}

TEST(PairHMMEngineNames, EveryNameAndTheThreadEngines)
{
    // The null pointer argument carries just the type. The typeid test demands that exact class,
    // where dynamic_cast alone would also accept a derived one.
    auto is = [](const char* name, auto* type) {
        auto e = PairHMM::newEngine(name);
        return e && dynamic_cast<decltype(type)>(e.get()) != nullptr &&
               typeid(*e) == typeid(std::remove_pointer_t<decltype(type)>);
    };
    EXPECT_TRUE(is("drh", (EngineRH<double>*)nullptr));
    EXPECT_TRUE(is("frh", (EngineRH<float>*)nullptr));
    EXPECT_TRUE(is("dhr", (EngineHR<double>*)nullptr));
    EXPECT_TRUE(is("fhr", (EngineHR<float>*)nullptr));
    EXPECT_TRUE(is("drhneon", (EngineRHNEON<double>*)nullptr));
    EXPECT_TRUE(is("frhneon", (EngineRHNEON<float>*)nullptr));
    EXPECT_TRUE(is("dhrneon", (EngineHRNEON<double>*)nullptr));
    EXPECT_TRUE(is("fhrneon", (EngineHRNEON<float>*)nullptr));
    // Names are case-sensitive, and an unknown one gives null here instead of an exception.
    EXPECT_EQ(PairHMM::newEngine("FRH"), nullptr);
    EXPECT_EQ(PairHMM::newEngine(""), nullptr);

    // With no setting the thread gets the float engine of EngineHRNEON, with the double one of the
    // same kind as its twin.
    withSetting(nullptr, [] {
        PairHMM::ThreadEngines e = PairHMM::threadEngine();
        EXPECT_TRUE(dynamic_cast<EngineHRNEON<float>*>(e.primary));
        EXPECT_TRUE(dynamic_cast<EngineHRNEON<double>*>(e.twin));
        EXPECT_EQ(PairHMM::threadEngine().primary, e.primary) << "made once per thread";
    });
    withSetting("drh", [] {
        PairHMM::ThreadEngines e = PairHMM::threadEngine();
        EXPECT_TRUE(dynamic_cast<EngineRH<double>*>(e.primary));
        // A double primary gets no twin, as there is no wider type here to recompute in.
        EXPECT_EQ(e.twin, nullptr);
    });
    withSetting("frh", [] {
        PairHMM::ThreadEngines e = PairHMM::threadEngine();
        EXPECT_TRUE(typeid(*e.primary) == typeid(EngineRH<float>));
        EXPECT_TRUE(typeid(*e.twin) == typeid(EngineRH<double>));
        // Ends the use of this thread's engines; e is not touched after it.
        PairHMM::releaseThreadEngines();
    });
}

TEST(PairHMMEngineNames, AnUnknownSettingFailsAtConstruction)
{
    withSetting("avx", [] {
        try {
            // The constructor already checks the setting, so a bad name fails before any read is
            // computed.
            PairHMM hmm(0);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown PairHMM engine in phmm: \"avx\" (expected one of drh, frh, dhr, "
                                             "fhr, drhneon, frhneon, dhrneon, fhrneon)");
        }
        // Asking for the thread's engines directly meets the same refusal, without a PairHMM
        // object.
        EXPECT_THROW(PairHMM::threadEngine(), InvalidArgument);
    });
    withSetting("dhrneon", [] { EXPECT_NO_THROW(PairHMM hmm(IndelGapPenalty{})); });
}

}  // namespace
