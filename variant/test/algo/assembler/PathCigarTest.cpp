// CIGARs of assembled paths against the reference haplotype: the worked
// cases, refusal of unusable alignments, the list form in both modes, the
// events the CIGARs imply, and their VCF form checked by bcftools norm.
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWOracle.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using CigarUtils::calculatePathCigar;
using CigarUtils::calculatePathCigars;
using CigarUtils::PathBases;
using swtest::randomSeq;

std::string pathCigar(const std::string& ref, const std::string& path, bool* ok = nullptr) {
    Cigar c = Cigar::parse("3M");   // emptied by the call
    bool r = calculatePathCigar(ref.data(), ref.size(), path.data(), path.size(), c);
    if (ok) *ok = r;
    return c.toString();
}

std::vector<std::string> pathCigars(const std::string& ref, const std::vector<std::string>& paths) {
    std::vector<PathBases> in;
    for (const std::string& p : paths) in.emplace_back(p.data(), p.size());
    std::vector<std::string> out;
    for (const Cigar& c : calculatePathCigars(ref.data(), ref.size(), in)) out.push_back(c.toString());
    return out;
}

// Sets the stitch mode of the calling thread's engine, which path CIGARs
// use, and restores the environment's.
struct StitchSetting {
    explicit StitchSetting(int v) { SMITHWATERMAN::SWEngine::threadEngine()->setStitch(v); }
    ~StitchSetting() { SMITHWATERMAN::SWEngine::threadEngine()->setStitch(SMITHWATERMAN::swStitch()); }
};

// A haplotype over borrowed text, placed like the reference haplotype.
struct TextHaplotype : Haplotype {
    TextHaplotype(const std::string& text, const Cigar& c, bool ref) {
        bases = text.data();
        len = text.size();
        loc = {0, c.getReferenceLength(), "chrT"};
        cigar = c;
        isRef = ref;
    }
};

// The haplotype rebuilt from the reference and the events of a path.
std::string applyEvents(const std::string& ref, const std::string& path, const std::vector<Event>& events) {
    std::string out;
    int32_t r = 0;
    for (const Event& e : events) {
        out += ref.substr(size_t(r), size_t(e.loc.start - r));
        out += path.substr(size_t(e.offset), size_t(e.length));
        r = e.loc.end;
    }
    return out + ref.substr(size_t(r));
}

// A copy of ref with a few substitutions, insertions and deletions at least
// 12 bases apart and away from its ends (so that no indel reaches the first
// base when left-aligned, and no two events share an anchor).
std::string edited(std::mt19937& rng, const std::string& ref, int edits) {
    std::set<size_t> at;
    for (int k = 0; k < edits; ++k) {
        size_t pos = 30 + rng() % (ref.size() - 60);
        auto next = at.lower_bound(pos);
        bool apart = (next == at.end() || *next >= pos + 12) && (next == at.begin() || *std::prev(next) + 12 <= pos);
        if (apart) at.insert(pos);
    }
    std::string s = ref;
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        const size_t pos = *it;
        switch (rng() % 3) {
        case 0: s[pos] = "ACGT"[(std::string("ACGT").find(s[pos]) + 1 + rng() % 3) % 4]; break;
        case 1: s.insert(pos, randomSeq(rng, int(1 + rng() % 6))); break;
        default: s.erase(pos, 1 + rng() % 6); break;
        }
    }
    return s;
}

TEST(PathCigar, WorkedCases) {
    const std::string x = "ACGTTGCAAGCTTAGCCATGCAGTCAAGCTGATCGATCGGATCCATGACTAGCTTGACCA";   // 60
    struct Case {
        std::string ref, path, cigar;
    };
    const Case cases[] = {
        {"ACGT", "", "4D"},
        {x, x, "60M"},
        {x, x.substr(0, 50), "50M10D"},
        {x, x.substr(0, 30) + "G" + x.substr(31), "60M"},   // a substitution keeps one M
        // Left-aligned past the T before it.
        {x, x.substr(0, 30) + "TTT" + x.substr(30), "29M3I31M"},
        {x, x.substr(0, 20) + x.substr(25), "20M5D35M"},
        // Internal N padding lets the path end early: the missing reference
        // becomes one deletion, and the deletion already there is lengthened.
        {x + "NNNNNNNNNN" + "GTTGGTG", x, "60M17D"},
        {x + "GGT" + "NNNNNNNNNN" + "GTTGGTG", x.substr(0, 15) + "AT" + x.substr(15, 25) + x.substr(43),
         "15M2I25M3D17M20D"},
        // Left-aligned within the run before it.
        {"GGCTAGCTAGC" + std::string("AAAA") + "CTGACTGACTGGT", "GGCTAGCTAGC" + std::string("AAA") + "CTGACTGACTGGT",
         "11M1D16M"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(pathCigar(c.ref, c.path, &ok), c.cigar) << c.ref << "\n" << c.path;
        EXPECT_TRUE(ok);
    }
}

TEST(PathCigar, EmptyPathOfEmptyReferenceIsOneZeroLengthDeletion) {
    Cigar c = Cigar::parse("5M");
    EXPECT_TRUE(calculatePathCigar("", 0, "", 0, c));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(Cigar::getOp(c[0]), CigarOperator::D);
    EXPECT_EQ(Cigar::getLen(c[0]), 0u);
    EXPECT_EQ(c.toString(), "0D");

    // The list form must not read it as a failed path, in either mode.
    for (size_t n : {1, 16}) {
        std::vector<PathBases> paths(n, PathBases("", 0));
        for (const Cigar& got : calculatePathCigars("", 0, paths)) EXPECT_EQ(got.toString(), "0D") << n;
    }
}

TEST(PathCigar, UnusableAlignmentsAreRefused) {
    std::mt19937 rng(3);
    const std::string x = randomSeq(rng, 80), y = randomSeq(rng, 400), junk = randomSeq(rng, 200);
    struct Case {
        const char* what;
        std::string ref, path;
    };
    const Case cases[] = {
        // 200 unrelated bases cost more as an insertion than as a clip.
        {"soft clip", x, junk + x},
        // The path matches only after an internal run of N, far into the reference.
        {"positive offset", y + "NNNNNNNNNN" + x, x},
    };
    for (const Case& c : cases) {
        bool ok = true;
        EXPECT_EQ(pathCigar(c.ref, c.path, &ok), "") << c.what;
        EXPECT_FALSE(ok) << c.what;
        // The list form leaves an empty Cigar in that path's place, in both modes.
        for (size_t n : {3, 17}) {
            std::vector<std::string> paths(n, c.ref);
            paths[1] = c.path;
            std::vector<std::string> got = pathCigars(c.ref, paths);
            EXPECT_EQ(got[1], "") << c.what << " " << n;
            EXPECT_EQ(got[0], std::to_string(c.ref.size()) + "M") << c.what << " " << n;
        }
    }
}

// Up to 15 paths are aligned one by one, as the single form does, including
// its second alignment; from 16 on the shared reference is used. Either way
// the results come back in input order.
TEST(PathCigar, ListFormsKeepInputOrder) {
    std::mt19937 rng(5);
    const std::string ref = randomSeq(rng, 300);
    for (size_t n : {15, 16, 40}) {
        std::vector<std::string> paths;
        for (size_t k = 0; k < n; ++k) paths.push_back(edited(rng, ref, n == 15 ? int(rng() % 5) : int(rng() % 2)));
        paths[3] = "";
        paths[5] = paths[2];
        std::vector<std::string> got = pathCigars(ref, paths);
        ASSERT_EQ(got.size(), n);
        for (size_t k = 0; k < n; ++k) {
            // With at most one edit the single form needs no second alignment,
            // so both modes must agree.
            EXPECT_EQ(got[k], pathCigar(ref, paths[k])) << n << " #" << k << "\n" << paths[k];
        }
    }
    EXPECT_TRUE(pathCigars(ref, {}).empty());
}

// A path of the reference's length with one or two substituted bases comes
// back from the list form as one match run without an alignment; the plain
// full-matrix aligner on the padded sequences must find that same run, also
// in repeats where a pair of gaps could stand for the substitutions and at
// the ends, next to the padding. A path with an N, lower case or a third
// substitution is aligned as before.
TEST(PathCigar, PathsWithUpToTwoSubstitutionsAreOneMatchRun) {
    std::mt19937 rng(11);
    auto padded = [](const std::string& s) {
        const std::string pad(CigarUtils::pathAlignPadding);
        return pad + s + pad;
    };
    auto substituted = [](std::string s, std::initializer_list<size_t> at, const char* to) {
        for (size_t k = 0; k < at.size(); ++k) s[at.begin()[k]] = to[k];
        return s;
    };
    const std::string di = "ACACACACACACACACACACACACACACAC";   // 30
    const std::string run = "GGGGGGGGGGAAAAAAAAAATTTTTTTTTT";  // 30
    struct Case {
        std::string ref, path;
    };
    std::vector<Case> cases = {
        {di, substituted(di, {10, 11}, "CA")},  // reads as a shift by one
        {di, substituted(di, {0, 29}, "CA")},
        {di, substituted(di, {0, 1}, "CA")},
        {di, substituted(di, {28, 29}, "CA")},
        {run, substituted(run, {9, 10}, "AG")},
        {run, substituted(run, {19}, "A")},
        {"A", "C"},
        {"AC", "CA"},
        {"ACG", "AGT"},
    };
    for (int k = 0; k < 400; ++k) {
        const std::string ref = randomSeq(rng, 1 + int(rng() % 40), k % 2 ? "AC" : "ACGT");
        std::string path = ref;
        for (int e = int(rng() % 3); e > 0; --e) path[rng() % path.size()] = "ACGT"[rng() % 4];
        cases.push_back({ref, path});
    }
    for (const Case& c : cases) {
        const swtest::Expect best = swtest::oracleAlign(padded(c.ref), padded(c.path), CigarUtils::pathAlignParameters,
                                                        SMITHWATERMAN::OVERHANG_CLIP, swtest::Letters::Equal);
        ASSERT_EQ(best.cigar, std::to_string(c.ref.size() + 20) + "M") << c.ref << "\n" << c.path;
        const std::vector<std::string> got = pathCigars(c.ref, std::vector<std::string>(16, c.path));
        EXPECT_EQ(got[0], std::to_string(c.ref.size()) + "M") << c.ref << "\n" << c.path;
    }

    const std::vector<std::string> others = {substituted(di, {10, 11, 12}, "CAC"), substituted(di, {5}, "N"),
                                             substituted(di, {5}, "c"), di.substr(1) + "A"};
    std::vector<std::string> paths;
    for (int k = 0; k < 4; ++k) paths.insert(paths.end(), others.begin(), others.end());
    const std::vector<std::string> got = pathCigars(di, paths);
    for (size_t k = 0; k < others.size(); ++k) EXPECT_EQ(got[k], pathCigar(di, others[k])) << others[k];
}

// A path of the reference's length with three substituted bases gets the
// engine's CIGAR from the list form: one match run where no way along a
// diagonal one or two off could skip all three, else an alignment. The
// paths made by copying a stretch of the reference one or two bases off, in
// two-letter references, are the ones where such a way often wins.
TEST(PathCigar, PathsWithThreeSubstitutionsGetTheEnginesCigar) {
    std::mt19937 rng(31);
    auto padded = [](const std::string& s) {
        const std::string pad(CigarUtils::pathAlignPadding);
        return pad + s + pad;
    };
    auto differences = [](const std::string& a, const std::string& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    };
    struct Case {
        std::string ref, path;
    };
    std::vector<Case> cases;
    while (cases.size() < 300) {
        const std::string ref = randomSeq(rng, 30 + int(rng() % 50), cases.size() % 3 ? "AC" : "ACGT");
        std::string path = ref;
        if (cases.size() % 2) {
            for (size_t at : {rng() % ref.size(), rng() % ref.size(), rng() % ref.size()})
                path[at] = "ACGT"[rng() % 4];
        } else {
            const int shift = int(1 + rng() % 2) * (rng() % 2 ? 1 : -1);
            const size_t a = 2 + rng() % (ref.size() - 4), b = std::min(ref.size() - 3, a + 2 + rng() % 20);
            for (size_t i = a; i <= b; ++i) path[i] = ref[size_t(int(i) + shift)];
        }
        if (differences(ref, path) == 3) cases.push_back({ref, path});
    }
    size_t oneRun = 0;
    for (const Case& c : cases) {
        const std::vector<std::string> got = pathCigars(c.ref, std::vector<std::string>(16, c.path));
        EXPECT_EQ(got[0], pathCigar(c.ref, c.path)) << c.ref << "\n" << c.path;
        const swtest::Expect best = swtest::oracleAlign(padded(c.ref), padded(c.path), CigarUtils::pathAlignParameters,
                                                        SMITHWATERMAN::OVERHANG_CLIP, swtest::Letters::Equal);
        if (got[0] == std::to_string(c.ref.size()) + "M") {
            EXPECT_EQ(best.cigar, std::to_string(c.ref.size() + 20) + "M") << c.ref << "\n" << c.path;
            ++oneRun;
        }
    }
    // Both kinds occur.
    EXPECT_GT(oneRun, 0u);
    EXPECT_LT(oneRun, cases.size());
}

// A path that is the reference with one run of up to nine bases deleted or
// inserted gets, from the list form, the CIGAR the engine gives (the
// single-path form's), without an alignment: the gap left-aligned in
// repeats, at either end and next to the padding, where the tied places are
// many. The full-matrix aligner must find one gap of that length as the best
// alignment of the padded pair. Paths with a longer run, a second
// difference (also next to the run) or an N are aligned as before.
TEST(PathCigar, PathsWithOneShortIndelGetTheEnginesCigar) {
    std::mt19937 rng(23);
    auto padded = [](const std::string& s) {
        const std::string pad(CigarUtils::pathAlignPadding);
        return pad + s + pad;
    };
    const std::string di = "ACACACACACACACACACACACACACACAC";  // 30
    const std::string run = "GGGGGGGGGGAAAAAAAAAATTTTTTTTTT";  // 30
    struct Case {
        std::string ref, path;
    };
    std::vector<Case> cases = {
        {di, di.substr(0, 10) + di.substr(12)},  // a shift of the repeat
        {di, di.substr(2)},
        {di, di.substr(0, 28)},
        {di, "CA" + di},
        {di, di + "AC"},
        {run, run.substr(0, 5) + run.substr(14)},
        {run, run.substr(0, 12) + "AAAAAAAAA" + run.substr(12)},
        {run, "G" + run},
        {run, run + "TTTTTTTTT"},
        {"A", "AA"},
        {"AC", "A"},
        {"AC", "C"},
        {"ACG", "ACGTACGTAC"},
    };
    for (int k = 0; k < 400; ++k) {
        const std::string ref = randomSeq(rng, 2 + int(rng() % 60), k % 2 ? "AC" : "ACGT");
        const size_t at = rng() % (ref.size() + 1), d = 1 + rng() % 9;
        std::string path = ref;
        if (k % 3 == 0 && d < ref.size())
            path.erase(std::min(at, ref.size() - d), d);
        else
            path.insert(at, randomSeq(rng, int(d), k % 2 ? "AC" : "ACGT"));
        cases.push_back({ref, path});
    }
    for (const Case& c : cases) {
        const size_t d = c.ref.size() > c.path.size() ? c.ref.size() - c.path.size() : c.path.size() - c.ref.size();
        const swtest::Expect best = swtest::oracleAlign(padded(c.ref), padded(c.path), CigarUtils::pathAlignParameters,
                                                        SMITHWATERMAN::OVERHANG_CLIP, swtest::Letters::Equal);
        const Cigar raw = Cigar::parse(best.cigar);
        ASSERT_EQ(raw.size(), 3u) << c.ref << "\n" << c.path << "\n" << best.cigar;
        ASSERT_EQ(Cigar::getLen(raw[1]), d) << c.ref << "\n" << c.path << "\n" << best.cigar;
        const std::vector<std::string> got = pathCigars(c.ref, std::vector<std::string>(16, c.path));
        EXPECT_EQ(got[0], pathCigar(c.ref, c.path)) << c.ref << "\n" << c.path;
    }

    const std::string ref = randomSeq(rng, 80);
    std::string mismatched = ref.substr(0, 20) + ref.substr(22);
    mismatched[50] = mismatched[50] == 'A' ? 'C' : 'A';
    const std::vector<std::string> others = {ref.substr(0, 20) + ref.substr(30), ref.substr(0, 20) + "N" + ref.substr(20),
                                             mismatched, ref.substr(0, 20) + "ACGTACGTAC" + ref.substr(20)};
    std::vector<std::string> paths;
    for (int k = 0; k < 4; ++k) paths.insert(paths.end(), others.begin(), others.end());
    // An indel with a substitution a few bases away.
    for (int k = 0; k < 200; ++k) {
        std::string p = ref;
        const size_t at = 5 + rng() % 60, d = 1 + rng() % 4;
        if (k % 2)
            p.erase(at, d);
        else
            p.insert(at, randomSeq(rng, int(d)));
        const size_t s = k % 4 < 2 ? at + rng() % 6 : at - 1 - rng() % 4;
        p[s] = p[s] == 'A' ? 'C' : 'A';
        paths.push_back(p);
    }
    const std::vector<std::string> got = pathCigars(ref, paths);
    for (size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(got[k], pathCigar(ref, paths[k])) << paths[k];
}

TEST(PathCigar, SameCigarsForEveryStitchSetting) {
    std::mt19937 rng(7);
    const std::string ref = randomSeq(rng, 500);
    std::vector<std::string> paths;
    for (int k = 0; k < 48; ++k) {
        // Many paths share long parts, as assembled ones do.
        const std::string base = k % 3 == 0 ? ref : paths[size_t(k) / 2];
        paths.push_back(edited(rng, base, 1 + int(rng() % 3)));
    }
    std::vector<std::string> expected;
    {
        StitchSetting st(0);
        expected = pathCigars(ref, paths);
    }
    for (int stitch : {1, 2}) {
        StitchSetting st(stitch);
        EXPECT_EQ(pathCigars(ref, paths), expected) << "stitch " << stitch;
    }
}

// Every usable CIGAR covers both sequences exactly, its events (which
// getEvents produces without stopping) rebuild the path from the reference,
// and no event needs a base before the haplotype.
TEST(PathCigar, EventsRebuildThePath) {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        const std::string ref = randomSeq(rng, int(120 + rng() % 300));
        std::vector<std::string> paths;
        for (int k = 0; k < 20; ++k) paths.push_back(edited(rng, ref, int(rng() % 6)));
        std::vector<PathBases> in;
        for (const std::string& p : paths) in.emplace_back(p.data(), p.size());
        const std::vector<Cigar> listed = calculatePathCigars(ref.data(), ref.size(), in);
        for (size_t k = 0; k < paths.size(); ++k) {
            Cigar single;
            calculatePathCigar(ref.data(), ref.size(), paths[k].data(), paths[k].size(), single);
            for (const Cigar* c : {&listed[k], static_cast<const Cigar*>(&single)}) {
                if (c->empty()) continue;
                ASSERT_EQ(c->getReferenceLength(), int32_t(ref.size())) << c->toString();
                ASSERT_EQ(c->getReadLength(), int32_t(paths[k].size())) << c->toString();
                TextHaplotype refHap(ref, Cigar::parse(std::to_string(ref.size()) + "M"), true);
                TextHaplotype hap(paths[k], *c, false);
                std::vector<Event> events;
                hap.getEvents(refHap, events, 0);
                EXPECT_EQ(applyEvents(ref, paths[k], events), paths[k]) << c->toString();
            }
        }
    }
}

// ---- indels in repeats as VCF records, checked by bcftools norm ----

struct Record {
    int32_t pos;   // 1-based
    std::string ref, alt;
    bool operator<(const Record& o) const { return std::tie(pos, ref, alt) < std::tie(o.pos, o.ref, o.alt); }
};

TEST(PathCigar, IndelsInRepeatsComeOutAsNormalisedVcfRecords) {
    std::mt19937 rng(13);
    const std::vector<std::string> units = {"A", "T", "CA", "GT", "CAG", "TTG", "GATA", "ACTGC"};
    // Random stretches between repeats of 4 to 7 units each.
    std::string ref = randomSeq(rng, 40);
    std::vector<std::pair<size_t, std::string>> repeats;   // start, unit
    for (const std::string& u : units) {
        std::string tract;
        for (int k = 0, n = 4 + int(rng() % 4); k < n; ++k) tract += u;
        repeats.emplace_back(ref.size(), u);
        ref += tract + randomSeq(rng, 30);
    }
    ref += randomSeq(rng, 40);

    // Insert or delete one or two units at every phase-aligned position
    // inside each tract, not only at its left end.
    std::vector<std::string> paths;
    for (auto& [start, unit] : repeats) {
        const size_t u = unit.size();
        for (size_t k = 1; k < 4; ++k) {
            const size_t at = start + k * u;
            paths.push_back(ref.substr(0, at) + unit + ref.substr(at));
            paths.push_back(ref.substr(0, at) + ref.substr(at + u));
            paths.push_back(ref.substr(0, at) + unit + unit + ref.substr(at));
            paths.push_back(ref.substr(0, at) + ref.substr(at + 2 * u));
        }
    }
    // The same with a substitution 12 bases after the tract, which changes
    // where the aligner puts some of the indels.
    for (size_t k = 0, n = paths.size(); k < n; ++k) {
        std::string p = paths[k];
        // Each tract is followed by 30 random bases (then 40 after the last).
        const size_t next = k / 12 + 1 < repeats.size() ? repeats[k / 12 + 1].first : ref.size() - 40;
        const size_t at = size_t(int64_t(next - 30 + 12) + int64_t(p.size()) - int64_t(ref.size()));
        p[at] = p[at] == 'A' ? 'C' : 'A';
        paths.push_back(p);
    }

    TextHaplotype refHap(ref, Cigar::parse(std::to_string(ref.size()) + "M"), true);
    std::vector<PathBases> in;
    for (const std::string& p : paths) in.emplace_back(p.data(), p.size());
    std::vector<Cigar> cigars = calculatePathCigars(ref.data(), ref.size(), in);
    std::set<Record> records;
    for (size_t k = 0; k < paths.size(); ++k) {
        Cigar single;
        ASSERT_TRUE(calculatePathCigar(ref.data(), ref.size(), paths[k].data(), paths[k].size(), single));
        for (const Cigar* c : {&cigars[k], &single}) {
            ASSERT_FALSE(c->empty()) << paths[k];
            TextHaplotype hap(paths[k], *c, false);
            std::vector<Event> events;
            hap.getEvents(refHap, events, 0);
            ASSERT_EQ(events.size(), k < paths.size() / 2 ? 1u : 2u) << c->toString();
            for (const Event& e : events)
                records.insert({e.loc.start + 1, ref.substr(size_t(e.loc.start), size_t(e.loc.end - e.loc.start)),
                                paths[k].substr(size_t(e.offset), size_t(e.length))});
        }
    }

    ScratchDir dir;
    {
        std::ofstream fa(dir.file("ref.fa"));
        fa << ">chrT\n";
        for (size_t i = 0; i < ref.size(); i += 60) fa << ref.substr(i, 60) << "\n";
    }
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "faidx", dir.file("ref.fa")}).status, 0);
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chrT,length=" + std::to_string(ref.size()) +
                      ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::vector<std::string> lines;
    for (const Record& r : records) lines.push_back("chrT\t" + std::to_string(r.pos) + "\t.\t" + r.ref + "\t" + r.alt +
                                                    "\t.\t.\t.");
    {
        std::ofstream out(dir.file("in.vcf"));
        out << vcf;
        for (const std::string& l : lines) out << l << "\n";
    }
    CommandResult norm = runCommand({"/usr/bin/bcftools", "norm", "-f", dir.file("ref.fa"), "-c", "e",
                                     dir.file("in.vcf")});
    ASSERT_EQ(norm.status, 0) << norm.err;
    std::vector<std::string> normalised;
    for (const std::string& l : splitLines(norm.out))
        if (!l.empty() && l[0] != '#') normalised.push_back(l);
    EXPECT_EQ(normalised, lines) << norm.err;
    EXPECT_GE(lines.size(), units.size() * 2);
}

}  // namespace
