// The feature-graph assembler: alleles read per reference position, their
// split into multi-allele and single features, the soft-clip extension,
// scaffolds, colours, the haplotypes and their order, and whole regions
// (phased SNPs, soft-clipped deletions recovered only with the extension,
// events that always keep their anchor base).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/FeatureGraph_internal.h"
#include "algo/assembler/LocalAssemblyTestUtil.h"
#include "algo/assembler/SWOracle.h"
#include "support/RunCommand.h"

namespace {

using namespace latest;
using swtest::randomSeq;

// ---- reads of a haplotype, with their alignment ----

// A haplotype made of reference edits, each (reference offset, bases
// replaced, new bases): SNPs replace as many as they bring, insertions
// replace none, deletions bring none. refAt gives the reference offset of
// each haplotype base, -1 for an inserted one.
struct Hap {
    std::string bases;
    std::vector<int> refAt;
    Hap(const std::string& ref, std::vector<std::tuple<int, int, std::string>> edits) {
        std::sort(edits.begin(), edits.end());
        int r = 0;
        for (const auto& [at, replaced, alt] : edits) {
            for (; r < at; ++r) push(ref[(size_t)r], r);
            for (size_t i = 0; i < alt.size(); ++i) push(alt[i], (int)i < replaced ? r + (int)i : -1);
            r += replaced;
        }
        for (; r < (int)ref.size(); ++r) push(ref[(size_t)r], r);
    }
    void push(char b, int at) {
        bases += b;
        refAt.push_back(at);
    }
};

// Adds the read of hap bases [h0, h0 + len) aligned as an aligner would put
// it on the reference at start, its first head and last tail bases soft
// clipped.
ReadClip& addHapRead(ClipSet& reads, const Hap& hap, int h0, int len, Locus start, int head = 0, int tail = 0,
                     const char* name = "r") {
    std::vector<std::pair<char, int>> ops;
    auto push = [&](char op, int n) {
        if (!ops.empty() && ops.back().first == op)
            ops.back().second += n;
        else
            ops.emplace_back(op, n);
    };
    int prev = -1, first = -1;
    for (int i = h0; i < h0 + len; ++i) {
        const int at = hap.refAt[(size_t)i];
        const bool clipped = i < h0 + head || i >= h0 + len - tail;
        if (clipped || at < 0) {
            push(clipped ? 'S' : 'I', 1);
            continue;
        }
        if (prev >= 0 && at > prev + 1) push('D', at - prev - 1);
        push('M', 1);
        prev = at;
        if (first < 0) first = at;
    }
    // Insertions at the ends are clips to an aligner.
    auto clip = [](char op) { return op == 'S' || op == 'I'; };
    while (ops.size() > 1 && clip(ops[0].first) && clip(ops[1].first)) {
        ops[1].second += ops[0].second;
        ops.erase(ops.begin());
    }
    while (ops.size() > 1 && clip(ops.back().first) && clip(ops[ops.size() - 2].first)) {
        ops[ops.size() - 2].second += ops.back().second;
        ops.pop_back();
    }
    if (ops.front().first == 'I') ops.front().first = 'S';
    if (ops.back().first == 'I') ops.back().first = 'S';
    std::string cigar;
    for (const auto& [op, n] : ops) cigar += std::to_string(n) + op;
    return reads.aligned(hap.bases.substr((size_t)h0, (size_t)len), start + (Locus)first, cigar, "", name);
}

// Reads of length len every step bases over the haplotype.
void tileHap(ClipSet& reads, const Hap& hap, int len, int step, Locus start, int copies = 1) {
    for (int c = 0; c < copies; ++c)
        for (int p = 0; p + len <= (int)hap.bases.size(); p += step) addHapRead(reads, hap, p, len, start);
}

// A base other than the reference's at.
std::string snpAt(const std::string& ref, int at) { return ref[(size_t)at] == 'A' ? "C" : "A"; }

// ---- features ----

// "pos:allele(count),..." per position with observations ("-" for a
// deleted base), then "L<pos>:<clip>(reads)" / "T<pos>:..." per soft clip.
std::vector<std::string> featureText(const std::vector<LocusFeatureSet>& features,
                                     const std::vector<LocusSoftClip>& clips = {}) {
    std::vector<std::string> out;
    for (const LocusFeatureSet& f : features) {
        if (f.depth == 0) continue;
        std::string t = std::to_string(f.pos) + ":";
        for (size_t i = 0; i < f.alleles.size(); ++i)
            t += (i ? "," : "") + (f.alleles[i].seq.empty() ? "-" : f.alleles[i].seq) + "(" +
                 std::to_string(f.alleles[i].count) + ")";
        out.push_back(t);
    }
    for (size_t k = 0; k < clips.size(); ++k) {
        for (const auto& [text, reads] : clips[k].leading)
            out.push_back("L" + std::to_string(features[k].pos) + ":" + text + "(" + std::to_string(reads.size()) +
                          ")");
        for (const auto& [text, reads] : clips[k].trailing)
            out.push_back("T" + std::to_string(features[k].pos) + ":" + text + "(" + std::to_string(reads.size()) +
                          ")");
    }
    return out;
}

TEST(LocusFeatures, AllelesOfEachPosition) {
    const std::string ref(40, 'A');
    std::string lowQ(7, 30), q16(7, 30), clipQ(10, 30), tailQ(10, 30);
    lowQ[2] = 15;
    q16[2] = 16;
    clipQ[1] = 10;
    tailQ[7] = 10;
    struct Case {
        const char* name;
        std::string bases;
        Locus pos;
        const char* cigar;
        std::string quals;
        std::vector<std::string> want;
        bool softClips = false;
    } cases[] = {
        {"insertion",
         "ACGTAGGCCCCC",
         100,
         "5M2I5M",
         "",
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)", "105:GGC(1)", "106:C(1)", "107:C(1)", "108:C(1)",
          "109:C(1)"}},
        {"deletion",
         "ACGTTT",
         100,
         "3M2D3M",
         "",
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:-(1)", "104:-(1)", "105:T(1)", "106:T(1)", "107:T(1)"}},
        // Quality 15 shows nothing; the insertion after it still starts an allele.
        {"weak base", "ACGGGTA", 100, "3M2I2M", lowQ, {"100:A(1)", "101:C(1)", "103:GGT(1)", "104:A(1)"}},
        {"quality 16", "ACGGGTA", 100, "3M2I2M", q16, {"100:A(1)", "101:C(1)", "102:G(1)", "103:GGT(1)", "104:A(1)"}},
        // Bases outside the window [100, 130) give nothing; an insertion at
        // its end ends the read.
        {"window", "ACGTAACGTA", 95, "10M", "", {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)"}},
        {"insertion at the end",
         "ACGTAGGC",
         125,
         "5M2I1M",
         "",
         {"125:A(1)", "126:C(1)", "127:G(1)", "128:T(1)", "129:A(1)"}},
        // Soft clips, read outwards from the alignment; weak clip bases end them.
        {"clips",
         "TTGACGTAGGC",
         100,
         "3S5M3S",
         "",
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)", "L100:GTT(1)", "T105:GGC(1)"},
         true},
        {"weak clip bases",
         "GTCAACGTAG",
         100,
         "4S5M1S",
         clipQ,
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)", "L100:AC(1)", "T105:G(1)"},
         true},
        {"weak trailing clip",
         "ACGTAGGTCA",
         100,
         "5M5S",
         tailQ,
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)", "T105:GG(1)"},
         true},
        // A soft clip after a leading hard clip is still a leading clip.
        {"hard clip",
         "TTGACGTA",
         100,
         "2H3S5M",
         "",
         {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)", "L100:GTT(1)"},
         true},
        {"clips off", "TTGACGTAGGC", 100, "3S5M3S", "", {"100:A(1)", "101:C(1)", "102:G(1)", "103:T(1)", "104:A(1)"}},
        {"clip at the end",
         "ACGTAGGC",
         125,
         "5M3S",
         "",
         {"125:A(1)", "126:C(1)", "127:G(1)", "128:T(1)", "129:A(1)"},
         true},
    };
    for (const Case& c : cases) {
        ClipSet reads;
        reads.aligned(c.bases, c.pos, c.cigar, c.quals);
        FeatureGraphSettings s;
        s.extendSoftclip = c.softClips;
        s.minReadLength = 1;
        std::vector<LocusFeatureSet> features;
        std::vector<LocusSoftClip> clips;
        collectLocusFeatures(100, 130, ref.data(), reads.clips, s, features, clips);
        EXPECT_EQ(featureText(features, clips), c.want) << c.name;
    }
}

TEST(LocusFeatures, ReadSelection) {
    const std::string ref(40, 'A');
    struct Case {
        const char* name;
        int mapq;
        uint8_t marks;
        int length;
        bool used;
    } cases[] = {
        {"used", 20, 0, 10, true},     {"mapping quality", 19, 0, 10, false},
        {"badmate", 60, 1, 10, false}, {"other mark", 60, 2, 10, true},
        {"short", 60, 0, 9, false},
    };
    for (const Case& c : cases) {
        ClipSet reads;
        ReadClip& clip = reads.aligned(std::string((size_t)c.length, 'C'), 100, std::to_string(c.length) + "M");
        clip.read->qual = (uint8_t)c.mapq;
        clip.read->marks = c.marks;
        std::vector<LocusFeatureSet> features;
        std::vector<LocusSoftClip> clips;
        collectLocusFeatures(100, 130, ref.data(), reads.clips, FeatureGraphSettings(), features, clips);
        EXPECT_EQ(features[0].depth, c.used ? 1 : 0) << c.name;
    }
}

LocusFeatureSet locus(Locus pos, char refBase, const std::vector<std::pair<std::string, int>>& reads) {
    LocusFeatureSet f;
    f.pos = pos;
    f.refBase = refBase;
    for (const auto& [seq, n] : reads)
        for (int i = 0; i < n; ++i) f.add(seq, 1);
    return f;
}

TEST(LocusFeatures, SplitIntoMultiAlleleAndSingleFeatures) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> alleles;
        const char* multi;
        const char* single;
        int minDepth = 0;
    } cases[] = {
        {"one read is too few", {{"A", 97}, {"C", 2}, {"AT", 1}}, "100:A(97),C(2)", ""},
        {"reference alone", {{"A", 99}, {"C", 1}}, "", ""},
        {"one other allele", {{"C", 99}, {"A", 1}}, "", "100:C(99)"},
        {"too shallow", {{"A", 5}, {"C", 4}}, "", "", 10},
        {"deep enough", {{"A", 6}, {"C", 4}}, "100:A(6),C(4)", "", 10},
        {"deletions are indels", {{"A", 40}, {"", 2}, {"AGG", 8}}, "100:A(40),-(2),AGG(8)", ""},
        // 1011 observations: 10.11 needed.
        {"share of the depth", {{"A", 995}, {"C", 10}, {"", 11}}, "100:A(995),-(11)", ""},
    };
    for (const Case& c : cases) {
        const LocusFeatureSet f = locus(100, 'A', c.alleles);
        FeatureGraphSettings s;
        s.minDepth = c.minDepth;
        std::vector<LocusFeatureSet> multi, single;
        splitLocusFeatures({f}, s, multi, single);
        const std::vector<std::string> m = featureText(multi), o = featureText(single);
        EXPECT_EQ(m.empty() ? "" : m[0], c.multi) << c.name;
        EXPECT_EQ(o.empty() ? "" : o[0], c.single) << c.name;
        // The copy's depth: the observations and one per passing allele.
        if (!multi.empty()) {
            EXPECT_EQ(multi[0].depth, f.depth + (int)multi[0].alleles.size());
        }
    }
}

// ---- soft-clip extension ----

struct ClipWindow {
    std::string ref;
    std::vector<LocusSoftClip> clips;
    std::vector<LocusFeatureSet> features;
    std::vector<LocusSoftClipInfo> info;
    std::deque<Read> reads;

    explicit ClipWindow(std::string bases) : ref(std::move(bases)), clips(ref.size()) {
        for (size_t i = 0; i < ref.size(); ++i) features.push_back(locus(100 + (Locus)i, ref[i], {}));
    }
    // Adds a clip of a new read at window offset k.
    void clip(size_t k, bool leading, const std::string& text) {
        Read* r = &reads.emplace_back();
        (leading ? clips[k].leading : clips[k].trailing)[text].push_back(r);
    }
    void run(int threshold = -10) {
        handleSoftClips(100, 100 + (Locus)ref.size(), ref.data(), clips, features, info, threshold);
    }
    // The generated alleles of one extension as "pos:allele".
    static std::vector<std::string> generated(const SoftClipExtension& x) {
        std::vector<std::string> out;
        for (const auto& [pos, allele] : x.generated) out.push_back(std::to_string(pos) + ":" + allele);
        return out;
    }
};

std::string reversed(std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
}

TEST(SoftClipExtension, PrefixesFoldIntoLongerClips) {
    std::mt19937 rng(71);
    ClipWindow w(randomSeq(rng, 40));
    // Leading clips at offset 20 read outwards: the reference before it reversed.
    const std::string outwards = reversed(w.ref.substr(14, 6));
    w.clip(20, true, outwards.substr(0, 3));
    w.clip(20, true, outwards);
    const std::string other = outwards.substr(0, 2) + (outwards[2] == 'A' ? "C" : "A");
    w.clip(20, true, other);
    w.run();
    const std::vector<SoftClipExtension>& x = w.info[20].leading;
    // Longer texts first; the 3-base prefix joins the 6-base clip.
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[1].seq, other);
    EXPECT_EQ(x[1].reads.size(), 1u);
    EXPECT_EQ(x[0].seq, outwards);
    EXPECT_EQ(x[0].reads.size(), 2u);
    EXPECT_TRUE(std::is_sorted(x[0].reads.begin(), x[0].reads.end(), std::less<Read*>()));
    std::vector<std::string> want;
    for (int i = 14; i < 20; ++i) want.push_back(std::to_string(100 + i) + ":" + w.ref.substr((size_t)i, 1));
    EXPECT_EQ(ClipWindow::generated(x[0]), want);
    // Each allele of the clip counts its reads at once and one observation.
    EXPECT_EQ(featureText({w.features[14]}), std::vector<std::string>{"114:" + w.ref.substr(14, 1) + "(2)"});
    EXPECT_EQ(w.features[14].depth, 1);
}

TEST(SoftClipExtension, AlignmentScoreThreshold) {
    std::mt19937 rng(72);
    ClipWindow base(randomSeq(rng, 40));
    struct Case {
        std::vector<int> mismatches;
        int threshold;
        bool accepted;
    } cases[] = {
        {{}, -10, true},         // 250 per 10 bases
        {{1, 4, 7}, -10, true},  // 25
        {{1, 4, 7}, 3, false},   // 25 < 30
        // Six mismatches (-200) or two bases and eight inserted (-108): below -100.
        {{0, 2, 4, 6, 8, 9}, -10, false},
        {{0, 2, 4, 6, 8, 9}, -20, true},
    };
    for (const Case& c : cases) {
        ClipWindow w(base.ref);
        std::string text = w.ref.substr(25, 10);
        for (int m : c.mismatches) text[(size_t)m] = text[(size_t)m] == 'A' ? 'C' : 'A';
        w.clip(25, false, text);
        w.run(c.threshold);
        ASSERT_EQ(w.info[25].trailing.size(), 1u);
        const SoftClipExtension& x = w.info[25].trailing[0];
        EXPECT_EQ(x.reads.size(), 1u);
        SCOPED_TRACE(c.mismatches.size());
        EXPECT_EQ(x.generated.empty(), !c.accepted);
        if (c.accepted && c.mismatches.size() <= 3) {
            // Every clip base is an allele, whatever the reference has.
            ASSERT_EQ(x.generated.size(), 10u);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(x.generated[(size_t)i].second, text.substr((size_t)i, 1));
        }
    }
}

TEST(SoftClipExtension, IndelsBecomeAlleles) {
    std::mt19937 rng(73);
    ClipWindow w(randomSeq(rng, 60));
    // Trailing at 20: 3 bases, 2 inserted, 12 more.
    const std::string trailing = w.ref.substr(20, 3) + "GG" + w.ref.substr(23, 12);
    w.clip(20, false, trailing);
    // Trailing at 40: 4 bases, 3 deleted, 12 more.
    w.clip(40, false, w.ref.substr(40, 4) + w.ref.substr(47, 12));
    // Leading at 12 whose outermost bases are inserted before the window.
    w.clip(12, true, reversed("TT" + w.ref.substr(0, 12)));
    // Leading at the window's first position: no reference to its left.
    w.clip(0, true, "ACGT");
    w.run();
    std::vector<std::string> want{"120:" + w.ref.substr(20, 1), "121:" + w.ref.substr(21, 1),
                                  "122:" + w.ref.substr(22, 1) + "GG"};
    for (int i = 23; i < 35; ++i) want.push_back(std::to_string(100 + i) + ":" + w.ref.substr((size_t)i, 1));
    EXPECT_EQ(ClipWindow::generated(w.info[20].trailing.at(0)), want);

    want.clear();
    for (int i = 40; i < 44; ++i) want.push_back(std::to_string(100 + i) + ":" + w.ref.substr((size_t)i, 1));
    for (int i = 44; i < 47; ++i) want.push_back(std::to_string(100 + i) + ":");
    for (int i = 47; i < 59; ++i) want.push_back(std::to_string(100 + i) + ":" + w.ref.substr((size_t)i, 1));
    EXPECT_EQ(ClipWindow::generated(w.info[40].trailing.at(0)), want);

    want = {"100:TT"};
    for (int i = 0; i < 12; ++i) want.push_back(std::to_string(100 + i) + ":" + w.ref.substr((size_t)i, 1));
    EXPECT_EQ(ClipWindow::generated(w.info[12].leading.at(0)), want);

    ASSERT_EQ(w.info[0].leading.size(), 1u);
    EXPECT_TRUE(w.info[0].leading[0].generated.empty());
    EXPECT_EQ(w.info[0].leading[0].reads.size(), 1u);
}

// ---- scaffolds and colours ----

std::vector<LocusFeatureSet> twoFeatures() {
    return {locus(100, 'A', {{"A", 13}, {"C", 8}}), locus(110, 'G', {{"G", 10}, {"T", 8}})};
}

ScaffoldCounts countsOf(const std::vector<std::pair<std::vector<int32_t>, int32_t>>& entries) {
    ScaffoldCounts counts;
    for (const auto& [s, n] : entries) counts[FeatureSetScaffold{s}] = n;
    return counts;
}

std::vector<std::string> coloursText(const std::vector<ScaffoldWithScore>& colours) {
    std::vector<std::string> out;
    for (const ScaffoldWithScore& c : colours) {
        std::string t;
        for (int32_t e : c.vertexInfo.scaffold) t += std::to_string(e) + " ";
        out.push_back(t + std::to_string((int)c.score));
    }
    return out;
}

TEST(Scaffolds, ColoursMergeCompatibleScaffolds) {
    const std::vector<LocusFeatureSet> two = twoFeatures();
    std::vector<LocusFeatureSet> three = two;
    three.push_back(locus(120, 'T', {{"T", 10}, {"", 5}}));
    struct Case {
        const char* name;
        const std::vector<LocusFeatureSet>* features;
        std::vector<std::pair<std::vector<int32_t>, int32_t>> counts;
        int maxHaplotypes;
        std::vector<std::string> want;
    } cases[] = {
        // [1, 1] conflicts with [0, 0] and starts a colour; [0, -1] joins the first.
        {"example", &two, {{{0, 0}, 10}, {{1, 1}, 8}, {{0, -1}, 3}}, 128, {"0 0 13", "1 1 8"}},
        {"one colour", &two, {{{0, 0}, 10}, {{1, 1}, 8}, {{0, -1}, 3}}, 1, {"0 0 13"}},
        // A later vertex that conflicts with nothing joins the best colour.
        {"later feature", &three, {{{0, 0, -1}, 10}, {{1, 1, -1}, 8}, {{-1, -1, 1}, 2}}, 128, {"0 0 1 12", "1 1 -1 8"}},
        // Equal support: the larger scaffold first.
        {"tie", &two, {{{0, 1}, 5}, {{1, 0}, 5}}, 128, {"1 0 5", "0 1 5"}},
        {"nothing counted", &two, {}, 128, {}},
    };
    for (const Case& c : cases) {
        const std::vector<ScaffoldGraph_Vertex> vertices = scaffoldVertices(countsOf(c.counts));
        std::vector<ScaffoldWithScore> colours;
        colorScaffolds(*c.features, vertices, c.maxHaplotypes, colours);
        EXPECT_EQ(coloursText(colours), c.want) << c.name;
    }
}

TEST(Scaffolds, UndecidedEntriesTakeTheLastAlleleWithReads) {
    std::vector<LocusFeatureSet> features = twoFeatures();
    features[1].alleles.push_back(LocusFeature{"GA", 0});
    std::vector<ScaffoldWithScore> colours{{FeatureSetScaffold{{0, -1}}, 13}, {FeatureSetScaffold{{-1, 0}}, 2}};
    fillUndecidedEntries(features, colours);
    EXPECT_EQ(coloursText(colours), (std::vector<std::string>{"0 1 13", "1 0 2"}));
}

TEST(Scaffolds, Text) {
    const std::vector<LocusFeatureSet> features{locus(100, 'A', {{"A", 3}, {"C", 3}}),
                                                locus(105, 'G', {{"G", 3}, {"T", 3}}),
                                                locus(110, 'T', {{"", 3}, {"T", 3}})};
    EXPECT_EQ(scaffoldText(FeatureSetScaffold{{1, -1, 0}}, features), "0:100_C+2:110_-+");
}

TEST(Scaffolds, ReadsDecideTheFeaturesTheyCover) {
    std::mt19937 rng(74);
    const std::string ref = randomSeq(rng, 60);
    const Hap alt(ref, {{10, 1, snpAt(ref, 10)}, {30, 2, ""}});
    ClipSet reads;
    addHapRead(reads, alt, 0, 58, 1000, 0, 0, "a");  // both alternatives
    for (const char* name : {"b1", "b2"}) addHapRead(reads, Hap(ref, {}), 0, 60, 1000, 0, 0, name);
    addHapRead(reads, alt, 0, 20, 1000, 0, 0, "c");  // the SNP only
    addHapRead(reads, alt, 0, 20, 1000, 0, 0, "d");
    // A second clip of d right after it: one read, one scaffold.
    reads.clips.push_back(reads.clips.back());
    // The base before e's deletion is weak: e decides the SNP only.
    std::string weak(38, 30);
    weak[29] = 5;
    reads.aligned(alt.bases.substr(0, 38), 1000, "30M2D8M", weak, "e");
    FeatureGraphSettings s;
    std::vector<LocusFeatureSet> features, multi, single;
    std::vector<LocusSoftClip> clips;
    collectLocusFeatures(1000, 1060, ref.data(), reads.clips, s, features, clips);
    splitLocusFeatures(features, s, multi, single);
    ASSERT_EQ(multi.size(), 3u);
    // Feature collection counts e's deletion all the same.
    EXPECT_EQ(featureText({multi[1]}), std::vector<std::string>{"1030:-(2)," + ref.substr(30, 1) + "(2)"});
    const std::string snp = "0:1010_" + alt.bases.substr(10, 1) + "+";
    const std::string refs =
        "0:1010_" + ref.substr(10, 1) + "+1:1030_" + ref.substr(30, 1) + "+2:1031_" + ref.substr(31, 1) + "+";
    for (int minSupport : {0, 2}) {
        s.minScaffoldSupport = minSupport;
        ScaffoldCounts counts;
        collectScaffolds(1000, 1060, reads.clips, multi, {}, s, counts);
        std::map<std::string, int> text;
        for (const auto& [scaffold, n] : counts) text[scaffoldText(scaffold, multi)] = n;
        std::map<std::string, int> want{{snp, 3}, {refs, 2}};
        if (minSupport == 0) want[snp + "1:1030_-+2:1031_-+"] = 1;
        EXPECT_EQ(text, want) << minSupport;
    }
}

// ---- haplotypes ----

TEST(FeatureHaplotypes, BasesAndCigarFromTheAlleles) {
    std::mt19937 rng(75);
    const std::string ref = randomSeq(rng, 30);
    const std::vector<LocusFeatureSet> multi{locus(105, ref[5], {{ref.substr(5, 1), 3}, {"GG" + ref.substr(5, 1), 3}}),
                                             locus(110, ref[10], {{ref.substr(10, 1), 3}, {"", 3}})};
    const std::vector<LocusFeatureSet> single{locus(120, ref[20], {{ref[20] == 'A' ? "T" : "A", 3}})};
    struct Case {
        std::vector<int32_t> scaffold;
        bool withSingle, realign;
        std::string cigar;
        bool isRef;
    } cases[] = {
        {{1, 0}, false, false, "5M2I25M", false},  {{1, 1}, false, false, "5M2I5M1D19M", false},
        {{0, -1}, false, false, "30M", true},      {{0, 0}, true, false, "30M", false},
        {{-1, 1}, true, false, "10M1D19M", false},
    };
    for (const Case& c : cases) {
        const std::vector<LocusFeatureSet> none;
        std::unique_ptr<Haplotype> h = createHaplotype(multi, FeatureSetScaffold{c.scaffold},
                                                       c.withSingle ? single : none, 100, 130, ref.data(), c.realign);
        EXPECT_EQ(h->cigar.toString(), c.cigar) << c.cigar;
        EXPECT_EQ(h->isRef, c.isRef) << c.cigar;
        EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
        EXPECT_TRUE(h->ownsBases);
    }
    // Realigned: the path alignment's CIGAR, here the same events.
    std::unique_ptr<Haplotype> h =
        createHaplotype(multi, FeatureSetScaffold{{1, 1}}, single, 100, 130, ref.data(), true);
    EXPECT_EQ(h->cigar.getReferenceLength(), 30);
    EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
    EXPECT_EQ(std::string(h->bases, h->len), ref.substr(0, 5) + "GG" + ref.substr(5, 5) + ref.substr(11, 9) +
                                                 single[0].alleles[0].seq + ref.substr(21));
}

struct FeatureRegion {
    std::string refBases;
    Haplotype ref;
    ClipSet reads;
    FeatureGraphSettings settings;
    explicit FeatureRegion(unsigned seed, int length = 200) {
        std::mt19937 rng(seed);
        refBases = randomSeq(rng, length);
        makeReference(ref, refBases);
    }
    AssemblyResultSet& assemble(AssemblyResultSet& out, uint32_t verbosity = 0) {
        FeatureGraphAssembler(&settings, verbosity).assemble(ref, reads.clips, out);
        return out;
    }
};

TEST(FeatureGraphAssembler, PhasedReadsGiveOneHaplotypePerColour) {
    FeatureRegion r(76);
    const Hap alt(r.refBases,
                  {{50, 1, snpAt(r.refBases, 50)}, {70, 1, snpAt(r.refBases, 70)}, {150, 1, snpAt(r.refBases, 150)}});
    const Hap single(r.refBases, {{100, 1, snpAt(r.refBases, 100)}});
    tileHap(r.reads, Hap(r.refBases, {{100, 1, snpAt(r.refBases, 100)}}), 60, 4, 1000);
    tileHap(r.reads,
            Hap(r.refBases, {{50, 1, snpAt(r.refBases, 50)},
                             {70, 1, snpAt(r.refBases, 70)},
                             {100, 1, snpAt(r.refBases, 100)},
                             {150, 1, snpAt(r.refBases, 150)}}),
            60, 5, 1000);
    AssemblyResultSet out;
    testing::internal::CaptureStderr();
    r.assemble(out, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    // The site at 100 is the only allele there: every haplotype carries it.
    ASSERT_EQ(out.haplotypes.size(), 3u);
    EXPECT_EQ(std::string(out.haplotypes[0]->bases, out.haplotypes[0]->len), r.refBases);
    EXPECT_TRUE(out.haplotypes[0]->isRef);
    std::string both = r.refBases;
    for (int at : {50, 70, 100, 150}) both[(size_t)at] = snpAt(r.refBases, at)[0];
    std::string one = r.refBases;
    one[100] = both[100];
    // Higher score first: the colour of more reads.
    EXPECT_GT(out.haplotypes[1]->score, out.haplotypes[2]->score);
    std::vector<std::string> alts{std::string(out.haplotypes[1]->bases, out.haplotypes[1]->len),
                                  std::string(out.haplotypes[2]->bases, out.haplotypes[2]->len)};
    std::sort(alts.begin(), alts.end());
    std::vector<std::string> want{both, one};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(alts, want);
    for (const Haplotype* h : out.haplotypes) {
        EXPECT_EQ(h->loc.start, 1000);
        EXPECT_EQ(h->loc.end, 1200);
        EXPECT_EQ(h->cigar.toString(), "200M");
    }
    EXPECT_NE(err.find("Single Features at chr1:1100("), std::string::npos) << err;
    EXPECT_NE(err.find("FeatureGraphAssembler INFO :3 features, "), std::string::npos) << err;
    EXPECT_NE(err.find("select 3 haplotypes\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Features covered by color:\n"), std::string::npos) << err;
}

TEST(FeatureGraphAssembler, OneMultiAlleleFeatureGivesOneHaplotypePerAllele) {
    FeatureRegion r(77, 100);
    std::string others;
    for (char b : std::string("ACGT"))
        if (b != r.refBases[40]) others += b;
    const std::string snpC = others.substr(0, 1), snpG = others.substr(1, 1);
    tileHap(r.reads, Hap(r.refBases, {}), 50, 5, 1000);
    tileHap(r.reads, Hap(r.refBases, {{40, 1, snpC}}), 50, 5, 1000);
    tileHap(r.reads, Hap(r.refBases, {{40, 1, snpG}}), 50, 5, 1000);
    tileHap(r.reads, Hap(r.refBases, {{40, 1, ""}}), 50, 5, 1000);
    // A haplotype the caller already holds is not added again.
    std::string known = r.refBases;
    known[40] = std::max(snpC, snpG)[0];
    Haplotype given;
    makeReference(given, known);
    given.isRef = false;
    AssemblyResultSet out;
    out.add(&given);
    r.assemble(out);
    // Equal scores: the reference first, then shorter, then by bases.
    std::vector<std::string> want{known, r.refBases, r.refBases.substr(0, 40) + r.refBases.substr(41)};
    std::string low = r.refBases;
    low[40] = std::min(snpC, snpG)[0];
    want.push_back(low);
    EXPECT_EQ(basesOf(out), want);
}

TEST(FeatureGraphAssembler, RegionWithoutUsableReads) {
    FeatureRegion r(78, 80);
    tileHap(r.reads, Hap(r.refBases, {{40, 1, snpAt(r.refBases, 40)}}), 40, 5, 1000);
    for (Read& read : r.reads.reads) read.qual = 10;
    AssemblyResultSet out;
    r.assemble(out);
    EXPECT_EQ(basesOf(out), std::vector<std::string>{r.refBases});
}

// Reads that reach a 6-base deletion only with a soft-clipped end: the
// deletion is found only when the clips are aligned.
TEST(FeatureGraphAssembler, SoftClippedDeletionNeedsTheExtension) {
    FeatureRegion r(79);
    const Hap del(r.refBases, {{100, 6, ""}});
    tileHap(r.reads, Hap(r.refBases, {}), 60, 6, 1000);
    for (int start = 40; start < 100; start += 3) {
        const int clip = start + 60 - 100;  // the bases after the deletion
        if (clip > 2 && clip < 60) addHapRead(r.reads, del, start, 60, 1000, 0, clip);
    }
    for (int start = 40; start < 100; start += 3) {
        const int clip = 100 - start;  // the bases before the deletion
        if (clip > 2 && clip < 60) addHapRead(r.reads, del, start, 60, 1000, clip, 0);
    }
    for (bool extend : {false, true}) {
        r.settings.extendSoftclip = extend;
        AssemblyResultSet out;
        r.assemble(out);
        bool found = false;
        for (const Haplotype* h : out.haplotypes)
            found |= std::string(h->bases, h->len) == del.bases && eventsOf(*h, r.ref).size() == 1;
        EXPECT_EQ(found, extend);
    }
}

// Variants near both window edges, reads that stop short of them or end in
// soft clips: no haplotype holds an event without an anchor base inside it
// (Haplotype::getEvents stops on one), and every CIGAR spans the window.
TEST(FeatureGraphAssembler, EveryEventHasItsAnchor) {
    std::mt19937 rng(80);
    for (int trial = 0; trial < 40; ++trial) {
        FeatureRegion r(1000 + (unsigned)trial, 120);
        r.settings.extendSoftclip = trial % 2 == 0;
        r.settings.realignHaplotypes = trial % 3 != 0;
        for (int h = 0; h < 3; ++h) {
            const int at = (int)(rng() % 3 == 0 ? rng() % 4 : rng() % 3 == 0 ? 114 + rng() % 4 : 10 + rng() % 100);
            std::string alt = randomSeq(rng, 1 + (int)(rng() % 3));
            const int replaced = rng() % 3 == 0 ? 0 : (int)(1 + rng() % 3);
            if (rng() % 2) alt.clear();
            if (alt.empty() && replaced == 0) alt = "G";
            const Hap hap(r.refBases, {{at, std::min(replaced, 120 - at), alt}});
            for (int p = (int)(rng() % 6); p + 40 <= (int)hap.bases.size(); p += 5) {
                const int head = rng() % 4 == 0 ? (int)(rng() % 8) : 0, tail = rng() % 4 == 0 ? (int)(rng() % 8) : 0;
                addHapRead(r.reads, hap, p, 40, 1000, head, tail);
            }
        }
        AssemblyResultSet out;
        r.assemble(out);
        for (const Haplotype* h : out.haplotypes) {
            SCOPED_TRACE(h->toString(true));
            EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
            EXPECT_EQ(h->cigar.getReferenceLength(), 120);
            ASSERT_FALSE(Cigar::getOp(h->cigar.front()) == CigarOperator::D && h->loc.start > r.ref.loc.start);
            std::vector<Event> events;
            h->getEvents(r.ref, events, 0);
        }
    }
}

}  // namespace
