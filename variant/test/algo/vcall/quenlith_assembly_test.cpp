// The assembly of one region as the Quenlith caller sets it up, with
// recording fake assemblers and trimming: which assemblers run for each
// assembly mode and region depth (and the fallback of mode 4), and the
// settings that reach the read-threading family, the feature-graph
// assembler and the trimmer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "readdata/reads/read_test_util.h"

namespace {

// What one assembly handed to the assemblers and the trimmer.
struct Seen {
    std::vector<std::string> ran;   // "multi-k", "read-threading", "feature-graph", in call order
    // The read-threading family at assembly time.
    int pruneFactor = -1, minBaseQuality = -1, anchorLength = -1, maxPruneFactor = -1;
    // Filled from the entry count of the read list minus the reference and the given haplotypes,
    // so it can be compared directly with Region::clips().
    size_t sequences = 0;   // read sequences besides the reference and given haplotypes
    // These are written by the multi-k fake alone; -1 after a run means that no multi-k assembler
    // recorded them.
    int minK = -1, maxHapCnt = -1, maxNonPathVertices = -1, dp = -1, hapLimit = -1, danglingKmerCount = -1,
        maxIndelLength = -1, estimateMode = -1;
    bool realignInnerClips = false;
    // Written by the read-threading fake alone, so they keep their starting values after a multi-k
    // run.
    int maxPathsPerGraph = -1, minDanglingBranchLength = -1;
    bool recoverDanglingBranches = false;
    // The feature-graph assembler.
    size_t featureClips = 0;
    // Compared by address, and points into the caller's Param, so that Param must still be alive
    // when a test looks at it.
    const FeatureGraphSettings* featureSettings = nullptr;
    // The trimmer.
    bool trimmed = false;
    // Holds default values until trim() has run, so check trimmed before reading it.
    Trimmer trimmer;
    size_t givenEvents = 0;
};

// The reference haplotype and n haplotypes with one substitution each,
// inside the active region.
void addHaplotypes(const Haplotype& ref, int n, AssemblyResultSet& results)
{
    // The reference counts as a haplotype of its own: with n = 0 the result set holds it alone,
    // the state in which mode 4 is expected to fall back.
    results.add(&ref);
    for (int i = 0; i < n; ++i) {
        std::string bases(ref.bases, ref.len);
        // Offset 150 in the window that starts at 1000 is position 1150, and each further
        // haplotype moves 10 bases on. With i = 4 this is 1190; i = 5 would reach 1200, the end of
        // the active region, so n must stay at 5 or below.
        char& b = bases[150 + 10 * (size_t)i];
        // The new base always differs from the old one: A becomes C, and C, G and T become A.
        b = b == 'A' ? 'C' : 'A';
        Haplotype h;
        // Points into the string of this iteration, which has to stay alive and unchanged through
        // the add() call below.
        h.bases = bases.data();
        h.len = bases.size();
        h.loc = ref.loc;
        // A substitution keeps the length, so one M run over all bases spans exactly the reference
        // haplotype's location.
        h.cigar.append((uint32_t)h.len, CigarOperator::M);
        results.add(&h);
    }
}

// Records the run and what both read-threading assemblers share.
Seen& record(const char* name, const AssemblerBase& a, const GRAPH::ReadSequenceList& reads, size_t given, Seen& seen)
{
    // Names are appended while the settings below are overwritten, so after two recorded runs the
    // order is complete but the settings are those of the last one.
    seen.ran.push_back(name);
    seen.pruneFactor = a.pruneFactor;
    seen.minBaseQuality = a.minBaseQuality;
    seen.anchorLength = a.anchorLength;
    seen.maxPruneFactor = a.maxPruneFactor;
    // The list also holds the reference and the given haplotypes: 42 entries with none given leave
    // 41 reads. The arithmetic is unsigned, so a given count set too high would wrap to a huge
    // number.
    seen.sequences = reads.entries().size() - 1 - given;
    return seen;
}

// The fakes refer to FakeTools and FakeTools creates the fakes, so it is declared here and the two
// runLocalAssembly bodies follow its definition.
struct FakeTools;

// Stands in for the multi-k assembler: it keeps the settings the caller placed in the base class,
// records them when run and returns canned haplotypes. It holds a reference to its FakeTools,
// which must outlive it.
class FakeMultiKmer : public MultiKmerAssembler {
public:
    FakeMultiKmer(int minK, const FakeTools& tools) : MultiKmerAssembler(minK), tools_(tools) {}
    void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                          AssemblyResultSet& results) override;

private:
    const FakeTools& tools_;
};

// The read-threading counterpart of FakeMultiKmer; the k-mer size list goes to the base class
// untouched.
class FakeReadThreading : public HCLocalAssembler {
public:
    FakeReadThreading(const std::vector<int32_t>* k, const FakeTools& tools) : HCLocalAssembler(k), tools_(tools) {}
    void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                          AssemblyResultSet& results) override;

private:
    const FakeTools& tools_;
};

// Replaces the assemblers with recording fakes but leaves trimming real. A test sets the public
// knobs before the run and reads seen afterwards.
struct FakeTools : AssemblyTools {
    // Mutable because the interface's methods are const and the task gets a pointer to const
    // tools, yet each call has to leave its record here.
    mutable Seen seen;
    // FakeMultiKmer uses this count too. The reference is not included, so 2 means three
    // haplotypes in the result set.
    int readThreadingHaps = 2;   // variant haplotypes the read-threading family finds
    int featureHaps = 2;
    // Used only to correct the sequence count; it does not add an allele. A test that passes given
    // to Region::assemble has to set it to match.
    size_t given = 0;            // given haplotypes in the assembly input
    bool clipOnly = false;       // the multi-k assembler also gives a haplotype that is all clip

    std::unique_ptr<MultiKmerAssembler> multiKmer(int32_t minK) const override
    {
        return std::make_unique<FakeMultiKmer>(minK, *this);
    }
    std::unique_ptr<HCLocalAssembler> readThreading(const std::vector<int32_t>* kmerSizes) const override
    {
        return std::make_unique<FakeReadThreading>(kmerSizes, *this);
    }
    // Called directly instead of through an assembler object, so it records its own arguments here
    // and does not go through record().
    void featureGraph(const FeatureGraphSettings* settings, uint32_t, const Haplotype& refHap,
                      const std::vector<ReadClip>& clips, AssemblyResultSet& results) const override
    {
        seen.ran.push_back("feature-graph");
        seen.featureClips = clips.size();
        seen.featureSettings = settings;
        addHaplotypes(refHap, featureHaps, results);
    }
    void trim(const Trimmer& trimmer, const GenomeLoc& region, int32_t extension, const Haplotype& refHap,
              const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents, GenomeLoc& active,
              GenomeLoc& extended, std::vector<Haplotype*>& trimmed, FILE* debug) const override
    {
        seen.trimmed = true;
        seen.trimmer = trimmer;
        seen.givenEvents = givenEvents.size();
        // The qualified call runs the base class version, which a plain trim() would not: that
        // would recurse. The real call is needed to fill active, extended and trimmed for the rest
        // of the task.
        AssemblyTools::trim(trimmer, region, extension, refHap, haplotypes, givenEvents, active, extended, trimmed,
                            debug);
    }
};

void FakeMultiKmer::runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                                     AssemblyResultSet& results)
{
    // A reference into the mutable record of the tools, so the assignments below are what the test
    // later reads.
    Seen& s = record("multi-k", *this, reads, tools_.given, tools_.seen);
    s.minK = minKmerSize;
    s.maxHapCnt = maxHapCnt;
    s.maxNonPathVertices = maxNonPathVertices;
    s.dp = dp;
    s.hapLimit = hapLimit;
    s.danglingKmerCount = danglingKmerCount;
    s.maxIndelLength = maxIndelLength;
    s.estimateMode = estimateMode;
    s.realignInnerClips = realignInnerClips;
    addHaplotypes(ref, tools_.readThreadingHaps, results);
    if (tools_.clipOnly) {
        // No base after the clip to anchor it on.
        const std::string bases(20, 'T');
        Haplotype h;
        h.bases = bases.data();
        h.len = bases.size();
        // An empty half-open span, because a CIGAR of clip alone covers no reference base. In
        // 1-based inclusive form it prints as 1151-1150, as the error test expects.
        h.loc = GenomeLoc{1150, 1150, ref.loc.contigName};
        // The 20 clipped bases match the sequence length, so the lengths agree and what is missing
        // is any aligned base.
        h.cigar.append(20, CigarOperator::S);
        results.add(&h);
    }
}

void FakeReadThreading::runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                                         AssemblyResultSet& results)
{
    // The settings are read at run time, not in the constructor, so values the caller assigns
    // after creating the assembler are seen.
    Seen& s = record("read-threading", *this, reads, tools_.given, tools_.seen);
    s.maxPathsPerGraph = maxPathsPerGraph;
    s.minDanglingBranchLength = minDanglingBranchLength;
    s.recoverDanglingBranches = recoverDanglingBranches;
    addHaplotypes(ref, tools_.readThreadingHaps, results);
}

// A 300-base window [1000, 1300) of contig "c" with its active region
// [1100, 1200), covered by 41 reads of 60 bases (one every 6 positions).
class Region {
public:
    Region()
    {
        // A fixed seed gives the same reference, and so the same reads, on every run.
        std::mt19937 random(3);
        for (int i = 0; i < 300; ++i)
            ref_ += "ACGT"[random() % 4];
        // Starts run from 0 to 240, and the last read covers [1240, 1300), ending exactly at the
        // window's end.
        for (int32_t start = 0; start + 60 <= 300; start += 6) {
            ReadSpec s;
            s.cigar = "60M";
            s.pos = 1000 + start;
            s.name = "r" + std::to_string(start);
            // Reads copy the reference without a change, so variant haplotypes come from the fakes
            // and not from the data.
            s.bases = ref_.substr((size_t)start, 60);
            owned_.push_back(buildRead(s));
            // A borrowed pointer to the read held in owned_. Growing that vector moves the owners
            // but not the reads, so the pointer stays valid.
            reads_.push_back(owned_.back().get());
        }
        // Needs the complete read list, hence after the loop; the window is the same one that
        // assemble() sets as padded.
        makeReadClips(1000, 1300, 0, reads_, clips_, 0);
    }
    // The number of sequences expected when nothing is down-sampled.
    size_t clips() const { return clips_.size(); }

    // The settings the Quenlith stage starts from, in the task's terms.
    static Haplotyper::Param quenlithParam()
    {
        // Returned by value, so a test can change its copy without affecting the next case.
        Haplotyper::Param p;
        p.assemble_mode = 8;
        p.assembly_min_base_qual = 6;
        p.mk_estimate_param = 0;
        p.mk_max_nonpath_vertices = 100000;
        p.trim_grow_without_anchor = true;
        // The depth at which the modes with bit 1 switch: the table below expects multi-k at 99 in
        // mode 9 and the feature graph at 100 in mode 1.
        p.resample_depth = 100;
        return p;
    }

    // Assembles the region at the given depth through the tools.
    // With given, a given substitution in the middle of the active region.
    Seen assemble(const Haplotyper::Param& param, int32_t depth, const FakeTools& tools, bool given = false)
    {
        Haplotyper::AssemblyTask task;
        task.contig = "c";
        task.active = {1100, 1200};
        task.padded = {1000, 1300};
        task.ref.assign(ref_.begin(), ref_.end());
        task.reads = reads_;
        task.clips = clips_;
        task.regionDepth = depth;
        // The task gets addresses of this and the objects below, which is fine for a task that
        // runs and ends inside this function.
        task.param = &param;
        task.histograms = &histograms_;
        task.debug = &debug_;
        task.stage = &stage_;
        task.tools = &tools;
        // Key 1150 is the 0-based position of ref_[150]. The alternative is T, or G where the
        // reference already has T, so it is a real substitution.
        if (given)
            task.given[1150].push_back({std::string(1, ref_[150]), ref_[150] == 'T' ? "G" : "T", -1});
        // Clears what an earlier run left, so one FakeTools can serve several runs without names
        // piling up in ran.
        tools.seen = Seen();
        // An exception from the task passes straight through to the test, and nothing is returned
        // then.
        task();
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns Seen.
        EXPECT_EQ(task.state, 1);
        return tools.seen;
    }

private:
    std::string ref_;
    std::vector<std::unique_ptr<BAMRead>> owned_;
    std::vector<Read*> reads_;
    std::vector<ReadClip> clips_;
    AssemblyHistograms histograms_;
    DebugLoci debug_;
    std::string stage_ = "Quenlith";
};

TEST(QuenlithAssembly, AssemblersByModeAndDepth)
{
    struct Case {
        int32_t mode;
        int32_t depth;            // resample_depth is 100
        int readThreadingHaps;    // variant haplotypes the read-threading family finds
        std::vector<std::string> ran;
    };
    // Bit 8 puts multi-k in the place of read threading and the lower bits choose the combination:
    // 11 is 8 + 3, so multi-k and then the feature graph, and 12 is 8 + 4, multi-k with the
    // fallback. Mode 5 runs none, yet trimming is still expected.
    const std::vector<Case> cases = {
        {8, 30, 2, {"multi-k"}},
        {0, 30, 2, {"read-threading"}},
        {2, 30, 2, {"feature-graph"}},
        {3, 30, 2, {"read-threading", "feature-graph"}},
        {11, 30, 2, {"multi-k", "feature-graph"}},
        {1, 30, 2, {"read-threading"}},
        {1, 100, 2, {"feature-graph"}},
        {9, 99, 2, {"multi-k"}},
        {4, 30, 1, {"read-threading"}},                    // the reference and one haplotype: no fallback
        {4, 30, 0, {"read-threading", "feature-graph"}},   // the reference alone: fallback
        {12, 30, 0, {"multi-k", "feature-graph"}},
        {12, 100, 0, {"feature-graph"}},
        {5, 30, 2, {}},
    };
    Region region;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth) + " haplotypes " +
                     std::to_string(c.readThreadingHaps));
        Haplotyper::Param p = Region::quenlithParam();
        p.assemble_mode = c.mode;
        FakeTools tools;
        tools.readThreadingHaps = c.readThreadingHaps;
        const Seen seen = region.assemble(p, c.depth, tools);
        EXPECT_EQ(seen.ran, c.ran);
        EXPECT_TRUE(seen.trimmed);
        // The trimmer never cuts through indels after the multi-k assembler.
        EXPECT_EQ(seen.trimmer.extendOverIndels, (c.mode & 8) != 0);
    }
}

// A haplotype whose events cannot be read ends the run with an error that
// names the stage and the active region.
TEST(QuenlithAssembly, HaplotypeThatDoesNotFitItsBasesNamesTheRegion)
{
    Region region;
    FakeTools tools;
    // Only the multi-k fake looks at this flag, so the test relies on the default mode 8.
    tools.clipOnly = true;
    try {
        region.assemble(Region::quenlithParam(), 30, tools);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        // Positions are printed 1-based and inclusive: the window [1000, 1300) becomes 1001-1300
        // and the active region [1100, 1200) becomes 1101-1200.
        EXPECT_STREQ(e.what(), "Error: Quenlith: haplotype c:1151-1150 with CIGAR 20S does not fit its 20 bases over the "
                               "reference haplotype c:1001-1300 in region c:1101-1200");
    }
}

TEST(QuenlithAssembly, GivenAllelesAssembleByReadThreadingOnly)
{
    Region region;
    for (int32_t mode : {2, 3, 4, 8}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Haplotyper::Param p = Region::quenlithParam();
        p.assemble_mode = mode;
        FakeTools tools;
        // The fakes add no variant haplotype, which without given alleles would make mode 4 fall
        // back to the feature graph.
        tools.readThreadingHaps = 0;
        tools.given = 1;
        // Depth 200 is above the resample depth of 100, so neither the depth nor the mode may
        // bring in the feature graph here.
        const Seen seen = region.assemble(p, 200, tools, true);
        EXPECT_EQ(seen.ran, std::vector<std::string>{mode & 8 ? "multi-k" : "read-threading"});
        EXPECT_EQ(seen.givenEvents, 1u);
        // Given alleles widen this padding; TrimmerSettings expects 25 without them.
        EXPECT_EQ(seen.trimmer.regionPadding, 300);
    }
}

TEST(QuenlithAssembly, TrimmerSettings)
{
    struct Case {
        int32_t mode;
        int32_t anchorThresh;
        bool growWithoutAnchor;
        bool extendOverIndels, extendByDeletions;
    };
    // extendOverIndels follows bit 8 of the mode. extendByDeletions needs both growth without an
    // anchor and a threshold of 0, so the second and last rows each break one condition.
    const Case cases[] = {
        {8, 0, true, true, true},     // the Quenlith defaults
        {8, 1, true, true, false},    // anchors in use
        {0, 0, true, false, true},
        {2, 0, true, false, true},
        {8, 0, false, true, false},   // the Haplotyper's trimming
    };
    Region region;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " anchor_thresh " + std::to_string(c.anchorThresh));
        Haplotyper::Param p = Region::quenlithParam();
        p.assemble_mode = c.mode;
        p.anchor_thresh = c.anchorThresh;
        p.trim_grow_without_anchor = c.growWithoutAnchor;
        FakeTools tools;
        const Seen seen = region.assemble(p, 30, tools);
        // Fatal, because without a trim() call the checks below would compare a default Trimmer.
        ASSERT_TRUE(seen.trimmed);
        EXPECT_EQ(seen.trimmer.indelPadding, 150);
        EXPECT_EQ(seen.trimmer.snpPadding, 20);
        EXPECT_EQ(seen.trimmer.strPadding, 75);
        EXPECT_EQ(seen.trimmer.regionPadding, 25);
        EXPECT_FALSE(seen.trimmer.eventSpanOnly);
        EXPECT_EQ(seen.trimmer.extendOverIndels, c.extendOverIndels);
        EXPECT_EQ(seen.trimmer.extendByDeletions, c.extendByDeletions);
    }
}

TEST(QuenlithAssembly, PruneFactorOneBelowPruneMinDepth)
{
    struct Case {
        int32_t mode;
        int32_t pruneMinDepth;
        int32_t depth;
        int pruneFactor;
    };
    // The comparison is strict: depth 30 is below 31 and gives 1, but a minimum of 30 keeps 3. A
    // minimum of 0 never lowers the factor.
    const Case cases[] = {
        {8, 0, 30, 3}, {8, 31, 30, 1}, {8, 30, 30, 3}, {0, 31, 30, 1}, {0, 10, 30, 3},
    };
    Region region;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " prune_min_depth " + std::to_string(c.pruneMinDepth) +
                     " depth " + std::to_string(c.depth));
        Haplotyper::Param p = Region::quenlithParam();
        p.assemble_mode = c.mode;
        p.prune_factor = 3;
        p.prune_min_depth = c.pruneMinDepth;
        FakeTools tools;
        EXPECT_EQ(region.assemble(p, c.depth, tools).pruneFactor, c.pruneFactor);
    }
}

TEST(QuenlithAssembly, MultiKmerSettingsReachTheAssembler)
{
    Region region;
    Haplotyper::Param p = Region::quenlithParam();
    // Deliberately out of order: the expected minK of 15 is the smallest size, not the first.
    p.kmer_sizes = {25, 15, 40};
    p.mk_max_hapcnt = 7;
    // Differs from mk_max_hapcnt so that a swap shows: 7 has to arrive as maxHapCnt and 9 as
    // hapLimit.
    p.mk_max_init_hapcnt = 9;
    p.coalign_hap = true;
    p.anchor_thresh = 1;
    p.anchor_length = 4;
    p.assembly_min_base_qual = 12;
    struct Case {
        int32_t expectDcov;
        int32_t depth;
        int dp;
        bool sampled;   // fewer sequences than clips reach the assembler
    };
    const Case cases[] = {
        {1000, 30, 30, false},   // the region's depth below the target
        {5, 30, 5, true},        // down-sampled to the target, which caps the depth too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mk_expect_dcov " + std::to_string(c.expectDcov));
        // The one setting that changes between the cases; p carries the rest over.
        p.expect_dcov_MK = c.expectDcov;
        FakeTools tools;
        const Seen seen = region.assemble(p, c.depth, tools);
        ASSERT_EQ(seen.ran, std::vector<std::string>{"multi-k"});
        EXPECT_EQ(seen.minK, 15);
        EXPECT_EQ(seen.maxHapCnt, 7);
        EXPECT_EQ(seen.hapLimit, 9);
        EXPECT_EQ(seen.dp, c.dp);
        EXPECT_EQ(seen.maxNonPathVertices, 100000);
        EXPECT_EQ(seen.estimateMode, 0);
        EXPECT_TRUE(seen.realignInnerClips);
        EXPECT_EQ(seen.anchorLength, 4);
        EXPECT_EQ(seen.minBaseQuality, 12);
        EXPECT_EQ(seen.maxPruneFactor, 15);
        EXPECT_EQ(seen.maxIndelLength, 100);
        EXPECT_EQ(seen.danglingKmerCount, 20);
        // Sampling fixes no exact count here, so the test asks only for fewer sequences than clips
        // and at least one.
        if (c.sampled) {
            EXPECT_LT(seen.sequences, region.clips());
            EXPECT_GT(seen.sequences, 0u);
        } else {
            EXPECT_EQ(seen.sequences, region.clips());
        }
    }
    // The feature-graph assembler gets every clip and the stage's settings.
    p.assemble_mode = 2;
    // p still carries the down-sampling target of 5 from the last case, so the full clip count
    // below also shows that the target does not apply to the feature graph.
    FakeTools tools;
    const Seen seen = region.assemble(p, 30, tools);
    EXPECT_EQ(seen.featureClips, region.clips());
    // The same address, not equal contents: the assembler must receive the settings inside the
    // caller's Param.
    EXPECT_EQ(seen.featureSettings, &p.fg);
}

TEST(QuenlithAssembly, ReadThreadingSettingsReachTheAssembler)
{
    Region region;
    Haplotyper::Param p = Region::quenlithParam();
    p.assemble_mode = 0;
    p.assembly_min_base_qual = 14;
    p.expect_dcov_MK = 5;   // multi-k only
    FakeTools tools;
    const Seen seen = region.assemble(p, 30, tools);
    ASSERT_EQ(seen.ran, std::vector<std::string>{"read-threading"});
    EXPECT_EQ(seen.minBaseQuality, 14);
    EXPECT_EQ(seen.maxPruneFactor, 15);
    EXPECT_EQ(seen.anchorLength, 0);
    EXPECT_EQ(seen.maxPathsPerGraph, 128);
    EXPECT_TRUE(seen.recoverDanglingBranches);
    EXPECT_EQ(seen.minDanglingBranchLength, 4);
    // Depth 30 is far above the target of 5, yet no sequence may be dropped.
    EXPECT_EQ(seen.sequences, region.clips());
}

} // namespace
