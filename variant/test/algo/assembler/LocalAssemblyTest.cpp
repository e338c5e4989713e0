// Local assembly: the assembly input built from a region's clips, k-mer
// hashes, the ranking of haplotypes by read coverage, anchor stripping, and
// the read-threading assembler (haplotypes and CIGARs, the larger-k fallback,
// the complexity test, the single-vertex rule, the 30-base rule, the
// reference-path check and the debug dumps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/LocalAssemblyTestUtil.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/SWOracle.h"
#include "support/RunCommand.h"

namespace {

using namespace latest;
using GRAPH::ReadSequenceList;
using swtest::randomSeq;

// Cuts the half-open range [start, stop) out of the entry's bases. The anchor fields play no part,
// so soft-clipped bases and Z anchors inside that range show up in the text.
std::string entryText(const ReadSequenceList::Entry& e) {
    const GRAPH::ReadSequence& s = e.sequence;
    return std::string(reinterpret_cast<const char*>(s.bases) + s.start, (size_t)(s.stop - s.start));
}

// ---- the assembly input ----

TEST(AssemblyInput, ReferenceGivenHaplotypesAndReadSegments) {
    std::mt19937 rng(1);
    // Both sequences come from one seeded generator, so each run sees the same bases.
    const std::string refBases = randomSeq(rng, 60), givenBases = randomSeq(rng, 20);
    Haplotype ref, given;
    makeReference(ref, refBases);
    makeReference(given, givenBases);
    given.isRef = false;

    ClipSet reads;
    reads.add(refBases.substr(5, 20), 1005);
    reads.add("TTT" + refBases.substr(30, 14) + "GG", 1030, 3, 2);  // soft-clipped at both ends
    reads.add(std::string(12, 'N'), 1010);
    // Qualities are raw values, not printable characters: 30 is well above the minimum of 10
    // asserted below, and the 5 set at index 9 is under it.
    std::string quals(16, 30);
    quals[9] = 5;
    reads.add(refBases.substr(40, 16), 1040, 0, 0, quals);  // cut in two at the weak base

    std::vector<int> ks{6};
    HCLocalAssembler assembler(&ks);
    // The last argument returns as minSegmentLength. It is 6 here so that the tail of the
    // weak-base read, exactly 6 bases long, sits on the limit and is still kept.
    auto list = assembler.getReadSequenceList(reads.clips, ref, {&given}, nullptr, 6);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->minSegmentLength, 6);
    EXPECT_EQ(list->minBaseQuality, 10);

    const auto& e = list->entries();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_STREQ(e[0].sequence.name, "ref");
    EXPECT_EQ(e[0].sampleKey, ReadSequenceList::kUnnamedSample);
    EXPECT_EQ(entryText(e[0]), refBases);
    EXPECT_TRUE(e[0].sequence.isRef);
    EXPECT_EQ(e[0].sequence.count, 1);
    EXPECT_STREQ(e[1].sequence.name, "activeAllele");
    EXPECT_EQ(entryText(e[1]), givenBases);
    EXPECT_FALSE(e[1].sequence.isRef);
    // A given haplotype weighs as much as 1,000 reads, which lets it dominate the ranking that
    // EvaluateHaps tests further down.
    EXPECT_EQ(e[1].sequence.count, 1000);
    EXPECT_FALSE(e[0].readSegment || e[1].readSegment);

    struct Want {
        std::string text;
        // Offsets into the whole read, not into the segment. Both pieces of the read cut at base 9
        // therefore carry 0 and 16: they cover [0, 9) and [10, 16) of the same 16-base read, and
        // the weak base itself, reference base 49, belongs to neither.
        int anchorStart, anchorEnd;
    } want[] = {
        {refBases.substr(5, 20), 0, 20},
        // The whole read is a segment; only its aligned part is k-mer range.
        {"TTT" + refBases.substr(30, 14) + "GG", 3, 17},
        {refBases.substr(40, 9), 0, 16},
        {refBases.substr(50, 6), 0, 16},
    };
    // Entries 0 and 1 are the reference and the given haplotype, so the read segments start at
    // index 2, in the order the reads were added.
    for (size_t i = 0; i < 4; ++i) {
        const auto& s = e[i + 2];
        EXPECT_TRUE(s.readSegment);
        EXPECT_EQ(entryText(s), want[i].text) << i;
        EXPECT_EQ(s.sequence.anchorStart, want[i].anchorStart) << i;
        EXPECT_EQ(s.sequence.anchorEnd, want[i].anchorEnd) << i;
        EXPECT_EQ(s.sequence.count, 1);
    }
    // The all-N read adds nothing.
    EXPECT_EQ(list->segmentCount(), 4);
    // Soft-clipped bases count too: the second read adds all 19 of its bases (3 + 14 + 2), not
    // just the 14 aligned ones.
    EXPECT_EQ(list->totalSegmentBases(), 20 + 19 + 9 + 6);
    EXPECT_EQ(list->maxSegmentLength(), 20);
}

TEST(AssemblyInput, AnchoredSequencesLiveInTheAnchorBuffer) {
    const std::string refBases = "ACGT", givenBases = "GGA";
    Haplotype ref, given;
    makeReference(ref, refBases, 100);
    makeReference(given, givenBases, 100);
    std::vector<int> ks{3};
    HCLocalAssembler assembler(&ks);
    // Four Z's go on each side of the reference and of the given haplotype, so ACGT grows to 12
    // characters and GGA to 11. Pads on a read follow the clip's own leftPad and rightPad instead.
    assembler.anchorLength = 4;

    ClipSet reads;
    // Runs past both window edges: the caller padded it by 2 on each side.
    ReadClip& padded = reads.add("TTACGTCC", 98);
    // Read bases [2, 6), the ACGT, lie on the window [100, 104). The TT and CC outside it are the
    // pads, and they must come back as ZZ and ZZ rather than as their real bases.
    padded.readStart = 2;
    padded.readEnd = 6;
    padded.refStart = 100;
    padded.refEnd = 104;
    padded.leftPad = 2;
    padded.rightPad = 2;
    // Soft-clipped by 2 at its head, no pads: it stays in the read.
    reads.add("GGACGT", 100, 2, 0);

    auto list = assembler.getReadSequenceList(reads.clips, ref, {&given}, nullptr, 3);
    const auto& e = list->entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(entryText(e[0]), "ZZZZACGTZZZZ");
    EXPECT_EQ(e[0].sequence.anchorStart, 0);
    EXPECT_EQ(e[0].sequence.anchorEnd, 12);
    EXPECT_EQ(entryText(e[1]), "ZZZZGGAZZZZ");
    EXPECT_EQ(e[1].sequence.count, 1000);
    // The pads are anchors and stay in the k-mer range.
    EXPECT_EQ(entryText(e[2]), "ZZACGTZZ");
    EXPECT_EQ(e[2].sequence.anchorStart, 0);
    EXPECT_EQ(e[2].sequence.anchorEnd, 8);
    EXPECT_EQ(entryText(e[3]), "GGACGT");
    EXPECT_EQ(e[3].sequence.anchorStart, 2);
    EXPECT_EQ(e[3].sequence.anchorEnd, 6);

    // Sized to the sum of every anchored and padded length; the unpadded
    // clip's share stays unused and its entry points into the read.
    EXPECT_EQ(assembler.anchorBuffer.size(), 12u + 11u + 8u + 6u);
    // The reference takes bytes 0 to 11 and the given haplotype 12 to 22, so the padded read
    // starts at 12 + 11 = 23. These entries borrow the assembler's buffer and the unpadded one
    // borrows the read's bases, so both the assembler and the reads must outlive any use of the
    // list.
    const char* buffer = assembler.anchorBuffer.data();
    EXPECT_EQ(reinterpret_cast<const char*>(e[2].sequence.bases), buffer + 23);
    EXPECT_EQ(e[3].sequence.bases, reads.reads[1].bases);
}

TEST(AssemblyInput, DebugListing) {
    const std::string refBases = "ACGTACGTAC";
    Haplotype ref;
    makeReference(ref, refBases, 1000);
    ClipSet reads;
    reads.add("CGTAC", 1001, 0, 0, std::string(5, 20), "read1");
    std::vector<int> ks{3};
    HCLocalAssembler assembler(&ks);
    FILE* debug = tmpfile();
    ASSERT_TRUE(debug);
    assembler.getReadSequenceList(reads.clips, ref, {}, debug, 3);
    // The start 1001 is 0-based and is printed 1-based as 1002. Quality 20 is printed with the
    // usual offset of 33, giving character 53, which is '5'.
    EXPECT_EQ(readAll(debug), "sorted read clips : \nXXX_UNNAMED_XXX 0:1002:read1\nCGTAC Q:55555\n");
    fclose(debug);
}

TEST(KmerHashes, RollingValueIsTheDirectHash) {
    std::mt19937 rng(4);
    // The Z run and the lower-case tail with N's make some windows straddle a change of alphabet,
    // so the hash is also checked on bytes other than A, C, G and T.
    const std::string seq = randomSeq(rng, 200) + "ZZZZ" + randomSeq(rng, 40, "acgtN");
    for (int k : {1, 5, 13, 31}) {
        std::unordered_set<uint64_t> rolled, direct;
        AssemblerBase::getKmerHashs(seq.data(), seq.size(), k, rolled);
        for (size_t i = 0; i + (size_t)k <= seq.size(); ++i) {
            // The reference value, computed afresh for each window. Unsigned 64-bit arithmetic
            // wraps: at k = 13 the first letter alone is multiplied by 33^12, about 1.7e18, and
            // overflows. A rolling update has to agree modulo 2^64, not just for small k.
            uint64_t h = 0;
            for (int j = 0; j < k; ++j) h = h * 33 + (uint8_t)seq[i + (size_t)j];
            direct.insert(h);
        }
        EXPECT_EQ(rolled, direct) << k;
    }
    // The boundary: a sequence of exactly k bases has one window, and one base fewer has none,
    // which must not underflow the window count.
    std::unordered_set<uint64_t> one, none;
    AssemblerBase::getKmerHashs("ACGTA", 5, 5, one);
    EXPECT_EQ(one.size(), 1u);
    AssemblerBase::getKmerHashs("ACGT", 4, 5, none);
    EXPECT_TRUE(none.empty());
}

// ---- ranking by read coverage ----

struct Entries {
    // A deque leaves its existing strings in place when it grows at the end, so pointers taken
    // from earlier ones stay valid as entries are added.
    std::deque<std::string> texts;
    ReadSequenceList list;
    void add(const std::string& text, int count, int start = 0, int stop = -1) {
        // The text is stored first and the list is given the stored string's bytes, because the
        // argument is often a temporary that ends with the call. A negative stop means the whole
        // text.
        texts.push_back(text);
        list.add("e", ReadSequenceList::kUnnamedSample, bytes(texts.back()), start,
                 stop < 0 ? (int)text.size() : stop, count, false, 0, 0);
    }
};

// Each row reads: haplotype index, weight of the entries it contains, weight of those that no
// other haplotype contains, weight it adds to the rows before it, and the running total up to and
// including it.
std::vector<std::vector<int>> rank(const Entries& entries, const std::vector<std::string>& haps) {
    std::vector<const char*> h;
    for (const std::string& s : haps) h.push_back(s.c_str());
    // Filled with junk on purpose: three rows of nines must be replaced, not appended to, whether
    // there are three haplotypes, fewer or none.
    std::vector<AssemblerBase::HapCoverInfo> out(3, {9, 9, 9, 9, 9});
    AssemblerBase::evaluateHaps(entries.list, h, out);
    std::vector<std::vector<int>> rows;
    for (const auto& r : out) rows.push_back({r.iH, r.o_cover, r.o_distinct, r.p_distinct, r.p_cover});
    return rows;
}

TEST(EvaluateHaps, Cases) {
    using Rows = std::vector<std::vector<int>>;
    {
        Entries none;  // each step removes the lowest index: reverse input order
        EXPECT_EQ(rank(none, {"AAA", "CCC", "GGG"}), (Rows{{2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}));
        EXPECT_EQ(rank(none, {}), Rows{});
    }
    {
        // CGT and GTA both occur in ACGTACGT and weigh 1 + 2 = 3. TTT does not occur, so its
        // weight of 5 appears nowhere.
        Entries e;  // one haplotype holds what it contains
        e.add("CGT", 1);
        e.add("GTA", 2);
        e.add("TTT", 5);
        EXPECT_EQ(rank(e, {"ACGTACGT"}), (Rows{{0, 3, 3, 3, 3}}));
    }
    {
        // "Goes first" means it is removed first and so ranks last. Neither copy has an entry of
        // its own, hence the 0 in the third column. Once index 0 is gone, index 1 is the sole
        // holder of all 3, which becomes what it adds.
        Entries e;  // identical haplotypes: the lower index goes first
        e.add("CG", 2);
        e.add("GT", 1);
        EXPECT_EQ(rank(e, {"ACGT", "ACGT"}), (Rows{{1, 3, 0, 3, 3}, {0, 3, 0, 0, 3}}));
    }
    {
        // The range [2, 4) of xxGTxx is just GT, so the flanking x's must not stop the match. ACGT
        // gets 2 + 4 = 6, and TTTT only the empty entry's 4, which the first row has already
        // counted.
        Entries e;  // only a whole segment counts; an empty one is in every haplotype
        e.add("GTA", 7);
        e.add("xxGTxx", 2, 2, 4);
        e.add("", 4);
        EXPECT_EQ(rank(e, {"ACGT", "TTTT"}), (Rows{{0, 6, 2, 6, 6}, {1, 4, 0, 0, 6}}));
    }
    {
        // Haplotypes 0 and 2 both hold the two AAC reads, so neither has any weight of its own and
        // index 0 is removed first. Then 2 is the only holder left and would lose 2, against 1,000
        // for haplotype 1. The order is 1, 2, 0.
        Entries e;  // a given haplotype's weight decides
        e.add("AAC", 1);
        e.add("AAC", 1);
        e.add("GGG", 1000);
        EXPECT_EQ(rank(e, {"AACT", "TGGGT", "AAC"}),
                  (Rows{{1, 1000, 1000, 1000, 1000}, {2, 2, 0, 2, 1002}, {0, 2, 0, 0, 1002}}));
    }
}

// Recomputes the covers with a plain substring search and compares them with the ranking, on
// random input where haplotypes share many entries.
TEST(EvaluateHaps, EachPrefixExplainsTheMostReadsTogether) {
    std::mt19937 rng(8);
    for (int trial = 0; trial < 30; ++trial) {
        // Two letters only, so that short pieces recur within and between the haplotypes and the
        // shared cases come up often.
        const std::string base = randomSeq(rng, 40, "AC");
        std::vector<std::string> haps;
        for (int i = 0; i < 6; ++i) haps.push_back(swtest::mutate(rng, base, 2, "AC"));
        Entries e;
        for (int i = 0; i < 25; ++i) {
            const std::string& h = haps[rng() % haps.size()];
            const size_t at = rng() % 30;
            // Every fifth entry is random and may lie in no haplotype at all; the other 20 are cut
            // from one. Weights run from 1 to 3, so counting entries instead of weights would
            // show.
            e.add(i % 5 ? h.substr(at, 6) : randomSeq(rng, 6, "AC"), 1 + (int)(rng() % 3));
        }
        std::vector<const char*> ptrs;
        for (const std::string& h : haps) ptrs.push_back(h.c_str());
        std::vector<AssemblerBase::HapCoverInfo> out;
        AssemblerBase::evaluateHaps(e.list, ptrs, out);
        ASSERT_EQ(out.size(), haps.size());
        // Together with the size check above, seen proves the rows are a permutation of the
        // haplotypes. Explained carries over from row to row, so an entry adds to covered only the
        // first time a haplotype contains it.
        std::set<int> seen, explained;
        int covered = 0;
        for (const auto& r : out) {
            EXPECT_TRUE(seen.insert(r.iH).second);
            int own = 0;
            for (size_t j = 0; j < e.texts.size(); ++j) {
                if (haps[(size_t)r.iH].find(e.texts[j]) == std::string::npos) continue;
                own += e.list.entries()[j].sequence.count;
                if (explained.insert((int)j).second) covered += e.list.entries()[j].sequence.count;
            }
            EXPECT_EQ(r.o_cover, own);
            EXPECT_EQ(r.p_cover, covered);
            // An entry that only this haplotype contains cannot have been explained by an earlier
            // row, so it is always part of what the row adds.
            EXPECT_LE(r.o_distinct, r.p_distinct);
        }
    }
}

TEST(HandleAnchor, StripsAndFlags) {
    std::vector<HaplotypeInfo> paths(4);
    paths[0].bases = "ZZZACGTZZZ";
    paths[1].bases = "ZACGT";
    paths[2].bases = "ACGTZZ";
    // Nothing but anchors: stripping the head uses up the whole string and leaves no tail to find,
    // so only is_start is set.
    paths[3].bases = "ZZZZ";
    AssemblerBase::handleAnchor(paths);
    const std::vector<std::tuple<std::string, bool, bool>> want = {
        {"ACGT", true, true}, {"ACGT", true, false}, {"ACGT", false, true}, {"", true, false}};
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(std::make_tuple(paths[i].bases, paths[i].is_start, paths[i].is_end), want[i]) << i;
}

// ---- the read-threading assembler ----

TEST(ReadThreadingAssembler, HaplotypesCarryTheirCigarAndEvents) {
    std::mt19937 rng(11);
    AssemblyRegion r(randomSeq(rng, 300));
    // The deletion drops reference bases [200, 204), leaving 296. The substitution on the next
    // line picks a letter that differs from whatever the random base is.
    std::string snp = r.refBases, del = r.refBases.substr(0, 200) + r.refBases.substr(204);
    snp[100] = snp[100] == 'A' ? 'C' : 'A';
    for (const std::string* h : {&r.refBases, &snp, &del}) r.reads.tile(*h, 80, 4, 1000);
    std::vector<int> ks{10, 25};
    HCLocalAssembler assembler(&ks);
    AssemblyResultSet results;
    assembler.runLocalAssembly(r.input(assembler, 10), r.ref, results);

    ASSERT_GE(results.haplotypes.size(), 3u);
    EXPECT_EQ(results.refHaplotype, results.haplotypes[0]);
    EXPECT_EQ(results.haplotypes[0]->cigar.toString(), "300M");
    std::map<std::string, const Haplotype*> byBases;
    for (const Haplotype* h : results.haplotypes) {
        byBases[std::string(h->bases, h->len)] = h;
        // Every CIGAR spans the reference haplotype and its own bases.
        EXPECT_EQ(h->cigar.getReferenceLength(), 300);
        // For the deletion this is 296 while the reference length stays 300; the 4D makes up the
        // difference.
        EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
        EXPECT_EQ(h->loc.start, 1000);
    }
    // Must stop the test here: operator[] on the map would insert a null pointer for a missing
    // haplotype, and the lines below dereference it.
    ASSERT_TRUE(byBases.count(snp) && byBases.count(del));
    EXPECT_EQ(byBases[snp]->cigar.toString(), "300M");
    // Offset 100 in a region that starts at 1000 gives position 1100.
    const std::string snpEvent = "1100:" + r.refBases.substr(100, 1) + ">" + snp.substr(100, 1);
    EXPECT_EQ(eventsOf(*byBases[snp], r.ref), std::vector<std::string>{snpEvent});
    // The deletion comes left-aligned.
    const std::vector<std::string> delEvents = eventsOf(*byBases[del], r.ref);
    ASSERT_EQ(delEvents.size(), 1u);
    EXPECT_EQ(byBases[del]->cigar.getReferenceLength(), 300);
    EXPECT_NE(byBases[del]->cigar.toString().find("4D"), std::string::npos);
}

// The substitution is seen in three reads out of four at both lengths, so lack of support cannot
// be why it is missing at 29 bases.
TEST(ReadThreadingAssembler, AlternativesNeedThirtyReferenceBases) {
    std::mt19937 rng(12);
    const std::string long30 = randomSeq(rng, 30);
    for (size_t length : {29u, 30u}) {
        AssemblyRegion r(long30.substr(0, length));
        std::string snp = r.refBases;
        snp[15] = snp[15] == 'G' ? 'T' : 'G';
        r.reads.add(r.refBases, 1000);
        for (int i = 0; i < 3; ++i) r.reads.add(snp, 1000);
        std::vector<int> ks{10};
        HCLocalAssembler assembler(&ks);
        AssemblyResultSet results;
        assembler.runLocalAssembly(r.input(assembler, 10), r.ref, results);
        std::vector<std::string> want{r.refBases};
        if (length == 30) want.push_back(snp);
        EXPECT_EQ(basesOf(results), want) << length;
    }
}

// The k-mer sizes that gave results, FAILED ones as -1.
std::vector<int> sizesUsed(HCLocalAssembler& assembler, AssemblyRegion& r, int minK) {
    std::vector<std::unique_ptr<AssemblyResult>> out;
    assembler.assembleAllKmerSizes(r.input(assembler, minK), r.ref, out);
    std::vector<int> ks;
    // A failed attempt still takes its place in the list but has no graph, so the null check must
    // come before kmerSize().
    for (const auto& a : out) ks.push_back(a->graph ? a->graph->kmerSize() : -1);
    return ks;
}

TEST(ReadThreadingAssembler, LargerKmerSizesWhenTheListGivesNothing) {
    std::mt19937 rng(13);
    const std::string head = randomSeq(rng, 100), tail = randomSeq(rng, 100);
    struct Case {
        // A k-mer that fits inside the repeat occurs twice in the reference. A repeat of 35 thus
        // spoils 10, 20 and 30, while every 40-mer reaches past it. A repeat of 75 spoils even 70,
        // which gets through only as the last attempt.
        int repeat;  // length of a sequence the reference holds twice
        std::vector<int> want;
    } cases[] = {
        {0, {10}},
        // Sizes up to the repeat length give no graph; the first larger one does.
        {35, {40}},
        // Only the last attempt (max + 60) allows repeated reference k-mers.
        {75, {70}},
    };
    for (const Case& c : cases) {
        const std::string repeat = randomSeq(rng, c.repeat);
        AssemblyRegion r(head + repeat + randomSeq(rng, 20) + repeat + tail);
        // At 120 bases the reads are longer than the longest repeat, 75, so some can span a whole
        // copy.
        r.reads.tile(r.refBases, 120, 5, 1000);
        std::vector<int> ks{10};
        HCLocalAssembler assembler(&ks);
        EXPECT_EQ(sizesUsed(assembler, r, 10), c.want) << c.repeat;
    }
    // A reference shorter than every size: FAILED results, no larger sizes.
    AssemblyRegion shortRef(randomSeq(rng, 40));
    shortRef.reads.add(shortRef.refBases, 1000);
    std::vector<int> big{50, 60};
    HCLocalAssembler assembler(&big);
    // One failed entry for each listed size: 40 bases hold no 50-mer and no 60-mer.
    EXPECT_EQ(sizesUsed(assembler, shortRef, 50), (std::vector<int>{-1, -1}));
}

TEST(ReadThreadingAssembler, CyclesRejectASizeBeforeOrAfterPruning) {
    // A chimeric read jumps from late in the reference back to an early
    // stretch, closing a cycle at every k below its 40-base pieces.
    std::mt19937 rng(14);
    AssemblyRegion r(randomSeq(rng, 250));
    r.reads.tile(r.refBases, 100, 5, 1000);
    r.reads.add(r.refBases.substr(160, 40) + r.refBases.substr(40, 40), 1160);
    std::vector<int> ks{10};
    HCLocalAssembler before(&ks);
    // At 40 a piece still holds one whole reference k-mer, so the loop closes. In the 80-base read
    // each 50-base window starts at 30 or earlier and ends at 50 or later, so it crosses the joint
    // at 40 and matches no reference stretch.
    EXPECT_EQ(sizesUsed(before, r, 10), (std::vector<int>{50}));
    // Seen once, the chimera is pruned away first.
    HCLocalAssembler after(&ks);
    after.checkCyclesAfterPruning = true;
    EXPECT_EQ(sizesUsed(after, r, 10), (std::vector<int>{10}));
}

TEST(ReadThreadingAssembler, ComplexityTest) {
    // Reads of short tandem repeats: most of their k-mers repeat inside them.
    std::mt19937 rng(15);
    AssemblyRegion r(randomSeq(rng, 200));
    r.reads.tile(r.refBases, 100, 10, 1000);
    for (int i = 0; i < 60; ++i) {
        const std::string unit = randomSeq(rng, 12);
        std::string read;
        while (read.size() < 96) read += unit;
        // Eight copies of a 12-base unit make 96 bases. At k = 10 that is 87 windows but at most
        // 12 different k-mers. Even at 70 there are 27 windows for those 12, so the larger size
        // does not cure the repeats.
        r.reads.add(read, 1000 + (Locus)(i % 100));
    }
    std::vector<int> ks{10};
    HCLocalAssembler strict(&ks);
    // Every size up to max + 50 fails the test; max + 60 skips it.
    EXPECT_EQ(sizesUsed(strict, r, 10), (std::vector<int>{70}));
    HCLocalAssembler lenient(&ks);
    lenient.lowComplexityAllowed = true;
    EXPECT_EQ(sizesUsed(lenient, r, 10), (std::vector<int>{10}));
}

// Without any variation the graph collapses to one vertex holding all 60 bases, and a path needs
// an edge to run along. The added vertex has no bases, so the haplotype spelled by the path is
// unchanged.
TEST(ReadThreadingAssembler, ALoneVertexGainsAnEmptySuccessor) {
    std::mt19937 rng(16);
    AssemblyRegion r(randomSeq(rng, 60));
    r.reads.add(r.refBases, 1000);
    r.reads.add(r.refBases, 1000);
    std::vector<int> ks{15};
    HCLocalAssembler assembler(&ks);
    auto result = assembler.assembleKmerSize(r.input(assembler, 15), r.ref, 15, false, false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, AssemblyResult::ASSEMBLED);
    const GRAPH::SeqStringGraph& g = *result->graph;
    ASSERT_EQ(g.vertexCount(), 2u);
    ASSERT_EQ(g.edgeCount(), 1u);
    const auto e = *g.edgeList().begin();
    EXPECT_EQ(g.data(g.source(e)).sequence, r.refBases);
    EXPECT_EQ(g.data(g.target(e)).sequence, "");
    // The edge is marked as reference so that the reference path runs to the end of the graph; its
    // multiplicity is 0 because no read supports it.
    EXPECT_TRUE(g.data(e).isRef);
    EXPECT_EQ(g.data(e).multiplicity, 0);

    AssemblyResultSet results;
    // Reuses the list that r.input built above, so the full run starts from the same segments as
    // the single-size call.
    assembler.runLocalAssembly(*r.list, r.ref, results);
    EXPECT_EQ(basesOf(results), std::vector<std::string>{r.refBases});
}

TEST(ReadThreadingAssembler, EmptyReferenceGivesOnlyTheReference) {
    AssemblyRegion r("");
    std::vector<int> ks{10, 25};
    HCLocalAssembler assembler(&ks);
    AssemblyResultSet results;
    // The warning goes to stderr, and it is the only visible sign that the alignment had nothing
    // to work on: the run still ends with the reference as its one haplotype.
    testing::internal::CaptureStderr();
    assembler.runLocalAssembly(r.input(assembler, 10), r.ref, results);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(results.haplotypes.size(), 1u);
    EXPECT_NE(err.find("HCAssembler WARN :Warning in Smith-Waterman: zero ref length"), std::string::npos) << err;
}

TEST(ReadThreadingAssembler, AnchoredRegionGivesTheSameHaplotypes) {
    std::mt19937 rng(17);
    AssemblyRegion plain(randomSeq(rng, 200));
    std::string snp = plain.refBases;
    snp[90] = snp[90] == 'T' ? 'G' : 'T';
    for (const std::string* h : {&plain.refBases, &snp}) plain.reads.tile(*h, 60, 3, 1000);
    std::vector<int> ks{12};
    HCLocalAssembler a(&ks), b(&ks);
    b.anchorLength = 5;
    AssemblyResultSet ra, rb;
    a.runLocalAssembly(plain.input(a, 12), plain.ref, ra);
    // Built with b itself, since the five Z's on each side come from b's anchorLength and the
    // anchored bases live in b's buffer. The Z's must be gone again from the haplotypes compared
    // below.
    auto anchored = b.getReadSequenceList(plain.reads.clips, plain.ref, {}, nullptr, 12);
    b.runLocalAssembly(*anchored, plain.ref, rb);
    EXPECT_EQ(basesOf(ra), basesOf(rb));
    EXPECT_EQ(basesOf(rb), (std::vector<std::string>{plain.refBases, snp}));
}

TEST(ReadThreadingAssembler, ReferencePathCheck) {
    std::vector<int> ks{3};
    HCLocalAssembler assembler(&ks);
    GRAPH::IdFactory ids;
    GRAPH::SeqStringGraph g(3, ids);
    auto a = g.addVertex("ZZACG"), b = g.addVertex("TTA"), c = g.addVertex("CZZ"), alt = g.addVertex("GGG");
    // The side branch is added first and has the higher multiplicity, 5 against 1. Only a check
    // that follows the reference flag, not the weight or the insertion order, takes the right
    // path.
    g.addOrUpdateEdge(a, alt, GRAPH::SimpleEdge(5, false));
    g.addOrUpdateEdge(a, b, GRAPH::SimpleEdge(1, true));
    g.addOrUpdateEdge(b, c, GRAPH::SimpleEdge(1, true));
    const std::string good = "ACGTTAC", bad = "ACGTTAG";
    Haplotype ref;
    makeReference(ref, good);
    testing::internal::CaptureStderr();
    // The reference path spells ZZACG + TTA + CZZ = ZZACGTTACZZ. It equals ACGTTAC only after two
    // characters are cut from each end, which happens once anchorLength is 2.
    EXPECT_FALSE(assembler.sanityCheckReferenceGraph(g, ref));  // anchors count without anchorLength
    assembler.anchorLength = 2;
    EXPECT_TRUE(assembler.sanityCheckReferenceGraph(g, ref));
    makeReference(ref, bad);
    EXPECT_FALSE(assembler.sanityCheckReferenceGraph(g, ref));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("HCAssembler WARN :Mismatch between the reference haplotype and the reference path. for "
                       "graph SeqBaseGraph_kmerSize=3_ graph = ACGTTAC haplotype = ACGTTAG"),
              std::string::npos)
        << err;
}

TEST(ReadThreadingAssembler, DebugDumpsStayInTheirDirectory) {
    std::mt19937 rng(18);
    // A contig name that would climb out of the dump directory if used as a path, with a blank as
    // well. The region keeps only a pointer to these characters, so the string must outlive it.
    const std::string contig = "../up/x y";
    AssemblyRegion r(randomSeq(rng, 120));
    r.ref.loc.contigName = contig.c_str();
    r.reads.tile(r.refBases, 60, 5, 1000);
    ScratchDir dir;
    std::vector<int> ks{20};
    HCLocalAssembler assembler(&ks);
    assembler.debugGraphOutput = true;
    assembler.graphDumpDir = dir.file("graphs");
    AssemblyResultSet results;
    testing::internal::CaptureStderr();
    assembler.runLocalAssembly(r.input(assembler, 20), r.ref, results);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Using kmer size of 20 in read threading assembler"), std::string::npos) << err;

    // Lists the parent, because a "../up" taken literally from inside graphs would leave an extra
    // entry here.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"graphs"});
    const std::vector<std::string> files = listDir(dir.file("graphs"));
    // In the file name each slash and blank becomes an underscore, and so does the leading dot,
    // while the second dot stays: "../up/x y" turns into "_._up_x_y". The 120 bases from 0-based
    // 1000 are written as 1001-1120.
    const std::string prefix = "_._up_x_y:1001-1120-sequenceGraph.20.";
    for (const char* stage : {"0.0.raw_readthreading_graph.dot", "0.0.pruneLowWeightChains.dot",
                              "0.0.recoverDanglingTails.dot", "0.0.recoverDanglingHeads.dot",
                              "0.1.cleaned_readthreading_graph.dot", "0.1.initial_seqgraph.dot",
                              "0.2.initial_seqgraph.dot"})
        EXPECT_TRUE(std::count(files.begin(), files.end(), prefix + stage)) << stage;
    for (const char* stage : {"1.dot", "2.zipped.dot", "3.removeSingletonOrphanVertices.dot", "3.pruned.dot",
                              "4.merged.dot", "5.final.dot"})
        EXPECT_TRUE(std::count(files.begin(), files.end(), std::string("sequenceGraph.20.") + stage)) << stage;
    // The 7 names with the region prefix and the 6 without it make 13, so an unexpected extra dump
    // fails the test too.
    EXPECT_EQ(files.size(), 13u);
    // Running Graphviz on the last dump shows that it is valid DOT and not merely present.
    CommandResult dot = runCommand({"/usr/bin/dot", "-Tsvg", dir.file("graphs") + "/sequenceGraph.20.5.final.dot"});
    EXPECT_EQ(dot.status, 0) << dot.err;
}

}  // namespace
