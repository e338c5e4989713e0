// The trimmer: the three regions of both entry points, the repeat-aware
// padding, the cut of a Cigar by reference offsets, and the cut haplotypes
// (dropped when they would start or end with an indel, collapsed when equal).
#include "algo/assembler/Trimmer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/SWOracle.h"
#include "support/RunCommand.h"

namespace {

using swtest::randomSeq;

constexpr int32_t kStart = 1000;   // the reference haplotype covers [1000, 1600)

// bases points into text, so an object must stay where it was built and must not be copied; make
// therefore keeps each one behind a unique_ptr.
struct OwnedHaplotype : Haplotype {
    std::string text;
};

// At pos, del reference bases become ins: a substitution (1 for 1) is an M,
// an insertion (del 0) goes before pos, a deletion (ins empty) removes them.
struct Edit {
    // A position on the contig, from which add subtracts kStart. Bases can be deleted and inserted
    // in one edit only as one for one; any other mix would put more bases into the text than the
    // CIGAR counts.
    int32_t pos;
    int32_t del;
    std::string ins;
};

class Haplotypes {
public:
    explicit Haplotypes(const std::string& refBases) {
        ref_ = make(refBases, Cigar::parse(std::to_string(refBases.size()) + "M"), true, 0);
    }

    const Haplotype& ref() const { return *ref_; }
    const std::string& refText() const { return static_cast<OwnedHaplotype&>(*ref_).text; }

    // A haplotype over the whole reference span with the given edits.
    Haplotype* add(std::vector<Edit> edits, double score) {
        // The walk below only moves forward through the reference, so edits must be in order and
        // must not overlap; otherwise p - at would go negative and wrap.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
        const std::string& r = refText();
        std::string text;
        Cigar cigar;
        int32_t at = 0;
        for (const Edit& e : edits) {
            const int32_t p = e.pos - kStart;
            text += r.substr(size_t(at), size_t(p - at));
            cigar.append(uint32_t(p - at), CigarOperator::M);
            text += e.ins;
            if (e.del == 1 && e.ins.size() == 1)
                cigar.append(1, CigarOperator::M);
            else if (e.del == 0)
                cigar.append(uint32_t(e.ins.size()), CigarOperator::I);
            else
                cigar.append(uint32_t(e.del), CigarOperator::D);
            // Steps over deleted or replaced bases only. An insertion of TT at 1306 gives
            // 306M2I294M, with the base at 1306 after the insertion; a deletion of four at 1276
            // gives 276M4D320M.
            at = p + e.del;
        }
        text += r.substr(size_t(at));
        cigar.append(uint32_t(r.size()) - uint32_t(at), CigarOperator::M);
        return make(text, cigar, false, score);
    }

    // The input vector: the reference haplotype first, then every one added.
    std::vector<Haplotype*> all() const {
        std::vector<Haplotype*> v;
        for (auto& h : owned_) v.push_back(h.get());
        return v;
    }

private:
    Haplotype* make(const std::string& text, const Cigar& cigar, bool isRef, double score) {
        auto h = std::make_unique<OwnedHaplotype>();
        h->text = text;
        // Taken after text is assigned, since the assignment may move its storage.
        h->bases = h->text.data();
        h->len = text.size();
        // The end follows from the CIGAR, so a haplotype built by add covers [1000, 1600) whatever
        // its own length.
        h->loc = {kStart, kStart + cigar.getReferenceLength(), "chr1"};
        h->cigar = cigar;
        h->isRef = isRef;
        h->score = score;
        owned_.push_back(std::move(h));
        return owned_.back().get();
    }

    Haplotype* ref_ = nullptr;
    std::vector<std::unique_ptr<OwnedHaplotype>> owned_;
};

// 600 random bases with CACACA G at 1301 (after the anchor at 1300), AAAA at
// 1401 (after a G at 1400) and CTG after a G at 1450.
std::string referenceBases() {
    // The seed is fixed, so repeated calls return the same bases and tests can build the text
    // separately. The replacements keep the length at 600.
    std::mt19937 rng(29);
    std::string s = randomSeq(rng, 600);
    s.replace(301, 7, "CACACAG");
    s.replace(400, 6, "GAAAAC");
    s.replace(450, 4, "GCTG");
    return s;
}

char otherBase(char b) { return b == 'A' ? 'C' : 'A'; }

struct Output {
    std::vector<std::unique_ptr<Haplotype>> haplotypes;
    // Placeholder values that a call without events must leave as they are; NoEventsChangesNothing
    // looks for them.
    GenomeLoc active{1, 2, "unset"}, extended{3, 4, "unset"};

    // trim hands over plain pointers that the caller has to delete; own moves them into
    // unique_ptrs and clears raw so that none is held twice.
    std::vector<Haplotype*> raw;
    void own() {
        for (Haplotype* h : raw) haplotypes.emplace_back(h);
        raw.clear();
    }
    const Haplotype* refOutput() const {
        for (auto& h : haplotypes)
            if (h->isRef) return h.get();
        return nullptr;
    }
};

Output trim(const Trimmer& t, const Haplotypes& hs, GenomeLoc region, int32_t extension,
            const std::vector<Event>& given = {}, FILE* debug = nullptr) {
    Output o;
    t.trim(region, extension, hs.ref(), hs.all(), given, o.active, o.extended, o.raw, debug);
    o.own();
    return o;
}

Output trimGiven(const Trimmer& t, const Haplotypes& hs, GenomeLoc region) {
    Output o;
    // The list of given events is empty, so the regions come from the events of the haplotypes
    // themselves.
    t.trimWithGivenEvents(region, hs.ref(), hs.all(), {}, o.active, o.extended, o.raw, nullptr);
    o.own();
    return o;
}

// Regions are zero based and half open, but toString prints start + 1 and end, so this one reads
// "chr1:1291-1310". An event [1300, 1301) likewise prints as 1301-1301.
const GenomeLoc kRegion{1290, 1310, "chr1"};

TEST(Trimmer, NoEventsChangesNothing) {
    Haplotypes hs(referenceBases());
    // Without edits this haplotype equals the reference, so there is no event to trim around and
    // not even the reference haplotype is output.
    hs.add({}, 1.0);
    for (bool given : {false, true}) {
        Output o = given ? trimGiven(Trimmer(), hs, kRegion) : trim(Trimmer(), hs, kRegion, 100);
        EXPECT_TRUE(o.haplotypes.empty());
        EXPECT_EQ(o.active.start, 1);
        EXPECT_STREQ(o.extended.contigName, "unset");
    }
}

TEST(Trimmer, RegionsOfTrim) {
    const std::string ref = referenceBases();
    const Edit snp{1300, 1, std::string(1, otherBase(ref[300]))};
    struct Case {
        const char* what;
        std::vector<std::vector<Edit>> haplotypes;
        bool spanOnly;
        int32_t extension;
        GenomeLoc region;
        std::string active, extended;
    };
    // In the first row the event [1300, 1301) padded by 20 is [1280, 1321), which passes the
    // region [1290, 1310) by 10 on the left and 11 on the right. Both sides grow by 11, giving
    // [1279, 1321). The insertion inside would reach further but is held 25 from the region, at
    // [1265, 1335). In the last row 1005 - 11 = 994 is held at 1000.
    const Case cases[] = {
        // Substitutions only: padding 20, then grown by the larger margin (11).
        {"substitution", {{snp}}, false, 100, kRegion, "chr1:1291-1310", "chr1:1280-1321"},
        {"short extension", {{snp}}, false, 5, kRegion, "chr1:1291-1310", "chr1:1286-1315"},
        // An insertion overlapping the region pads the whole set by 150; one
        // outside it does not.
        {"insertion inside", {{snp}, {{1306, 0, "TT"}}}, false, 100, kRegion, "chr1:1291-1310", "chr1:1266-1335"},
        {"insertion outside", {{snp}, {{1450, 0, "TT"}}}, false, 100, kRegion, "chr1:1291-1310", "chr1:1280-1321"},
        // The events' span; the extension is capped by the 20-base margin.
        {"event span only", {{snp}}, true, 100, kRegion, "chr1:1301-1301", "chr1:1281-1321"},
        // Near the reference haplotype's start the padding stops there.
        {"at the start", {{{1010, 1, std::string(1, otherBase(ref[10]))}}}, false, 100, {1005, 1020, "chr1"},
         "chr1:1006-1020", "chr1:1001-1031"},
    };
    for (const Case& c : cases) {
        Haplotypes hs(ref);
        double score = 1;
        for (const auto& edits : c.haplotypes) hs.add(edits, score++);
        Trimmer t;
        t.eventSpanOnly = c.spanOnly;
        Output o = trim(t, hs, c.region, c.extension);
        EXPECT_EQ(o.active.toString(), c.active) << c.what;
        EXPECT_EQ(o.extended.toString(), c.extended) << c.what;
        // Without the extending switches the haplotype region is the extended one.
        const Haplotype* r = o.refOutput();
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->loc.toString(), c.extended) << c.what;
        EXPECT_EQ(r->cigar.toString(), std::to_string(r->loc.end - r->loc.start) + "M") << c.what;
        EXPECT_EQ(std::string(r->bases, r->len), ref.substr(size_t(r->loc.start - kStart), r->len)) << c.what;
    }
}

TEST(Trimmer, GivenEventsShapeTheRegions) {
    const std::string ref = referenceBases();
    Haplotypes hs(ref);
    Event e;
    e.type = Event::SUBSTITUTION;
    e.loc = {1300, 1301, "chr1"};
    // hs holds only the reference, so the given event alone shapes the regions; the result is the
    // same as for the substitution row above.
    Output o = trim(Trimmer(), hs, kRegion, 100, {e});
    EXPECT_EQ(o.extended.toString(), "chr1:1280-1321");
    ASSERT_EQ(o.haplotypes.size(), 1u);
    EXPECT_TRUE(o.haplotypes[0]->isRef);
}

TEST(Trimmer, RepeatAwarePadding) {
    const std::string ref = referenceBases();
    struct Case {
        const char* what;
        Edit edit;
        int32_t padding;
    };
    // With a repeat the padding is the larger of the two repeat lengths plus 75: max(8, 6) + 75 =
    // 83, max(6, 4) + 75 = 81 and max(4, 3) + 75 = 79. An indel without one gets 150.
    const Case cases[] = {
        // Unit CA; alternate repeat 2 + 6, reference repeat 6: 8 + 75.
        {"CA into CACACA", {1301, 0, "CA"}, 83},
        // The same repeat entered one base later: ACACA after the anchor C,
        // 4 and 6 in whole units.
        {"AC into CACACA after its first C", {1302, 0, "AC"}, 81},
        // One A of AAAA deleted: reference repeat 4, alternate 3.
        {"A out of AAAA", {1401, 1, ""}, 79},
        {"AA out of AAAA", {1401, 2, ""}, 79},
        // The following bases do not continue the unit for a whole unit.
        {"CA before CT", {1451, 0, "CA"}, 150},
        {"unrelated insertion", {1350, 0, "GTGTC"}, 150},
    };
    for (const Case& c : cases) {
        Haplotypes hs(ref);
        std::vector<Edit> edits = {c.edit};
        Haplotype* h = hs.add(edits, 1);
        std::vector<Event> events;
        h->getEvents(hs.ref(), events, 0);
        // The edit must come out as a single event, since only events[0] is measured.
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(Trimmer().repeatPadding(events[0], hs.ref()), c.padding) << c.what;
    }
}

TEST(Trimmer, RegionsOfTrimWithGivenEvents) {
    const std::string ref = referenceBases();
    const Edit ca{1301, 0, "CA"};
    const Edit snp{1305, 1, std::string(1, otherBase(ref[305]))};
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        int32_t regionPadding;
        std::string active, extended;
    };
    // Each event is padded by its own amount and the union is taken. In the last row the insertion
    // [1300, 1301) with 83 gives [1217, 1384), and the substitution [1305, 1306) with 20 gives
    // [1285, 1326), which lies inside. Padding the joined span by 83 would end at 1389 instead.
    // With a region padding of 25 the result is held to [1265, 1335).
    const Case cases[] = {
        // Padded by 83 either side, held within the region padding (25).
        {"repeat insertion", {ca}, 25, "chr1:1301-1301", "chr1:1266-1335"},
        {"repeat insertion, wide region padding", {ca}, 300, "chr1:1301-1301", "chr1:1218-1384"},
        {"substitution", {snp}, 300, "chr1:1306-1306", "chr1:1286-1326"},
        {"both", {ca, snp}, 300, "chr1:1301-1306", "chr1:1218-1384"},
    };
    for (const Case& c : cases) {
        Haplotypes hs(ref);
        hs.add(c.edits, 1);
        Trimmer t;
        t.regionPadding = c.regionPadding;
        Output o = trimGiven(t, hs, kRegion);
        EXPECT_EQ(o.active.toString(), c.active) << c.what;
        EXPECT_EQ(o.extended.toString(), c.extended) << c.what;
    }
}

TEST(Trimmer, TrimCigarByReferenceOffsets) {
    struct Case {
        const char* cigar;
        int start, end;
        const char* cut;
        int alnStart, alnEnd;
    };
    // start and end count reference bases, alnStart and alnEnd read bases. Cutting "5M2I5M" to [3,
    // 8) keeps two matches, the whole insertion and three matches, so the read range is 3 to 3 + 7
    // = 10; deleted bases add nothing to it.
    const Case cases[] = {
        {"10M", 2, 5, "3M", 2, 5},
        {"5M2I5M", 3, 8, "2M2I3M", 3, 10},
        {"5M2I5M", 5, 10, "2I5M", 7, 12},    // the insertion right after the cut's anchor stays
        {"5M2I5M", 0, 5, "5M", 0, 5},        // and one right at the end does not
        {"5M3D5M", 6, 13, "2D5M", 5, 10},    // a cut inside a deletion starts with it
        {"5M3D5M", 2, 6, "3M1D", 2, 5},
        {"5M2D", 0, 7, "5M2D", 0, 5},
        {"2S8M", 0, 8, "2S8M", 0, 10},
        {"2S8M", 3, 8, "5M", 5, 10},         // clipped bases lie before the cut
        {"8M2S", 0, 8, "8M2S", 0, 10},
        {"8M2S", 0, 6, "6M", 0, 6},
        {"3=2X3=", 1, 7, "2=2X2=", 1, 7},
    };
    for (const Case& c : cases) {
        // The outputs start with unrelated values, so that one left as it was, or a CIGAR appended
        // to instead of replaced, would show.
        Cigar out = Cigar::parse("9M");
        int s = -5, e = -5;
        Trimmer::trimCigar(Cigar::parse(c.cigar), c.start, c.end, out, s, e);
        EXPECT_EQ(std::make_tuple(out.toString(), s, e), std::make_tuple(std::string(c.cut), c.alnStart, c.alnEnd))
            << c.cigar << " [" << c.start << ", " << c.end << ")";
    }
}

TEST(TrimmerDeathTest, BrokenCigarsStop) {
    Cigar out;
    int s, e;
    EXPECT_DEATH(Trimmer::trimCigar(Cigar::parse("5M1N5M"), 2, 9, out, s, e), "Assertion `0' failed");
    // Start 7 lies past the five reference bases of the CIGAR, so there is no read offset to
    // report for it.
    EXPECT_DEATH(Trimmer::trimCigar(Cigar::parse("5M"), 7, 9, out, s, e), "alnStart >= 0 && alnEnd >= 0");
}

TEST(Trimmer, EqualCutsCollapseAndTheEarliestWins) {
    const std::string ref = referenceBases();
    Haplotypes hs(ref);
    const Edit snp{1300, 1, std::string(1, otherBase(ref[300]))};
    const Edit far{1500, 1, std::string(1, otherBase(ref[500]))};
    hs.add({far}, 3);        // equals the reference inside the haplotype region
    hs.add({snp}, 1);
    hs.add({snp, far}, 2);
    // The haplotype region is [1279, 1321), so the change at 1500 is cut away and four inputs
    // leave two distinct cuts. The reference stays rather than its equal with score 3, and score 1
    // rather than score 2.
    Output o = trim(Trimmer(), hs, kRegion, 100);
    ASSERT_EQ(o.haplotypes.size(), 2u);
    int refs = 0;
    for (auto& h : o.haplotypes) {
        EXPECT_EQ(h->loc.toString(), "chr1:1280-1321");
        EXPECT_EQ(h->score, h->isRef ? 0.0 : 1.0);
        refs += h->isRef;
    }
    EXPECT_EQ(refs, 1);
    // Same length, so ordered by bases.
    EXPECT_LT(std::string(o.haplotypes[0]->bases, 42), std::string(o.haplotypes[1]->bases, 42));
}

TEST(Trimmer, OutputIsOrderedByLengthThenBases) {
    const std::string ref = referenceBases();
    Haplotypes hs(ref);
    hs.add({{1295, 0, "TTT"}}, 1);
    hs.add({{1298, 2, ""}}, 2);
    hs.add({{1300, 1, std::string(1, otherBase(ref[300]))}}, 3);
    // The indels widen the region to [1265, 1335), 70 reference bases, so the cuts have 68, 70, 70
    // and 73 bases: the deletion comes first and the insertion last.
    Output o = trim(Trimmer(), hs, kRegion, 100);
    ASSERT_EQ(o.haplotypes.size(), 4u);
    for (size_t i = 1; i < o.haplotypes.size(); ++i) {
        const Haplotype &a = *o.haplotypes[i - 1], &b = *o.haplotypes[i];
        EXPECT_TRUE(a.len < b.len || (a.len == b.len && std::string(a.bases, a.len) < std::string(b.bases, b.len)));
    }
    EXPECT_EQ(o.haplotypes.front()->cigar.toString().find('D') != std::string::npos, true);
    EXPECT_EQ(o.haplotypes.back()->cigar.toString().find('I') != std::string::npos, true);
}

TEST(Trimmer, CutsAtIndelsAreDroppedUnlessExtendedOverThem) {
    const std::string ref = referenceBases();
    const Edit snp{1300, 1, std::string(1, otherBase(ref[300]))};
    // The haplotype region starts at 1279: inside this deletion of 1276-1279,
    // and right after the anchor of the insertion before 1279.
    const Edit del{1276, 4, ""};
    const Edit ins{1279, 0, "GG"};
    for (bool extend : {false, true}) {
        Haplotypes hs(ref);
        hs.add({snp}, 1);
        hs.add({del}, 2);
        hs.add({ins}, 3);
        Trimmer t;
        t.extendOverIndels = extend;
        // Both indels lie left of the active region [1290, 1310), so the padding comes from snp
        // alone; they matter only for where the cut starts.
        Output o = trim(t, hs, kRegion, 100);
        // The scores serve as names: 0 is the reference, 1 snp, 2 del and 3 ins.
        std::set<double> scores;
        for (auto& h : o.haplotypes) scores.insert(h->score);
        if (!extend) {
            EXPECT_EQ(o.extended.toString(), "chr1:1280-1321");
            EXPECT_EQ(scores, (std::set<double>{0, 1}));
        } else {
            // Marked around the deletion from 1274 and the insertion from
            // 1277: the start steps left to the first unmarked position.
            EXPECT_EQ(o.extended.toString(), "chr1:1274-1321");
            EXPECT_EQ(scores, (std::set<double>{0, 1, 2, 3}));
            for (auto& h : o.haplotypes) {
                if (h->score == 2) {
                    // Bases 1273 to 1275, the four deleted ones, then 1280 to 1320: 3 + 4 + 41 =
                    // 48 reference bases, the length of [1273, 1321).
                    EXPECT_EQ(h->cigar.toString(), "3M4D41M");
                }
            }
        }
    }
}

TEST(Trimmer, ExtendByDeletionsGrowsTheHaplotypeRegion) {
    const std::string ref = referenceBases();
    const Edit snp{1300, 1, std::string(1, otherBase(ref[300]))};
    const Edit inside{1283, 3, ""};     // event [1282, 1286): 4 inside the region
    const Edit outside{1501, 10, ""};   // event [1500, 1511): far beyond it
    struct Case {
        const char* what;
        std::vector<std::vector<Edit>> haplotypes;
        std::string haplotypeRegion;
    };
    // The inside deletion adds its 4 to both ends of [1279, 1321), giving [1275, 1325), printed as
    // 1276-1325. The far one outweighs it within the same haplotype, so nothing grows. Totals are
    // kept per haplotype, so in the last row it takes nothing away from the other one.
    const Case cases[] = {
        {"one deletion", {{snp}, {inside}}, "chr1:1276-1325"},
        {"a deletion outside counts negatively", {{snp}, {inside, outside}}, "chr1:1280-1321"},
        {"the largest total wins", {{snp}, {inside, outside}, {inside}}, "chr1:1276-1325"},
    };
    for (const Case& c : cases) {
        Haplotypes hs(ref);
        double score = 1;
        for (const auto& edits : c.haplotypes) hs.add(edits, score++);
        Trimmer t;
        t.extendByDeletions = true;
        Output o = trim(t, hs, kRegion, 100);
        // Only the region used to cut haplotypes grows; the extended active region keeps the value
        // it has without the switch.
        EXPECT_EQ(o.extended.toString(), "chr1:1280-1321") << c.what;
        ASSERT_NE(o.refOutput(), nullptr) << c.what;
        EXPECT_EQ(o.refOutput()->loc.toString(), c.haplotypeRegion) << c.what;
    }
}

// Every cut covers its bases and its location exactly, and carries only
// events its source haplotype had.
TEST(Trimmer, CutsCoverTheirHaplotypesAndInventNoEvents) {
    const std::string ref = referenceBases();
    std::mt19937 rng(31);
    for (int round = 0; round < 40; ++round) {
        Haplotypes hs(ref);
        for (int k = 0; k < 8; ++k) {
            std::vector<Edit> edits;
            // Steps of at least 12 keep edits apart, as a deletion takes at most five bases, and
            // the bounds keep them inside the reference with bases left on both sides.
            for (int32_t p = kStart + 5 + int32_t(rng() % 20); p < kStart + 590; p += 12 + int32_t(rng() % 40)) {
                switch (rng() % 4) {
                case 0: edits.push_back({p, 1, std::string(1, otherBase(ref[size_t(p - kStart)]))}); break;
                case 1: edits.push_back({p, 0, randomSeq(rng, int(1 + rng() % 4))}); break;
                case 2: edits.push_back({p, int32_t(1 + rng() % 5), ""}); break;
                default: break;
                }
            }
            hs.add(edits, k);
        }
        // Events are compared by place and bases, not by offset, because a cut's offsets count
        // from its own first base. The set pools the events of all inputs of the round.
        std::set<std::tuple<int32_t, int32_t, std::string>> known;
        for (const Haplotype* h : hs.all()) {
            std::vector<Event> ev;
            h->getEvents(hs.ref(), ev, 0);
            for (const Event& e : ev) known.emplace(e.loc.start, e.loc.end, std::string(h->bases + e.offset, size_t(e.length)));
        }
        Trimmer t;
        // The switches follow the round number so that their settings mix. trimGiven runs in
        // rounds 1, 5, 9 and so on, which are odd, so here it is used only with extendOverIndels
        // on.
        t.extendOverIndels = round % 2;
        t.extendByDeletions = round % 3 == 0;
        // The region starts between 1020 and 1519 and is 1 to 60 bases long, so it stays inside
        // the reference.
        const int32_t s = kStart + 20 + int32_t(rng() % 500);
        Output o = round % 4 == 1 ? trimGiven(t, hs, {s, s + 1 + int32_t(rng() % 60), "chr1"})
                                  : trim(t, hs, {s, s + 1 + int32_t(rng() % 60), "chr1"}, int32_t(rng() % 120));
        for (auto& h : o.haplotypes) {
            // Both lengths are asserted before getEvents, which relies on the CIGAR, bases and
            // location fitting together.
            ASSERT_EQ(size_t(h->cigar.getReadLength()), h->len) << h->cigar.toString();
            ASSERT_EQ(h->cigar.getReferenceLength(), h->loc.end - h->loc.start) << h->cigar.toString();
            std::vector<Event> ev;
            h->getEvents(hs.ref(), ev, 0);
            for (const Event& e : ev)
                EXPECT_TRUE(known.count({e.loc.start, e.loc.end, std::string(h->bases + e.offset, size_t(e.length))}))
                    << round << " " << e.loc.toString();
        }
    }
}

TEST(Trimmer, DebugListsTheRegionsAndHaplotypes) {
    const std::string ref = referenceBases();
    Haplotypes hs(ref);
    hs.add({{1300, 1, std::string(1, otherBase(ref[300]))}}, 1);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Output o = trim(Trimmer(), hs, kRegion, 100, {}, f);
    const std::string text = readAll(f);
    std::fclose(f);
    ASSERT_EQ(o.haplotypes.size(), 2u);
    std::vector<std::string> lines = splitLines(text);
    // A title, three regions, the reference and one line for each of the two outputs: 1 + 3 + 1 +
    // 2 = 7.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], "after trim :");
    EXPECT_EQ(lines[1], "active region chr1:1291-1310");
    EXPECT_EQ(lines[2], "extended active region chr1:1280-1321");
    EXPECT_EQ(lines[3], "haplotype region chr1:1280-1321");
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(lines[4].rfind("refHaplotype : bases=", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find(",isRef=t,score=0*.001,cigar=42M,events=EventMap{}"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5].rfind("0 : bases=", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6].rfind("1 : bases=", 0), 0u) << lines[6];
    EXPECT_NE(text.find("EventMap{chr1:1301-1301/"), std::string::npos) << text;

    // One haplotype left: nothing written.
    FILE* g = std::tmpfile();
    Haplotypes alone(ref);
    Event e;
    e.loc = {1300, 1301, "chr1"};
    trim(Trimmer(), alone, kRegion, 100, {e}, g);
    EXPECT_EQ(readAll(g), "");
    std::fclose(g);
}

}  // namespace
