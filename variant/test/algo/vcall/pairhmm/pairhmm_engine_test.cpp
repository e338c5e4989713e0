// The computing engines: agreement with a textbook forward pass, identical
// bits across storage orders and vector widths, reuse between haplotypes,
// underflow, and the lengths and bases at the edges.
#include "PairHMMTestUtil.h"

#include "algo/vcall/pairhmm/PairHMMEngines.h"
#include "support/SimdLevels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace phmmtest;

namespace {

struct NamedEngine {
    std::string name;
    std::function<std::unique_ptr<PairHMM::Engine>()> make;
};

// The forms of one level, the scalar reference RH first: at NONE every scalar
// form and the vector ones' scalar paths, at a vector level its vector forms.
template <class T>
std::vector<NamedEngine> enginesOf(SimdLevel level)
{
    std::vector<NamedEngine> list = {{"RH", [] { return std::make_unique<EngineRH<T>>(); }}};
    if (level == SimdLevel::NONE)
        list.push_back({"HR", [] { return std::make_unique<EngineHR<T>>(); }});
    list.push_back({std::string("RHNEON/") + simdLevelName(level),
                    [level] { return std::make_unique<EngineRHNEON<T>>(level); }});
    list.push_back({std::string("HRNEON/") + simdLevelName(level),
                    [level] { return std::make_unique<EngineHRNEON<T>>(level); }});
    return list;
}

// The engines of one level.
class PairHMMEngines : public simdtest::AtLevel {};
INSTANTIATE_TEST_SUITE_P(Level, PairHMMEngines, simdtest::everyLevel());

// The results of one engine for a read against a sequence of haplotypes,
// in that order (so the reuse between neighbours is exercised).
std::vector<double> run(PairHMM::Engine& e, const EngineRead& read, const std::vector<std::string>& haps)
{
    int32_t maxHap = 1;
    for (const std::string& h : haps)
        maxHap = std::max(maxHap, int32_t(h.size()));
    e.init(int32_t(read.bases.size()), maxHap, 0);
    loadRead(e, read);
    std::vector<double> out;
    for (const std::string& h : haps)
        out.push_back(e.computeLikelihood(int32_t(read.bases.size()), bytes(read.bases), int32_t(h.size()),
                                          bytes(h), false));
    return out;
}

double fresh(PairHMM::Engine& e, const EngineRead& read, const std::string& hap, int32_t maxHap)
{
    e.init(int32_t(read.bases.size()), maxHap, 0);
    loadRead(e, read);
    return e.computeLikelihood(int32_t(read.bases.size()), bytes(read.bases), int32_t(hap.size()), bytes(hap), false);
}

// Equal values (infinities included) or within tol.
::testing::AssertionResult close(double a, double b, double tol)
{
    if (a == b || std::fabs(a - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b << " (tolerance " << tol << ")";
}

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// Haplotypes that share prefixes and suffixes as sorted assembly haplotypes
// do: a base haplotype, copies with a substitution, an insertion, a
// deletion, one base more at the end, the same again.
std::vector<std::string> relatedHaplotypes(std::mt19937& rng, const std::string& base)
{
    std::vector<std::string> haps = {base};
    std::string h = base;
    h[h.size() / 2] = h[h.size() / 2] == 'A' ? 'C' : 'A';
    haps.push_back(h);
    haps.push_back(base.substr(0, base.size() / 3) + "GATTACA" + base.substr(base.size() / 3));
    haps.push_back(base.substr(0, base.size() / 2) + base.substr(base.size() / 2 + std::min<size_t>(5, base.size() / 4)));
    haps.push_back(base + "T");
    haps.push_back(base + "T");
    haps.push_back(randomBases(rng, int32_t(base.size())));
    return haps;
}

struct Shape {
    int32_t readLength;
    int32_t hapLength;
    double errorRate;   // of the read against the haplotype it comes from
};

// Lengths around every lane count (2, 4, 8, 16) and the sizes the callers use.
const Shape kShapes[] = {
    {1, 1, 0.0},    {1, 5, 0.0},    {2, 3, 0.5},    {3, 40, 0.1},  {4, 4, 0.0},   {5, 17, 0.1},
    {7, 9, 0.2},    {8, 8, 0.0},    {9, 31, 0.05},  {15, 16, 0.1}, {16, 33, 0.0}, {17, 15, 0.1},
    {31, 64, 0.05}, {33, 47, 0.3},  {64, 65, 0.02}, {100, 250, 0.05}, {150, 300, 0.01}, {300, 310, 0.02},
};

EngineRead readFrom(std::mt19937& rng, const std::string& hap, const Shape& s)
{
    std::string src = hap.size() >= size_t(s.readLength) ? hap.substr(rng() % (hap.size() - s.readLength + 1),
                                                                      size_t(s.readLength))
                                                          : hap + randomBases(rng, s.readLength - int32_t(hap.size()));
    return randomRead(rng, mutate(rng, src, s.errorRate));
}

TEST_P(PairHMMEngines, AgreeWithTextbookForwardPass)
{
    std::mt19937 rng(11);
    for (const Shape& s : kShapes) {
        std::string hap = randomBases(rng, s.hapLength);
        EngineRead read = readFrom(rng, hap, s);
        const double expected = oracleLikelihood(read, hap);
        SCOPED_TRACE("read " + std::to_string(s.readLength) + " hap " + std::to_string(s.hapLength));
        for (const NamedEngine& ne : enginesOf<double>(level())) {
            auto e = ne.make();
            EXPECT_NEAR(fresh(*e, read, hap, s.hapLength + 3), expected, 1e-12) << ne.name;
        }
        for (const NamedEngine& ne : enginesOf<float>(level())) {
            auto e = ne.make();
            double got = fresh(*e, read, hap, s.hapLength + 3);
            if (got > -64.12) {
                EXPECT_NEAR(got, expected, 2e-5 * std::max(1.0, std::fabs(expected))) << ne.name;
            }
        }
    }
}

// Every form of one precision computes the same expressions in the same
// order, so the bits agree, reuse between haplotypes included.
TEST_P(PairHMMEngines, EveryFormReturnsTheScalarBits)
{
    std::mt19937 rng(12);
    for (const Shape& s : kShapes) {
        std::string base = randomBases(rng, std::max(s.hapLength, 8));
        EngineRead read = readFrom(rng, base, s);
        std::vector<std::string> haps = relatedHaplotypes(rng, base);
        SCOPED_TRACE("read " + std::to_string(s.readLength) + " hap " + std::to_string(s.hapLength));
        auto check = [&](auto engines) {
            std::vector<double> reference;
            for (const NamedEngine& ne : engines) {
                auto e = ne.make();
                std::vector<double> got = run(*e, read, haps);
                if (reference.empty()) {
                    reference = got;
                    continue;
                }
                for (size_t k = 0; k < haps.size(); ++k)
                    EXPECT_EQ(bitsOf(got[k]), bitsOf(reference[k])) << ne.name << " haplotype " << k;
            }
        };
        check(enginesOf<double>(level()));
        check(enginesOf<float>(level()));
    }
}

// Reads far from the haplotype drive float cells into subnormals and to
// zero; the forms must still agree bit for bit, and the double engines stay
// exact where the float result is lost.
TEST_P(PairHMMEngines, UnderflowAgreesAcrossForms)
{
    std::mt19937 rng(13);
    for (int32_t length : {40, 63, 64, 65, 120, 200}) {
        std::string hap = randomBases(rng, length + 7, "AC");
        EngineRead read = randomRead(rng, randomBases(rng, length, "GT"));
        for (size_t i = 0; i < read.bases.size(); ++i) {
            read.baseQual[i] = 40;
            read.insQual[i] = read.delQual[i] = 45;
            read.gapCont[i] = 40;
        }
        std::vector<std::string> haps = {hap, hap.substr(1), hap + "A"};
        for (auto* engines : {new std::vector<NamedEngine>(enginesOf<float>(level())),
                              new std::vector<NamedEngine>(enginesOf<double>(level()))}) {
            std::unique_ptr<std::vector<NamedEngine>> owned(engines);
            std::vector<double> reference;
            for (const NamedEngine& ne : *engines) {
                auto e = ne.make();
                std::vector<double> got = run(*e, read, haps);
                if (reference.empty())
                    reference = got;
                for (size_t k = 0; k < haps.size(); ++k)
                    EXPECT_EQ(bitsOf(got[k]), bitsOf(reference[k])) << ne.name << " length " << length;
            }
        }
        EngineRH<double> exact;
        EngineRH<float> single;
        double d = fresh(exact, read, hap, int32_t(hap.size()));
        double f = fresh(single, read, hap, int32_t(hap.size()));
        EXPECT_NEAR(d, oracleLikelihood(read, hap), 1e-9 * std::fabs(d));
        EXPECT_LT(d, -64.12);
        if (length >= 120) {
            EXPECT_EQ(f, -std::numeric_limits<double>::infinity()) << "float sum should underflow";
        }
    }
}

// Reusing columns of the previous haplotype changes a value only by rounding,
// and an identical haplotype reuses everything and returns the same bits.
TEST_P(PairHMMEngines, ReuseBetweenHaplotypesKeepsValues)
{
    std::mt19937 rng(14);
    for (int32_t readLength : {1, 5, 37, 150, 300}) {
        std::string base = randomBases(rng, 320);
        base[10] = 'N';
        EngineRead read = randomRead(rng, mutate(rng, base.substr(7, size_t(readLength)), 0.03));
        if (readLength > 20)
            read.bases[readLength / 2] = 'N';
        std::vector<std::string> haps = relatedHaplotypes(rng, base);
        haps.push_back("ZZZ" + base + "ZZZ");
        haps.push_back(base.substr(0, 200) + base.substr(100));
        int32_t maxHap = 0;
        for (const std::string& h : haps)
            maxHap = std::max(maxHap, int32_t(h.size()));
        for (const NamedEngine& ne : enginesOf<double>(level())) {
            auto sequential = ne.make();
            std::vector<double> got = run(*sequential, read, haps);
            auto single = ne.make();
            for (size_t k = 0; k < haps.size(); ++k)
                EXPECT_TRUE(close(got[k], fresh(*single, read, haps[k], maxHap), 1e-12))
                    << ne.name << " read " << readLength << " haplotype " << k;
            EXPECT_EQ(bitsOf(got[4]), bitsOf(got[5])) << ne.name;
        }
        for (const NamedEngine& ne : enginesOf<float>(level())) {
            auto sequential = ne.make();
            std::vector<double> got = run(*sequential, read, haps);
            auto single = ne.make();
            for (size_t k = 0; k < haps.size(); ++k)
                EXPECT_TRUE(close(got[k], fresh(*single, read, haps[k], maxHap), 1e-5 * std::max(1.0, std::fabs(got[k]))))
                    << ne.name << " read " << readLength << " haplotype " << k;
            EXPECT_EQ(bitsOf(got[4]), bitsOf(got[5])) << ne.name;
        }
    }
}

// The copies of a haplotype edited at every position p, so that each shares
// a prefix of every length 0 .. n with the haplotype and with its neighbour:
// after the haplotype itself, each edit follows the haplotype, then the
// edits follow each other, then the haplotype comes back twice (everything
// shared).
std::vector<std::string> editsAtEveryPosition(const std::string& base, int kind)
{
    auto edit = [&](size_t p) {
        switch (kind) {
        case 0: return base.substr(0, p) + (base[p] == 'A' ? "C" : "A") + base.substr(p + 1);
        case 1: return base.substr(0, p) + "TGA" + base.substr(p);
        default: return base.substr(0, p) + base.substr(std::min(base.size(), p + 2));
        }
    };
    std::vector<std::string> haps = {base};
    for (size_t p = 0; p < base.size(); ++p) {
        haps.push_back(edit(p));
        haps.push_back(base);
    }
    for (size_t p = 0; p < base.size(); ++p)
        haps.push_back(edit(p));
    haps.push_back(base);
    haps.push_back(base);
    return haps;
}

// An engine split as fresh still reuses the columns shared with the previous
// haplotype, and every result has the bits of a fresh computation, whatever
// the shared prefix and suffix.
TEST_P(PairHMMEngines, SplitAsFreshGivesTheFreshBits)
{
    std::mt19937 rng(17);
    const std::string base = randomBases(rng, 70);
    for (int kind : {0, 1, 2}) {
        const std::vector<std::string> haps = editsAtEveryPosition(base, kind);
        int32_t maxHap = 0;
        for (const std::string& h : haps)
            maxHap = std::max(maxHap, int32_t(h.size()));
        for (int32_t readLength : {1, 9, 40, 70}) {
            EngineRead read = randomRead(rng, mutate(rng, base.substr(0, size_t(readLength)), 0.05));
            auto check = [&](auto engines) {
                for (const NamedEngine& ne : engines) {
                    auto sequential = ne.make();
                    sequential->init(readLength, maxHap, 0);
                    sequential->splitAsFresh();
                    loadRead(*sequential, read);
                    auto single = ne.make();
                    for (size_t k = 0; k < haps.size(); ++k) {
                        double got = sequential->computeLikelihood(readLength, bytes(read.bases),
                                                                   int32_t(haps[k].size()), bytes(haps[k]), false);
                        ASSERT_EQ(bitsOf(got), bitsOf(fresh(*single, read, haps[k], maxHap)))
                            << ne.name << " edit " << kind << " read " << readLength << " haplotype " << k;
                    }
                }
            };
            check(enginesOf<double>(level()));
            check(enginesOf<float>(level()));
        }
    }
}

// Split as fresh, a haplotype edited before the middle reuses every
// backward column and one edited after it every forward column, so only one
// direction is computed, over fewer or more steps than the stripes of one
// pass stay apart; the other haplotypes compute both directions at once.
// Every vector form keeps the scalar bits, for reads of one stripe, of an
// odd and of an even number of stripes.
TEST_P(PairHMMEngines, OneSidedAndTwoSidedPassesKeepTheScalarBits)
{
    std::mt19937 rng(18);
    const std::string base = randomBases(rng, 241);
    std::vector<std::string> haps;
    for (size_t p : {3, 20, 60, 75, 100, 118, 121, 124, 140, 168, 200, 236}) {
        haps.push_back(base);
        haps.push_back(base.substr(0, p) + (base[p] == 'A' ? "C" : "A") + base.substr(p + 1));
        haps.push_back(base.substr(0, p) + "GT" + base.substr(p));
    }
    const int32_t maxHap = int32_t(base.size()) + 2;
    for (int32_t readLength : {7, 16, 24, 150}) {
        EngineRead read = randomRead(rng, mutate(rng, base.substr(40, size_t(readLength)), 0.05));
        auto check = [&](auto engines) {
            auto reference = engines[0].make();
            std::vector<uint64_t> expected;
            for (const std::string& h : haps)
                expected.push_back(bitsOf(fresh(*reference, read, h, maxHap)));
            for (size_t e = 1; e < engines.size(); ++e) {
                auto sequential = engines[e].make();
                sequential->init(readLength, maxHap, 0);
                sequential->splitAsFresh();
                loadRead(*sequential, read);
                for (size_t k = 0; k < haps.size(); ++k)
                    EXPECT_EQ(bitsOf(sequential->computeLikelihood(readLength, bytes(read.bases),
                                                                   int32_t(haps[k].size()), bytes(haps[k]), false)),
                              expected[k])
                        << engines[e].name << " read " << readLength << " haplotype " << k;
            }
        };
        check(enginesOf<double>(level()));
        check(enginesOf<float>(level()));
    }
}

// A read matching the haplotype exactly from some position on scores at
// least that single placement. 'N' on either side matches anything, so an
// all-'N' read cannot tell haplotypes apart; pad bases 'Z' match only pads
// and 'N'.
TEST_P(PairHMMEngines, PriorsOfMatchesNAndPads)
{
    std::mt19937 rng(15);
    std::string hap = randomBases(rng, 60);
    EngineRead read = randomRead(rng, hap.substr(20, 25));
    const int32_t n = int32_t(hap.size()), R = int32_t(read.bases.size());
    auto e10 = [](int q) { return std::pow(10.0, -q / 10.0); };
    double single = std::log10(1.0 / n) + std::log10(1 - e10(read.gapCont[0])) + std::log10(1 - e10(read.baseQual[0]));
    for (int32_t i = 1; i < R; ++i)
        single += std::log10(1 - e10(read.insQual[i - 1]) - e10(read.delQual[i - 1])) +
                  std::log10(1 - e10(read.baseQual[i]));
    EngineRead allN = read;
    allN.bases.assign(size_t(R), 'N');
    EngineRead other = randomRead(rng, randomBases(rng, R));
    other.baseQual = read.baseQual;
    other.insQual = read.insQual;
    other.delQual = read.delQual;
    other.gapCont = read.gapCont;
    const std::string hapN(size_t(n), 'N');
    EngineRead padded = randomRead(rng, "ZZZ" + read.bases);
    for (const NamedEngine& ne : enginesOf<double>(level())) {
        auto e = ne.make();
        EXPECT_GE(fresh(*e, read, hap, n), single - 1e-12) << ne.name;
        EXPECT_EQ(fresh(*e, allN, hap, n), fresh(*e, allN, randomBases(rng, n), n)) << ne.name;
        EXPECT_EQ(fresh(*e, read, hapN, n), fresh(*e, other, hapN, n)) << ne.name;
        const std::string tail = hap.substr(20, 30);
        double pads = fresh(*e, padded, "ZZZ" + tail, n);
        EXPECT_GE(fresh(*e, padded, "NNN" + tail, n), pads) << ne.name;
        EXPECT_GT(pads, fresh(*e, padded, "ACG" + tail, n) + 3) << ne.name;
    }
}

TEST_P(PairHMMEngines, EmptyReadAndEmptyHaplotype)
{
    std::mt19937 rng(16);
    EngineRead read = randomRead(rng, "ACGTACGT");
    std::string hap = "ACGTACGTAA";
    for (const NamedEngine& ne : enginesOf<float>(level())) {
        auto e = ne.make();
        e->init(8, 10, 0);
        loadRead(*e, read);
        EXPECT_EQ(e->computeLikelihood(8, bytes(read.bases), 0, bytes(hap), false),
                  -std::numeric_limits<double>::infinity())
            << ne.name;
        // The empty haplotype leaves nothing to reuse wrongly.
        EXPECT_NEAR(e->computeLikelihood(8, bytes(read.bases), 10, bytes(hap), false), oracleLikelihood(read, hap),
                    1e-4)
            << ne.name;
        EXPECT_EQ(e->computeLikelihood(0, bytes(read.bases), 10, bytes(hap), false), 0.0) << ne.name;
    }
}

TEST(PairHMMEngines, VectorLevelIsCappedAtTheProcessor)
{
    EXPECT_EQ(EngineRHNEON<float>(SimdLevel::NONE).level(), SimdLevel::NONE);
    EXPECT_EQ(EngineHRNEON<double>(SimdLevel::SSE41).level(), usableSimdLevel(SimdLevel::SSE41));
    EXPECT_EQ(EngineRHNEON<double>().level(), cpuSimdLevel());
    EXPECT_EQ(EngineHRNEON<float>(SimdLevel::AVX2).level(),
              cpuSimdLevel() >= SimdLevel::AVX2 ? SimdLevel::AVX2 : cpuSimdLevel());
}

}  // namespace
