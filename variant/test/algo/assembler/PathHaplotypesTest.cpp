// Haplotypes from assembled paths: the soft-clip k-mers of the reads, the
// CIGARs of anchored and dangling paths (completion with reference bases,
// inner soft clips kept by re-alignment, clips turned back into matches),
// the greedy iterative CIGARs, the base-by-base normalisation, and the
// selection of paths by read coverage.
#include "algo/assembler/PathHaplotypes.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/IterativePathCigar_internal.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/LocalAssemblyTestUtil.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/SWOracle.h"

namespace {

using namespace latest;
using GRAPH::ReadSequenceList;
using swtest::randomSeq;

// A base unequal to b.
char other(char b) { return b == 'A' ? 'C' : b == 'C' ? 'G' : b == 'G' ? 'T' : 'A'; }

std::string unequal(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = other(c);
    return out;
}

HaplotypeInfo path(const std::string& bases, bool start = true, bool end = true, bool ref = false) {
    HaplotypeInfo p;
    p.bases = bases;
    p.isRef = ref;
    p.is_start = start;
    p.is_end = end;
    return p;
}

// Read segments made from strings, each with its k-mer range.
struct Segments {
    std::deque<std::string> texts;
    std::deque<Read> reads;
    ReadSequenceList list;

    void reference(const std::string& bases) {
        texts.push_back(bases);
        list.add("ref", ReadSequenceList::kUnnamedSample, bytes(texts.back()), 0, (int)bases.size(), 1, true, 0,
                 (int)bases.size());
    }
    void add(const std::string& bases, int kmerStart, int kmerEnd) {
        texts.push_back(bases);
        const std::string& b = texts.back();
        texts.push_back(std::string(b.size(), 30));
        Read& r = reads.emplace_back();
        r.qname = "seg";
        list.addSegments(r, bytes(b), bytes(texts.back()), (int)b.size(), kmerStart, kmerEnd);
    }
};

struct Outcome {
    std::string bases, cigar;
    int32_t start, end;
    bool operator==(const Outcome& o) const {
        return bases == o.bases && cigar == o.cigar && start == o.start && end == o.end;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.bases << " " << o.cigar << " [" << o.start << "," << o.end << ")";
}

// What results holds after the reference.
std::vector<Outcome> added(const AssemblyResultSet& results) {
    std::vector<Outcome> out;
    for (size_t i = 1; i < results.haplotypes.size(); ++i) {
        const Haplotype& h = *results.haplotypes[i];
        out.push_back({std::string(h.bases, h.len), h.cigar.toString(), h.loc.start, h.loc.end});
    }
    return out;
}

TEST(SoftClipKmers, HeadAndTailWindows) {
    std::mt19937 rng(21);
    const std::string s = randomSeq(rng, 30);
    struct Case {
        std::string read;
        int kmerStart, kmerEnd, K;
        std::vector<std::pair<int, int>> windows;  // in the read's offsets
    } cases[] = {
        {s, 0, 30, 5, {}},                    // nothing clipped
        {s, 4, 30, 5, {{0, 9}}},              // head: up to K - 1 bases past the k-mer start
        {s, 0, 25, 5, {{20, 30}}},            // tail: from K bases before the k-mer end
        {s, 0, 3, 5, {{0, 30}}},              // a k-mer end before K: the whole segment
        {s, 28, 30, 5, {{0, 30}}},            // a head window longer than the segment stops at its end
        {"NN" + s, 6, 32, 5, {{2, 11}}},      // the segment starts after the N
        {s.substr(0, 5), 2, 3, 5, {}},        // no longer than K
    };
    for (const Case& c : cases) {
        Segments segs;
        segs.reference(s);  // whole sequences do not count
        segs.add(c.read, c.kmerStart, c.kmerEnd);
        std::unordered_set<uint64_t> got, want;
        collectSoftClipKmers(segs.list, c.K, got, 0);
        for (auto [from, to] : c.windows)
            AssemblerBase::getKmerHashs(c.read.data() + from, (size_t)(to - from), c.K, want);
        EXPECT_EQ(got, want) << c.read << " " << c.kmerStart << "-" << c.kmerEnd;
    }
}

struct Region {
    std::string refBases;
    Haplotype ref;
    explicit Region(unsigned seed, int length = 200) {
        std::mt19937 rng(seed);
        refBases = randomSeq(rng, length);
        makeReference(ref, refBases);
    }
    std::string withSnp(int at) const {
        std::string s = refBases;
        s[(size_t)at] = other(s[(size_t)at]);
        return s;
    }
};

TEST(DanglingPathCigars, CompletedOrKeptWithTheirClips) {
    const Region r(22);
    const std::string snp = r.withSnp(120);
    const std::string junkHead = unequal(r.refBases.substr(52, 8)), junkTail = unequal(r.refBases.substr(150, 10));
    const std::string head = junkHead + snp.substr(60), tail = snp.substr(0, 150) + junkTail;
    struct Case {
        const char* what;
        HaplotypeInfo p;
        bool realign;
        std::vector<Outcome> want;
    } cases[] = {
        {"anchored", path(snp), false, {{snp, "200M", 1000, 1200}}},
        // Aligned locally, cut at its clip and completed with reference bases.
        {"dangling head", path(head, false), false, {{snp, "200M", 1000, 1200}}},
        {"dangling tail", path(tail, true, false), false, {{snp, "200M", 1000, 1200}}},
        // Re-aligned: the clipped end stays as a soft clip and the haplotype
        // starts (or ends) where the path meets the reference.
        {"head re-aligned", path(head, false), true, {{head, "8S140M", 1060, 1200}}},
        {"tail re-aligned", path(tail, true, false), true, {{tail, "150M10S", 1000, 1150}}},
    };
    for (const Case& c : cases) {
        std::vector<HaplotypeInfo> paths{path(r.refBases, true, true, true), c.p};
        AssemblyResultSet results;
        results.add(&r.ref);
        Segments none;
        testing::internal::CaptureStderr();
        computeCigar(none.list, paths, results, r.ref, 10, c.realign, 0, 2, 4);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(added(results), c.want) << c.what;
        EXPECT_EQ(results.haplotypes.size(), 1 + c.want.size()) << c.what;
        if (std::string(c.what) == "head re-aligned") {
            EXPECT_NE(trace.find("DanglingHap " + head + " (t,t)(f,0) align to ref at 60, cigar 8S140M, matching "
                                 "score (135)\nDanglingHap " + head + " realign to ref at range (60, 200) and got 140M"),
                      std::string::npos)
                << trace;
        }
    }
}

TEST(DanglingPathCigars, UnsupportedEndsWithReadSupportKeepTheirBases) {
    // A dangling head: 7 bases unlike the reference before ref[100, 180).
    // When neither end's k-mers are among the reads' soft clips and enough
    // reads belong to this path alone, it is aligned from its first base (a
    // clip only where it runs off the reference), so its head stays;
    // otherwise it is aligned locally and its clipped head is lost.
    const Region r(23);
    const std::string bases = unequal(r.refBases.substr(93, 7)) + r.refBases.substr(100, 80);
    struct Case {
        int reads, minSupport;
        bool kept;
    } cases[] = {{2, 2, true}, {1, 2, false}, {1, 1, true}, {0, 0, true}};
    for (const Case& c : cases) {
        std::vector<HaplotypeInfo> paths{path(r.refBases, true, true, true), path(bases, false)};
        Segments reads;
        reads.reference(r.refBases);
        for (int i = 0; i < c.reads; ++i) reads.add(bases.substr(0, 40), 0, 40);  // no soft clips
        AssemblyResultSet results;
        results.add(&r.ref);
        computeCigar(reads.list, paths, results, r.ref, 10, false, 2, c.minSupport, 0);
        const std::vector<Outcome> got = added(results);
        ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.reads << " " << c.minSupport;
        if (!c.kept) continue;
        // Completed with reference bases up to where the alignment began.
        const std::string tail = bases + r.refBases.substr(180);
        ASSERT_GT(got[0].bases.size(), tail.size());
        const size_t head = got[0].bases.size() - tail.size();
        EXPECT_EQ(got[0].bases, r.refBases.substr(0, head) + tail);
        EXPECT_EQ(Cigar::parse(got[0].cigar).getReferenceLength(), 200);
    }
}

TEST(DanglingPathCigars, SoftClippedReadsSupportAnEnd) {
    // The same dangling head, its first k-mers among the reads' soft clips:
    // a supported end is aligned locally, so its clip is cut.
    const Region r(23);
    const std::string bases = unequal(r.refBases.substr(93, 7)) + r.refBases.substr(100, 80);
    std::vector<HaplotypeInfo> paths{path(r.refBases, true, true, true), path(bases, false)};
    Segments reads;
    reads.reference(r.refBases);
    for (int i = 0; i < 3; ++i) reads.add(bases.substr(0, 40), 7, 40);  // 7 soft-clipped bases
    AssemblyResultSet results;
    results.add(&r.ref);
    computeCigar(reads.list, paths, results, r.ref, 10, false, 2, 1, 0);
    EXPECT_TRUE(added(results).empty());
}

TEST(DanglingPathCigars, BatchNeedsThirtyReferenceBases) {
    for (int length : {29, 30}) {
        const Region r(24, length);
        std::vector<HaplotypeInfo> paths{path(r.withSnp(10))};
        AssemblyResultSet results;
        results.add(&r.ref);
        Segments none;
        computeCigar(none.list, paths, results, r.ref, 10, false, 0, 2, 0);
        EXPECT_EQ(added(results).size(), length == 30 ? 1u : 0u) << length;
    }
}

TEST(IterativePathCigars, LaterPathsAlignToEarlierHaplotypes) {
    const Region r(25);
    std::string snp = r.withSnp(50);
    std::string both = snp.substr(0, 120) + snp.substr(123);
    // The second path is aligned to the first haplotype, then carried to the
    // reference through its CIGAR.
    std::vector<HaplotypeInfo> paths{path(both), path(snp), path(r.refBases, true, true, true)};
    AssemblyResultSet results;
    results.add(&r.ref);
    computeCigarIterative(paths, results, r.ref, 0);
    ASSERT_EQ(results.haplotypes.size(), 3u);
    const Haplotype& first = *results.haplotypes[1];
    const Haplotype& second = *results.haplotypes[2];
    EXPECT_EQ(std::string(first.bases, first.len), snp);
    EXPECT_EQ(first.cigar.toString(), "200M");
    EXPECT_EQ(std::string(second.bases, second.len), both);
    EXPECT_EQ(second.cigar.getReferenceLength(), 200);
    const std::vector<std::string> events = eventsOf(second, r.ref);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], eventsOf(first, r.ref)[0]);
    EXPECT_EQ(events[1].size(), std::string("1119:ACGT>A").size());  // the 3-base deletion
    // Its score is that of its alignment to the first haplotype (one gap),
    // not to the reference (a gap and a mismatch).
    EXPECT_DOUBLE_EQ(second.score, (197 * 200 - 260 - 2 * 11) * 0.001);
}

TEST(IterativePathCigars, AnchoredPathsComeBeforeDanglingOnes) {
    const Region r(26);
    const std::string anchored = r.withSnp(100);
    const std::string danglingBases = r.withSnp(150).substr(20);
    const std::string junk = unequal(r.refBases.substr(0, 10));
    std::vector<HaplotypeInfo> paths{
        path(danglingBases, false),                      // scores far higher, but dangling
        path(anchored),
        path(r.refBases.substr(50) + junk, true, false),  // its loose end stays a soft clip
        path(r.refBases.substr(5, 15)),                   // never covers 30 reference bases
    };
    AssemblyResultSet results;
    results.add(&r.ref);
    testing::internal::CaptureStderr();
    computeCigarIterative(paths, results, r.ref, 4);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Hap_3 " + paths[3].bases + " failed to align ue to cigar 5D15M has too small aligned region 20"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Add haplotype 1 : bases=" + anchored), std::string::npos);
    const std::vector<Outcome> want = {
        {anchored, "200M", 1000, 1200},
        {r.withSnp(150), "200M", 1000, 1200},
        {r.refBases + junk, "200M10S", 1000, 1200},
    };
    EXPECT_EQ(added(results), want);
}

// A long insertion: its dangling path keeps the insertion and the flank
// before it as a soft clip, and the path of the insertion's first part
// lies wholly inside that clip. Such a haplotype would cover no reference
// base, and its clip event would have no anchor base.
TEST(IterativePathCigars, PathInsideAnEarlierClipIsNotAdded) {
    const Region r(28);
    std::mt19937 rng(29);
    const std::string insertion = randomSeq(rng, 150);
    const std::string whole = r.refBases.substr(0, 60) + insertion + r.refBases.substr(60);
    // Ends in two bases the insertion does not have, so its alignment clips them.
    const std::string firstPart =
        r.refBases.substr(30, 30) + insertion.substr(0, 80) + other(insertion[80]) + other(insertion[81]);
    std::vector<HaplotypeInfo> paths{path(whole, false), path(firstPart, true, false),
                                     path(r.refBases, true, true, true)};
    AssemblyResultSet results;
    results.add(&r.ref);
    testing::internal::CaptureStderr();
    computeCigarIterative(paths, results, r.ref, 4);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Hap_1 " + firstPart + " has no reference base through hap chr1:1061-1200 210S140M"),
              std::string::npos)
        << trace;
    const std::vector<Outcome> want = {{whole, "210S140M", 1060, 1200}};
    EXPECT_EQ(added(results), want);
    std::vector<Event> events;
    results.haplotypes[1]->getEvents(r.ref, events, 0);
    ASSERT_EQ(events.size(), 1u);
    // The clip with the base after it as its anchor.
    EXPECT_EQ(events[0].type, Event::SOFTCLIP);
    EXPECT_EQ(events[0].loc.start, 1060);
    EXPECT_EQ(events[0].offset, 0);
    EXPECT_EQ(events[0].length, 211);
}

// Paths of a region as a graph gives them: combinations of a few events (some
// in a tandem repeat, some a few bases apart), a few dangling paths with loose
// ends of other bases, short ones and repeats of earlier ones (equal scores).
std::vector<HaplotypeInfo> randomPaths(std::mt19937& rng, const std::string& ref) {
    struct Edit {
        size_t at, erase;
        std::string insert;
    };
    std::vector<Edit> edits;
    for (size_t at = 12 + rng() % 20; at + 12 < ref.size(); at += 3 + rng() % 40) {
        switch (rng() % 3) {
        case 0: edits.push_back({at, 1, std::string(1, other(ref[at]))}); break;
        case 1: edits.push_back({at, 0, randomSeq(rng, 1 + (int)(rng() % 6))}); break;
        default: edits.push_back({at, 1 + rng() % 6, ""}); break;
        }
    }
    std::vector<HaplotypeInfo> paths;
    const size_t count = 20 + rng() % 40;
    while (paths.size() < count) {
        if (!paths.empty() && rng() % 10 == 0) {
            paths.push_back(paths[rng() % paths.size()]);
            continue;
        }
        std::string s = ref;
        for (size_t k = edits.size(); k-- > 0;)
            if (rng() % 3 == 0) s.replace(edits[k].at, edits[k].erase, edits[k].insert);
        const std::string loose = randomSeq(rng, 5 + (int)(rng() % 20));
        switch (rng() % 10) {
        case 0: paths.push_back(path(s.substr(rng() % 60) + loose, false)); break;
        case 1: paths.push_back(path(s.substr(0, s.size() - rng() % 60) + loose, true, false)); break;
        case 2: paths.push_back(path(s.substr(rng() % 40, 20 + rng() % 30))); break;
        default: paths.push_back(path(s)); break;
        }
    }
    return paths;
}

// A reference with a homopolymer and a tandem repeat, and paths over it.
struct RandomRegion {
    std::string refBases;
    Haplotype ref;
    std::vector<HaplotypeInfo> paths;
    explicit RandomRegion(unsigned seed) {
        std::mt19937 rng(seed);
        const std::string unit = randomSeq(rng, 2 + (int)(rng() % 3));
        refBases = randomSeq(rng, 60 + (int)(rng() % 100)) + std::string(6 + rng() % 10, 'A') + randomSeq(rng, 40);
        for (int k = 0; k < 8; ++k) refBases += unit;
        refBases += randomSeq(rng, 60 + (int)(rng() % 100));
        makeReference(ref, refBases);
        paths = randomPaths(rng, refBases);
    }
};

// Every open path aligned to the target, the first best one winning.
int everyPathPass(const std::vector<HaplotypeInfo>& paths, std::vector<iterative_cigar::PathRecord>& records,
                  const Haplotype& target, iterative_cigar::Aligners& aligners) {
    int winner = -1;
    for (size_t t = 0; t < paths.size(); ++t) {
        if (records[t].done) continue;
        if (iterative_cigar::alignToTarget(paths[t], t, records[t], target, aligners, false) &&
            (winner < 0 || records[t].score > records[(size_t)winner].score))
            winner = (int)t;
    }
    return winner;
}

TEST(IterativePathCigars, PassesPickTheWinnersAndKeepTheRecordsOfAligningEveryPath) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        const RandomRegion region(seed);
        const std::vector<HaplotypeInfo>& paths = region.paths;
        iterative_cigar::Passes passes(paths);
        std::vector<iterative_cigar::PathRecord> want(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) want[i].done = paths[i].isRef;
        iterative_cigar::Aligners aligners;
        // Each winner's bases are the next target, as an anchored winner's are.
        std::deque<Haplotype> targets;
        const Haplotype* target = &region.ref;
        for (int round = 0;; ++round) {
            const int w = everyPathPass(paths, want, *target, aligners);
            ASSERT_EQ(passes.pass(*target, false), w) << "seed " << seed << " round " << round;
            for (size_t t = 0; t < paths.size(); ++t) {
                const iterative_cigar::PathRecord &got = passes.records[t], &exp = want[t];
                ASSERT_TRUE(got.target == exp.target && got.score == exp.score && got.offset == exp.offset &&
                            got.cigar == exp.cigar)
                    << "seed " << seed << " round " << round << " path " << t << ": " << got.score << " "
                    << got.cigar.toString() << " against " << exp.score << " " << exp.cigar.toString();
            }
            if (w < 0) break;
            passes.records[(size_t)w].done = want[(size_t)w].done = true;
            Haplotype& next = targets.emplace_back();
            describePath(next, paths[(size_t)w], region.ref);
            target = &next;
        }
    }
}

// The trace lists every alignment, so its run aligns every path in each pass.
TEST(IterativePathCigars, SameHaplotypesAsWhenEveryPathIsAligned) {
    for (unsigned seed = 100; seed < 130; ++seed) {
        const RandomRegion region(seed);
        AssemblyResultSet quiet, traced;
        quiet.add(&region.ref);
        traced.add(&region.ref);
        computeCigarIterative(region.paths, quiet, region.ref, 0);
        testing::internal::CaptureStderr();
        computeCigarIterative(region.paths, traced, region.ref, 4);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(added(quiet), added(traced)) << "seed " << seed;
        ASSERT_EQ(quiet.haplotypes.size(), traced.haplotypes.size());
        for (size_t i = 1; i < quiet.haplotypes.size(); ++i)
            EXPECT_EQ(quiet.haplotypes[i]->score, traced.haplotypes[i]->score) << "seed " << seed << " " << i;
    }
}

// The score bounds rest on these counts: q-grams shared with multiplicity,
// the longest chain of them in the same order in both sequences, and letters
// the engines could match counted as equal.
TEST(IterativePathCigars, SharedAndChainedQgrams) {
    using namespace iterative_cigar;
    struct Case {
        std::string a, b;
        int q;
        size_t shared, chained;
    } cases[] = {
        {"ACGTACGT", "ACGTACGT", 4, 5, 5},
        {"AAAAAA", "AAAA", 3, 2, 2},         // each copy is shared once
        {"acgtNN", "ACGTXN", 2, 5, 5},       // case folds; N and X are one letter
        {"ACGTTT", "TTTACG", 3, 2, 1},       // shared in the other order: one chains
        {"ACGAACGA", "ACGA", 4, 1, 1},       // two copies against one
        {"AAAA", "AAAAA", 4, 1, 1},          // one against two: chains once
        {"GGACGTCC", "ACGTAAACGT", 4, 1, 1},
        {"ACG", "ACGT", 4, 0, 0},            // shorter than q
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint64_t, int32_t>> starts;
        const std::vector<uint64_t> codes = qgramCodes(c.b.data(), c.b.size(), c.q);
        for (size_t j = 0; j < codes.size(); ++j) starts.emplace_back(codes[j], (int32_t)j);
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(sharedQgrams(sortedQgrams(c.a.data(), c.a.size(), c.q), sortedQgrams(c.b.data(), c.b.size(), c.q)),
                  c.shared)
            << c.a << " " << c.b;
        EXPECT_EQ(chainedQgrams(qgramCodes(c.a.data(), c.a.size(), c.q), starts), c.chained) << c.a << " " << c.b;
    }
}

TEST(NormalizeHapCigar, RebuiltBaseByBase) {
    const std::string refBases = "ACGTACGTAC";
    Haplotype ref;
    makeReference(ref, refBases, 100);
    struct Case {
        std::string bases, cigar;
        Outcome want;
    } cases[] = {
        {"TCGTACGTAC", "10M", {"", "1S9M", 101, 110}},     // a first base that differs is clipped
        {"ACGTACGTAG", "10M", {"", "9M1S", 100, 109}},     // so is a last one
        {"ACCCCCGTAC", "10M", {"", "10M", 100, 110}},      // a run of mismatches stays M
        {"ACGTTTACGTAC", "4M2I6M", {"", "4M2I6M", 100, 110}},
        {"ACGTGTAC", "4M2D4M", {"", "4M2D4M", 100, 110}},
        {"ACGTACGTAC", "2M1I1D7M", {"", "10M", 100, 110}},  // an indel pair that is one mismatch
        {"ACGTAGGCGTAC", "4M2I6M", {"", "5M2I5M", 100, 110}},  // an insertion moved to where bases differ
    };
    for (Case& c : cases) {
        Haplotype h;
        h.bases = c.bases.data();
        h.len = c.bases.size();
        h.loc = GenomeLoc{100, 110, "chr1"};
        h.cigar = Cigar::parse(c.cigar);
        normalizeHapCigar(ref, h);
        c.want.bases = c.bases;
        EXPECT_EQ((Outcome{c.bases, h.cigar.toString(), h.loc.start, h.loc.end}), c.want) << c.bases << " " << c.cigar;
    }
}

// A path graph whose paths all run from the reference source to the sink.
struct ParallelPaths {
    GRAPH::KmerPathGraph graph;
    explicit ParallelPaths(const std::vector<std::pair<std::string, bool>>& seqs) {
        graph.reset(5);
        const int s = graph.addKmer(), e = graph.addKmer();
        graph.ref_source = s;
        graph.ref_sink = e;
        graph.kmers[(size_t)s].isRef = graph.kmers[(size_t)e].isRef = true;
        graph.kmers[(size_t)s].is_start = true;
        graph.kmers[(size_t)e].is_end = true;
        for (auto [seq, isRef] : seqs) graph.addPath(s, e, seq, isRef);
    }
};

TEST(SelectHaplotype, KeepsThePathsThatExplainTheMostReads) {
    const Region r(27);
    const std::string a1 = r.withSnp(40), a2 = r.withSnp(100), a3 = r.withSnp(160);
    Segments reads;
    reads.reference(r.refBases);
    for (int i = 0; i < 5; ++i) reads.add(a2.substr(90, 30), 0, 30);
    reads.add(a1.substr(30, 30), 0, 30);
    for (int maxHapCnt : {2, 4}) {
        for (bool iterative : {false, true}) {
            ParallelPaths g({{r.refBases, true}, {a1, false}, {a2, false}, {a3, false}});
            HaplotypeSelection settings;
            settings.maxHapCnt = maxHapCnt;
            settings.iterativeCigar = iterative;
            AssemblyResultSet results;
            results.add(&r.ref);
            selectHaplotype(settings, g.graph, {}, r.ref, results, reads.list);
            std::vector<std::string> bases;
            for (const Outcome& o : added(results)) bases.push_back(o.bases);
            // Ranked: a2 (5 reads), a1 (1 read; the reference, tied with it,
            // goes first by its lower index).
            if (maxHapCnt == 2)
                EXPECT_EQ(bases, (std::vector<std::string>{a2, a1})) << iterative;
            else if (!iterative)
                EXPECT_EQ(bases, (std::vector<std::string>{a1, a2, a3}));
            else
                EXPECT_EQ(bases.size(), 3u);
        }
    }
}

TEST(SelectHaplotype, ExtraHaplotypesAnchorsAndAnEmptyReference) {
    const Region r(28);
    const std::string snp = r.withSnp(70);
    ParallelPaths g({{"ZZ" + r.refBases + "ZZ", true}});
    HaplotypeSelection settings;
    settings.anchorLength = 2;
    settings.iterativeCigar = false;
    Segments none;
    AssemblyResultSet results;
    results.add(&r.ref);
    selectHaplotype(settings, g.graph, {path("ZZ" + snp + "ZZ", false, false)}, r.ref, results, none.list);
    EXPECT_EQ(added(results), (std::vector<Outcome>{{snp, "200M", 1000, 1200}}));

    Haplotype empty;
    const std::string nothing;
    makeReference(empty, nothing);
    AssemblyResultSet alone;
    alone.add(&empty);
    testing::internal::CaptureStderr();
    selectHaplotype(settings, g.graph, {}, empty, alone, none.list);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(alone.haplotypes.size(), 1u);
    EXPECT_NE(err.find("HCAssembler WARN :Warning in Smith-Waterman: zero ref length"), std::string::npos) << err;
}

}  // namespace
