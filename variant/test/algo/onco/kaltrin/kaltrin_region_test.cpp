// The Kaltrin caller's region work: given-allele records of a piece, their
// haplotypes and the assemblers a piece gets (recording fakes), the
// realignment of clips to their best haplotype, and whole runs on fixture
// KT writing the haplotype BAM and the area information.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/thread_coop.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/reads/read_test_util.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

using Base = TNhaplotyperNovoBase;

// "pos:REF>ALT:I|S" per entry.
std::string entries(const Base::GivenAlleles& g)
{
    // Each entry ends in a space, so a list of one reads "50:A>AC:I " and an empty one is the
    // empty string. Positions come in the container's order and entries within a position in the
    // order they were added.
    std::string s;
    for (const auto& [pos, list] : g.sites)
        for (const VarEntry& e : list)
            s += std::to_string(pos) + ":" + std::string((const char*)e.ref, (size_t)e.refLen) + ">" +
                 std::string((const char*)e.alt, (size_t)e.altLen) + ":" + (e.word ? "I" : "S") + " ";
    return s;
}

// Trimming is shared by a record's alleles, so one ALT can hold back the trim of another: in ACG
// to A,TCG the ALT A does not end in G, which keeps the SNV as ACG>TCG at 50 instead of A>T.
TEST(KaltrinGivenAlleles, RecordsBecomeTrimmedEntries)
{
    struct Case {
        const char* name;
        const char* ref;
        const char* alts;
        std::string expected;
    };
    // The window end, 59, is exclusive. From position 50 a nine-base REF ends exactly at 59 and is
    // kept; ten bases end at 60 and the whole record is dropped.
    const Case cases[] = {
        {"the shared trailing base goes, the leading trim keeps REF's base", "AT", "ACT", "50:A>AC:I "},
        {"a shared leading base moves the position", "AC", "AG", "51:C>G:S "},
        {"a symbolic ALT alone leaves a REF-only entry", "ACG", "<DEL>", "50:A>:S "},
        {"no ALT at all", "ACG", ".", "50:A>:S "},
        {"lower case is read as upper case", "ac", "ag,aT", "51:C>G:S 51:C>T:S "},
        {"other letters drop an ALT", "A", "R,G,*", "50:A>G:S "},
        {"a deletion and an SNV share the trims", "ACG", "A,TCG", "50:ACG>A:I 50:ACG>TCG:S "},
        {"an ALT equal to REF alone is no variant", "AC", "AC", ""},
        {"ending past the window", "ACGTACGTAC", "A", ""},
        {"ending at the window end", "ACGTACGTA", "A", "50:ACGTACGTA>A:I "},
    };
    // The container starts empty for each row, because readGivenRecord adds to what it is given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Base::GivenAlleles g;
        Base::readGivenRecord(50, c.ref, c.alts, 59, g);
        EXPECT_EQ(entries(g), c.expected);
    }
    // The REF-only entry needs its base inside the window.
    Base::GivenAlleles g;
    // Position 59 plus one base ends at 60, one past the window, so not even the entry without an
    // ALT is made.
    Base::readGivenRecord(59, "A", "<DEL>", 59, g);
    EXPECT_TRUE(g.empty());
}

// ---- given haplotypes and the assemblers

TEST(KaltrinAssembly, GivenHaplotypesAndTheirCigars)
{
    // With a reference of one repeated letter the bases alone cannot show where an insertion was
    // placed, so the CIGAR is what pins the position down.
    const std::string ref(50, 'A');
    Haplotype refHap;
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = GenomeLoc{1000, 1050, "c"};
    refHap.isRef = true;
    refHap.cigar.append(50, CigarOperator::M);
    Base::GivenAlleles g;
    // Three bases give way to one: 10 A, the C and 37 A make 48 bases. The replacing base counts
    // as aligned, hence 11M2D37M, which still spans all 50 reference bases.
    g.add(1010, "AAA", "C");      // a deletion at the window start + 10
    g.add(1020, "A", "ACC");      // an insertion
    // The base lies at index 1030 - 1000 = 30 of the haplotype, and equal lengths leave the CIGAR
    // at a plain 50M.
    g.add(1030, "A", "G");        // a substitution
    g.add(1040, "A", "");         // REF only: nothing
    // 1048 + 3 = 1051 lies beyond the haplotype's end at 1050, so this entry gives no haplotype.
    g.add(1048, "AAA", "A");      // ends past the reference haplotype
    // A Haplotype holds its bases as a bare pointer. A deque does not move its elements when it
    // grows at the end, and being declared before haps it is also destroyed after them.
    std::deque<std::string> bases;
    std::vector<std::unique_ptr<Haplotype>> haps;
    Base::Engine::givenHaplotypes({"c", 1000, 1050}, refHap, g, bases, haps);
    ASSERT_EQ(haps.size(), 3u);
    EXPECT_EQ(haps[0]->cigar.toString(), "11M2D37M");
    EXPECT_EQ(std::string(haps[0]->bases, haps[0]->len), std::string(10, 'A') + "C" + std::string(37, 'A'));
    EXPECT_EQ(haps[1]->cigar.toString(), "21M2I29M");
    EXPECT_EQ(haps[2]->cigar.toString(), "50M");
    EXPECT_EQ(haps[2]->bases[30], 'G');
    for (const auto& h : haps)
        EXPECT_EQ(h->loc.start, 1000);
}

// What the assemblers were handed, in call order.
struct Seen {
    // One name is appended for each assembler run, so the vector shows both which ones ran and in
    // what order.
    std::vector<std::string> ran;
    bool adaptivePruning = false;
    // The values of -1 differ from everything the cases expect, so a setting that was never
    // recorded fails its check.
    int minBaseQuality = -1, pruneFactor = -1, minDanglingBranchLength = -1;
    size_t givenHaplotypes = 0;
};

// Stands in for the read-threading assembler and copies the base class's settings when it is run,
// not when it is built, so it sees whatever the caller set in between.
class RecordingThreading : public HCLocalAssembler {
public:
    RecordingThreading(const std::vector<int32_t>* k, Seen& seen) : HCLocalAssembler(k), seen_(seen) {}
    void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                          AssemblyResultSet& results) override
    {
        seen_.ran.push_back("read-threading");
        seen_.adaptivePruning = adaptivePruning;
        seen_.minBaseQuality = minBaseQuality;
        seen_.pruneFactor = pruneFactor;
        seen_.minDanglingBranchLength = minDanglingBranchLength;
        // The list must hold at least the reference's entry; the subtraction is unsigned and would
        // wrap on an empty one.
        seen_.givenHaplotypes = reads.entries().size() - 1;   // no clips: the reference and the given ones
        // Handing back the reference alone leaves the result with a single haplotype, which is the
        // condition for the fallback in the mode 4 case.
        results.add(&ref);
    }

private:
    // Refers to the record inside RecordingTools, which therefore has to outlive the assemblers it
    // hands out.
    Seen& seen_;
};

// Records only that it ran; none of its settings are checked.
class RecordingMultiKmer : public MultiKmerAssembler {
public:
    RecordingMultiKmer(int minK, Seen& seen) : MultiKmerAssembler(minK), seen_(seen) {}
    void runLocalAssembly(const GRAPH::ReadSequenceList&, const Haplotype& ref, AssemblyResultSet& results) override
    {
        seen_.ran.push_back("multi-k");
        results.add(&ref);
    }

private:
    Seen& seen_;
};

// Supplies the recording fakes in place of the real assemblers. The interface's methods are const,
// so the record they write to has to be mutable.
struct RecordingTools : AssemblyTools {
    mutable Seen seen;
    std::unique_ptr<MultiKmerAssembler> multiKmer(int32_t minK) const override
    {
        return std::make_unique<RecordingMultiKmer>(minK, seen);
    }
    std::unique_ptr<HCLocalAssembler> readThreading(const std::vector<int32_t>* kmerSizes) const override
    {
        return std::make_unique<RecordingThreading>(kmerSizes, seen);
    }
    // Unlike the other two this does the assembly itself instead of returning an assembler, so the
    // run is recorded right here.
    void featureGraph(const FeatureGraphSettings*, uint32_t, const Haplotype& ref, const std::vector<ReadClip>&,
                      AssemblyResultSet& results) const override
    {
        seen.ran.push_back("feature-graph");
        results.add(&ref);
    }
};

// Each row goes through the caller's own assemblySettings and assembleReads, with only the
// assemblers replaced, so the choice of assembler and the settings passed on are the real ones.
TEST(KaltrinAssembly, AssemblersByModeDepthAndGivenAlleles)
{
    const std::string ref(80, 'C');
    Haplotype refHap;
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = GenomeLoc{0, 80, "c"};
    refHap.isRef = true;
    refHap.cigar.append(80, CigarOperator::M);
    struct Case {
        int32_t mode, depth, pruneFactor;
        bool given;
        std::vector<std::string> ran;
    };
    // A resample_depth of 100 keeps the rows of depth 5 below the limit. The two mode 1 rows sit
    // on either side of it: 99 still takes read threading, 100 goes to the feature graph.
    const std::vector<Case> cases = {
        {2, 5, 2, true, {"read-threading"}},                     // given alleles force read threading
        {2, 5, 2, false, {"feature-graph"}},
        {4, 5, 2, false, {"read-threading", "feature-graph"}},  // one haplotype: the fallback
        {12, 5, 2, false, {"multi-k"}},                          // no fallback with bit 8
        {1, 99, 0, false, {"read-threading"}},
        {1, 100, 2, false, {"feature-graph"}},                   // depth at resample_depth
        {3, 5, 2, false, {"read-threading", "feature-graph"}},
        {5, 5, 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Base::Param param;
        param.kmer_sizes = {25, 10};
        param.assemble_mode = c.mode;
        param.resample_depth = 100;
        param.prune_factor = c.pruneFactor;
        param.min_base_qual_asm = 12;
        RecordingTools tools;
        TNhaplotyper::RegionAssembly how = Base::Engine::assemblySettings(param, 0, c.given);
        // Set after assemblySettings has filled in the rest, and kept as a pointer, so tools must
        // live until assembleReads returns.
        how.tools = &tools;
        std::vector<std::unique_ptr<Haplotype>> owned;
        std::deque<std::string> bases;
        Base::GivenAlleles g;
        if (c.given)
            g.add(40, "C", "T");
        Base::Engine::givenHaplotypes({"c", 0, 80}, refHap, g, bases, owned);
        // Plain pointers into owned, in the same order; owned keeps the haplotypes alive through
        // the assembly.
        std::vector<const Haplotype*> given;
        for (const auto& h : owned)
            given.push_back(h.get());
        AssemblyResultSet result;
        TNhaplotyper::assembleReads(how, {"c", 0, 80}, refHap, {}, given, result, c.depth);
        EXPECT_EQ(tools.seen.ran, c.ran);
        // The settings are recorded by the read-threading fake alone, so they are compared only
        // where it ran first; the test for empty guards the mode 5 row, which runs nothing.
        if (!c.ran.empty() && c.ran[0] == "read-threading") {
            // A prune factor of 0 selects adaptive pruning. The row with depth 99 is the one that
            // covers it.
            EXPECT_EQ(tools.seen.adaptivePruning, c.pruneFactor == 0);
            EXPECT_EQ(tools.seen.minBaseQuality, 12);
            EXPECT_EQ(tools.seen.pruneFactor, c.pruneFactor);
            EXPECT_EQ(tools.seen.minDanglingBranchLength, 0);
            // No clips are passed in, so the entries are the reference plus at most the one C>T
            // haplotype at position 40.
            EXPECT_EQ(tools.seen.givenHaplotypes, c.given ? 1u : 0u);
        }
    }
}

// A 60-base reference window [100, 160) of random bases.
class KaltrinRealign : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives the same reference for every test and every run.
        std::mt19937 random(11);
        for (int i = 0; i < 60; ++i)
            ref_ += "ACGT"[random() % 4];
        // After a G, the inserted GG could equally be placed one base further left with the same
        // resulting bases, and the expected CIGAR would no longer be the only one.
        ref_[9] = 'A';   // no G before the insertion below
    }
    // Text and haplotype are each held through their own pointer, so the returned reference and
    // the base pointer stay good when the vectors grow.
    const Haplotype& haplotype(const std::string& bases, const char* cigar)
    {
        texts_.push_back(std::make_unique<std::string>(bases));
        auto h = std::make_unique<Haplotype>();
        h->bases = texts_.back()->data();
        h->len = bases.size();
        h->cigar = Cigar::parse(cigar);
        // The end comes from the CIGAR's reference length, not from the number of bases: 10M3D47M
        // has 57 bases but still ends at 160.
        h->loc = GenomeLoc{100, 100 + h->cigar.getReferenceLength(), "c"};
        haps_.push_back(std::move(h));
        return *haps_.back();
    }
    // Every clip starts out as a full match at 100, wherever its bases come from, so the positions
    // expected later must come from the realignment. The returned reference is good only until the
    // next call, since clips_ holds its elements by value and may move them.
    ReadClip& clip(const std::string& bases)
    {
        ReadSpec s;
        s.cigar = std::to_string(bases.size()) + "M";
        s.pos = 100;
        s.bases = bases;
        reads_.push_back(buildRead(s));
        clips_.push_back(ReadClip{});
        ReadClip& c = clips_.back();
        c.read = reads_.back().get();
        c.readStart = 0;
        c.readEnd = (int32_t)bases.size();
        c.refStart = 100;
        c.refEnd = 100 + (Locus)bases.size();
        return c;
    }
    // The order of creation is also the column order of the likelihood matrix, so haplotypes must
    // be added in the order the matrix assumes.
    std::vector<const Haplotype*> list() const
    {
        std::vector<const Haplotype*> out;
        for (const auto& h : haps_)
            out.push_back(h.get());
        return out;
    }

    std::string ref_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<Haplotype>> haps_;
    std::vector<std::unique_ptr<BAMRead>> reads_;
    std::vector<ReadClip> clips_;
};

TEST_F(KaltrinRealign, ClipsTakeTheirBestHaplotypeWithTidiedEnds)
{
    const Haplotype& refHap = haplotype(ref_, "60M");
    haplotype(ref_.substr(0, 10) + "GG" + ref_.substr(10), "10M2I50M");
    haplotype(ref_.substr(0, 10) + ref_.substr(13), "10M3D47M");
    (void)refHap;
    // 0: the insertion at the clip's start becomes a soft clip.
    clip("GG" + ref_.substr(10, 30));
    // 1: a deletion in front of the clip moves its start past it.
    clip(ref_.substr(13, 30));
    // 2: two haplotypes 0.00005 apart: the earlier one.
    clip(ref_.substr(20, 30));
    // 3: not scored: left alone.
    clip(ref_.substr(20, 30));
    // One row per clip and one column per haplotype: reference, insertion, deletion. In the third
    // row -1.00005 + 0.0001 is -0.99995, so the second column is numerically highest, by 0.00005
    // over the first. In the last row the leading NaN marks the clip as unscored, although the
    // zeros after it would beat every other value.
    const std::vector<double> likelihoods = {
        -9, -1, -9,   //
        -9, -9, -1,   //
        -1, -1.00005 + 0.0001, -1.00005,
        NAN, 0, 0,
    };
    std::vector<std::unique_ptr<RealignedRead>> out;
    const int64_t misfits = Base::Engine::realign(list(), likelihoods, clips_, out, ref_.data(), 100, 160);
    EXPECT_EQ(misfits, 0);
    // One slot per clip, with a null pointer for a clip that was left alone.
    ASSERT_EQ(out.size(), 4u);
    ASSERT_TRUE(out[0] && out[1] && out[2]);
    EXPECT_EQ(out[0]->cigarString(), "2S30M");
    // The inserted bases take up no reference, so the start is that of the first aligned base, 100
    // + 10.
    EXPECT_EQ((int64_t)out[0]->pos, 110);
    EXPECT_EQ(out[1]->cigarString(), "30M");
    // The clip begins right behind the deletion of reference bases 10 to 12, so it starts at 100 +
    // 13.
    EXPECT_EQ((int64_t)out[1]->pos, 113);
    EXPECT_EQ(out[2]->cigarString(), "30M");
    EXPECT_EQ((int64_t)out[2]->pos, 120);
    EXPECT_FALSE(out[3]);
    // The clip now points at the realigned read, which out owns, so out has to outlive any further
    // use of the clips.
    EXPECT_EQ(clips_[0].read, out[0].get());
}

// The ends of a realigned read's CIGAR: Kaltrin drops deletions at both
// ends (the start moves past leading ones) and soft-clips insertions left
// at an end; the other haplotype callers keep a trailing deletion.
TEST(KaltrinRealignedEnds, DeletionsAtEitherEndAreDropped)
{
    struct Case {
        const char* cigar;
        bool kaltrin;
        const char* want;
        Locus start, end;
    };
    // In 3D2I28M2D the leading deletion moves the start from 100 to 103, the exposed insertion
    // becomes 2S, and 28 aligned bases end at 131 once the trailing deletion is gone. Neighbouring
    // deletions add up: 2D1D also moves the start by 3. A leading deletion is dropped with the
    // flag off as well; only the trailing one then stays and counts towards the end, 103 + 30 + 3
    // = 136.
    const std::vector<Case> cases = {
        {"30M3D", true, "30M", 100, 130},
        {"3D30M3D", true, "30M", 103, 133},
        {"2D1D30M1D2D", true, "30M", 103, 133},
        {"3D2I28M2D", true, "2S28M", 103, 131},
        {"28M2I3D", true, "28M2S", 100, 128},
        {"10M3D20M", true, "10M3D20M", 100, 133},
        {"30M3D", false, "30M3D", 100, 133},
        {"3D30M3D", false, "30M3D", 103, 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cigar) + (c.kaltrin ? " (Kaltrin)" : " (others)"));
        ReadSpec spec;
        spec.cigar = "30M";
        spec.pos = 100;
        std::unique_ptr<BAMRead> read = buildRead(spec);
        ReadClip clip{};
        clip.read = read.get();
        clip.readEnd = 30;
        clip.refStart = 100;
        clip.refEnd = 130;
        // Held in a variable because the span passed below only views its elements.
        const Cigar cigar = Cigar::parse(c.cigar);
        RealignedRead rr(clip, 100, std::span<const uint32_t>(cigar.data(), cigar.size()), 0, true, c.kaltrin);
        EXPECT_EQ(rr.cigarString(), c.want);
        EXPECT_EQ(rr.pos, c.start);
        EXPECT_EQ(rr.end, c.end);
        // The constructor writes the trimmed range back to the clip, so clip and realigned read
        // must agree on start and end.
        EXPECT_EQ(clip.refStart, c.start);
        EXPECT_EQ(clip.refEnd, c.end);
    }
}

// Comparing bits makes two NaNs of the same pattern equal, which == never does, and tells apart
// zeros and NaNs that differ only in sign.
uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Kaltrin's read likelihoods of a region: the same bits whether the PairHMM
// runs in one call or in chunks on pools of 1, 2 or 8 threads, and the
// same prefilter marks.
TEST(KaltrinPairHmm, PoolsOfAnySizeGiveTheSameMatrix)
{
    std::mt19937 random(23);
    // Draws from the same generator as the read loop below, so adding or moving a draw changes all
    // the data that follow.
    auto bases = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "ACGT"[random() % 4];
        return s;
    };
    const std::string ref = bases(240);
    // The reference, a substitution at 80, a deletion of four bases at 100 and an insertion of
    // four at 120.
    const std::vector<std::string> haps = {
        ref,
        ref.substr(0, 80) + (ref[80] == 'A' ? "C" : "A") + ref.substr(81),
        ref.substr(0, 100) + ref.substr(104),
        ref.substr(0, 120) + "TTAG" + ref.substr(120),
    };
    std::vector<Allele> alleles;
    // Only the first allele gets the reference flag: the list is still empty when the argument for
    // it is evaluated.
    for (const std::string& h : haps)
        alleles.push_back({(const uint8_t*)h.data(), (int32_t)h.size(), alleles.empty() ? (uint32_t)PHMM_HAP_REF : 0u});

    ReadGroup groups[2];
    groups[0].sampleIndex = 0;
    groups[1].sampleIndex = 1;   // the normal
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    for (int i = 0; i < 320; ++i) {
        const std::string& src = haps[random() % haps.size()];
        // Every 13th clip too short and every 11th tumor read below the
        // mapping quality: both left out before the PairHMM.
        const size_t len = i % 13 == 5 ? 8 : 30 + random() % 100;
        // The longest clip has 129 bases and the shortest haplotype 236, so the difference stays
        // positive.
        const size_t at = random() % (src.size() - len);
        ReadSpec spec;
        spec.bases = src.substr(at, len);
        if (random() % 3 == 0)
            spec.bases[random() % len] = "ACGT"[random() % 4];
        spec.cigar = std::to_string(len) + "M";
        spec.pos = (int32_t)at;
        spec.name = "r" + std::to_string(i);
        spec.mapq = i % 11 == 4 ? 5 : 60;
        for (size_t k = 0; k < len; ++k)
            spec.quals.push_back((uint8_t)(10 + random() % 31));
        reads.push_back(buildRead(spec));
        // Even reads belong to the tumor and odd ones to the normal, which the expected filtering
        // below relies on.
        reads.back()->readGroup = &groups[i % 2];
        ReadClip c{};
        c.read = reads.back().get();
        c.readEnd = (int32_t)len;
        c.refStart = (Locus)at;
        c.refEnd = (Locus)(at + len);
        clips.push_back(c);
    }

    Base::Param param;
    param.min_clip_len = 10;
    param.min_map_qual = 20;
    PairHMM hmm(3, NormalSample{1});
    const Interval region{"c", 0, 240};
    // Pool and chunk size are all that varies between calls; everything else is captured, so any
    // difference in the matrix must come from those two.
    auto score = [&](thread_coop* pool, int32_t chunk, std::vector<int32_t>& status, std::vector<double>& matrix) {
        param.phmm_chunk_size = chunk;
        Base::Engine::scoreClips(param, 0, 1, hmm, pool, region, alleles, clips, 0, status, matrix);
    };
    std::vector<int32_t> status;
    std::vector<double> one;
    // This run without a pool is the baseline for all the others.
    score(nullptr, 1000, status, one);
    const size_t H = haps.size();
    // Left out: a NaN with the sign bit. The model may still give a kept
    // clip that no haplotype explains a NaN without it.
    size_t unscored = 0, scored = 0;
    for (size_t r = 0; r < clips.size(); ++r) {
        // The mapping quality limit applies to tumor reads only: clip 4 is even and left out, clip
        // 15 has the same low quality but is a normal read and stays. Length counts for both
        // samples, as for clips 5 and 18.
        const bool out = (r % 13 == 5) || (r % 11 == 4 && r % 2 == 0);
        EXPECT_EQ(std::isnan(one[r * H]) && std::signbit(one[r * H]), out) << r;
        // The lowest status bit is set for a clip that passed the filter and clear for one left
        // out.
        EXPECT_EQ(status[r] & 1, out ? 0 : 1) << r;
        unscored += out;
        scored += !std::isnan(one[r * H]);
    }
    // Of the 320 clips 25 are too short and 15 are tumor reads of low quality, with clip 70 in
    // both groups, so 39 are left out. The lower bounds make sure both kinds are really present.
    ASSERT_GT(unscored, 20u);
    ASSERT_GT(scored, 200u);

    // Chunks of the default 1000 cells, of one clip and of seven clips.
    for (int threads : {1, 2, 8}) {
        thread_coop pool;
        for (int t = 0; t < threads; ++t)
            pool.addThread([] {});
        for (int32_t chunk : {1000, 1, 7 * (int32_t)H}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
            std::vector<int32_t> s;
            std::vector<double> m;
            score(&pool, chunk, s, m);
            EXPECT_EQ(s, status);
            ASSERT_EQ(m.size(), one.size());
            // Stops at the first differing cell instead of reporting up to 1280 of them.
            for (size_t k = 0; k < m.size(); ++k)
                ASSERT_EQ(bitsOf(m[k]), bitsOf(one[k])) << "cell " << k;
        }
        pool.shutdown();
    }
}

// ---- whole runs

std::vector<std::string> fields(const std::string& line)
{
    // An empty line gives no fields, and an empty field after a final tab is not returned, so the
    // counts checked by the callers cover only what getline delivers.
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');)
        out.push_back(c);
    return out;
}

class KaltrinRegions : public testing::Test {
protected:
    // The reads are simulated once for the whole suite, as the tests only read them.
    static void SetUpTestSuite()
    {
        fx_ = new KtFixture(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
    }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }
    // One run writing hap.bam and area.tsv under prefix.
    void run(const std::string& prefix, const std::vector<std::string>& driverArgs,
             const std::vector<std::string>& stageArgs = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"-r", fx_->ref, "-i", fx_->tumorBam, "-i", fx_->normalBam, "--algo", "Kaltrin",
                                 "--tumor_sample", "T", "--normal_sample", "N", "--bam_output",
                                 dir_.file(prefix + ".bam"), "--area_info", dir_.file(prefix + ".tsv"),
                                 dir_.file(prefix + ".vcf.gz")});
        // The output VCF is positional and must stay last, so the stage's options go in just
        // before it. They still follow --algo, while the driver's options come ahead of it.
        argv.insert(argv.end() - 1, stageArgs.begin(), stageArgs.end());
        const CommandResult r = runCommand(argv);
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string sam(const std::string& prefix)
    {
        // Without -h samtools prints the records alone, so comparisons between runs do not depend
        // on the header.
        return mustRun({"/usr/bin/samtools", "view", dir_.file(prefix + ".bam")});
    }

    static KtFixture* fx_;
    // Created anew for each test, so output prefixes need to be unique only within one test.
    ScratchDir dir_;
};

KtFixture* KaltrinRegions::fx_ = nullptr;

// Over 60 kb of "a" holding some three dozen seeded events.
TEST_F(KaltrinRegions, HaplotypeBamAndAreaInformation)
{
    const std::string stretch = "a:70001-130000";
    run("t1", {"-t", "1", "--interval", stretch});
    const std::string bam = dir_.file("t1.bam");
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", bam}).status, 0);
    // Indexing fails on a file that is not sorted by coordinate, so this checks the order of the
    // records as well.
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "index", bam}).status, 0);
    // A read falls in several regions: its copies go out unpaired, so that
    // picard takes the file (the inputs' read groups name no platform).
    const CommandResult valid =
        runCommand({"/usr/bin/picard-tools", "ValidateSamFile", "I=" + bam, "R=" + fx_->ref, "MODE=SUMMARY",
                    "IGNORE_WARNINGS=true", "IGNORE=MISSING_PLATFORM_VALUE"});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err.substr(0, 3000);
    EXPECT_NE(valid.out.find("No errors found"), std::string::npos) << valid.out;
    std::set<std::string> haplotypes;   // contig and ZH
    size_t reads = 0;
    for (const std::string& line : splitLines(sam("t1"))) {
        const std::vector<std::string> f = fields(line);
        ASSERT_GE(f.size(), 11u);
        // SAM reserves a mapping quality of 255 for "not available".
        EXPECT_LE(std::stoi(f[4]), 254);
        std::string zh, zr;
        // The first eleven SAM columns are mandatory and the tags follow in no fixed order, so all
        // of them are searched.
        for (size_t i = 11; i < f.size(); ++i) {
            if (f[i].rfind("ZH:Z:", 0) == 0)
                zh = f[i].substr(5);
            if (f[i].rfind("ZR:Z:", 0) == 0)
                zr = f[i].substr(5);
        }
        ASSERT_FALSE(zh.empty()) << line;
        // A record without ZR is a haplotype itself and may occur once per contig; one with ZR is
        // a read, whose ZR must start with the name of the haplotype in its ZH.
        if (zr.empty()) {
            EXPECT_TRUE(haplotypes.insert(f[2] + ":" + zh).second) << "haplotype record twice: " << zh;
        } else {
            ++reads;
            EXPECT_EQ(zr.rfind(zh + "_R", 0), 0u) << line;
        }
    }
    EXPECT_GT(haplotypes.size(), 10u);
    EXPECT_GT(reads, 1000u);
    // Every seeded somatic event of the stretch is on some haplotype of its region.
    const std::string events = dir_.file("events.vcf.gz");
    mustRun({"/usr/bin/bcftools", "view", "-r", stretch, "-Oz", "-o", events, fx_->somatic});
    // -H leaves the header out, so each remaining line is one event.
    const size_t seeded = splitLines(mustRun({"/usr/bin/bcftools", "view", "-H", events})).size();
    ASSERT_GE(seeded, 20u);
    EXPECT_EQ(mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/kaltrin/kaltrin_hap_alts.py", bam, events}),
              std::to_string(seeded) + " 0 \n");

    const std::vector<std::string> area = splitLines(readFile(dir_.file("t1.tsv")));
    ASSERT_GT(area.size(), 5u);
    EXPECT_EQ(area[0],
              "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
              "entropy\thap_cnt\tphase_span");
    for (size_t i = 1; i < area.size(); ++i) {
        const std::vector<std::string> f = fields(area[i]);
        ASSERT_EQ(f.size(), 11u) << area[i];
        const double total = std::stod(f[3]);
        // Checked first because the ratios below divide by it.
        ASSERT_GT(total, 0) << area[i];
        EXPECT_NEAR(std::stod(f[6]), std::stod(f[4]) / total, 1e-6) << area[i];
        EXPECT_NEAR(std::stod(f[7]), std::stod(f[5]) / total, 1e-6) << area[i];
        // The phaser's span, counted once per sample written: even with a normal.
        EXPECT_EQ(std::stoi(f[10]) % 2, 0) << area[i];
        // Needed besides the test for evenness, which a negative even span would pass.
        EXPECT_GE(std::stoi(f[10]), 0) << area[i];
    }

    // The same records and lines with eight threads and small shards: cut
    // from the stretch's start, they meet at 100,000.
    run("t8", {"-t", "8", "--interval", stretch, "--traverse_param", "30000/1000"});
    // The text is compared as a whole, so the order of the records must not depend on the threads
    // either.
    EXPECT_EQ(sam("t8"), sam("t1"));
    EXPECT_EQ(readFile(dir_.file("t8.tsv")), readFile(dir_.file("t1.tsv")));
}

TEST_F(KaltrinRegions, PairHmmChunksChangeNoOutput)
{
    // A stretch of "a" with some dozen seeded events: many regions to score.
    const std::vector<std::string> driver = {"-t", "8", "--interval", "a:1-30000"};
    run("whole", driver, {"--phmm_chunk_size", "0"});
    // Keeps the comparisons below from passing on outputs that are equal only because they are
    // almost empty.
    ASSERT_GT(splitLines(sam("whole")).size(), 500u);
    ASSERT_GT(splitLines(readFile(dir_.file("whole.tsv"))).size(), 10u);
    for (const char* size : {"1", "1000"}) {
        SCOPED_TRACE(size);
        // Each chunk size gets its own prefix, so no run overwrites the baseline's files.
        const std::string prefix = std::string("c") + size;
        run(prefix, driver, {"--phmm_chunk_size", size});
        EXPECT_EQ(sam(prefix), sam("whole"));
        EXPECT_EQ(readFile(dir_.file(prefix + ".tsv")), readFile(dir_.file("whole.tsv")));
    }
}

} // namespace
