// The per-position read walks of the Haplotyper: activity evidence (depth,
// base quality floor, deletions, bases beside indels and soft clips, the
// adapter cut, haploid rows) and reference confidence (short clips,
// informative bases, and a brute-force oracle on random pileups).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/PositionWalks.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

// Holds 76 bases, loci 0 to 75. Reads whose bases are derived from it have to end by locus 75,
// since add() does not check the index.
const std::string kRef = "ACGTTGCAACGTAGCTAGCTAGGATCCATGCAAGTCGATCGTAGCTAGCTTTAGCATCGACTGACTAGCATCGACT";

// Feeds reads to the walks and holds what they write. owned keeps the reads alive while reads
// lists the raw pointers the activity walk takes. walk and the reads point at members of this
// object, so a Pileup must stay where it was built and not be copied or moved.
struct Pileup {
    Pileup()
    {
        group.sampleIndex = 0;
        walk.readSampleColumn = &columns;
    }
    // A read of spec whose bases are the reference's unless given.
    Read* add(ReadSpec spec)
    {
        if (spec.bases.empty()) {
            std::string b;
            int32_t r = spec.pos;
            size_t n = 0;
            for (size_t i = 0; i < spec.cigar.size(); ++i) {
                if (isdigit((unsigned char)spec.cigar[i])) {
                    n = n * 10 + (size_t)(spec.cigar[i] - '0');
                    continue;
                }
                const char op = spec.cigar[i];
                for (size_t k = 0; k < n; ++k) {
                    if (op == 'M' || op == 'S' || op == 'I')
                        b += op == 'M' ? kRef[(size_t)r + k] : 'T';
                }
                if (op == 'M' || op == 'D')
                    r += (int32_t)n;
                n = 0;
            }
            spec.bases = b;
        }
        owned.push_back(buildRead(spec));
        owned.back()->readGroup = &group;
        // The pointer survives later growth of owned, which moves the unique_ptrs but not the
        // reads they hold.
        reads.push_back(owned.back().get());
        return owned.back().get();
    }
    void activity(const PositionQualTable& table, Locus a = 0, Locus b = (Locus)kRef.size())
    {
        // The last argument is the highest genotype index. A haploid table gives 3 - 1 = 2,
        // because activity rows are at least diploid in shape.
        work.reset((int32_t)(b - a), 1, table.wideWidth() - 1);
        // The reference pointer is advanced to locus a, and work is indexed from there too, so
        // evidence() and depth() can take loci directly only while a is 0, as in all calls here.
        addActivityEvidence(reads, a, b, reinterpret_cast<const uint8_t*>(kRef.data()) + a, table, walk, work);
    }
    // A depth entry packs the read count together with kEvidenceBit, so either one is read through
    // the mask.
    bool evidence(Locus p) const { return (work.depth[p] & kEvidenceBit) != 0; }
    int32_t depth(Locus p) const { return work.depth[p] & ~kEvidenceBit; }

    ReadGroup group;
    std::vector<int32_t> columns{0};
    WalkSettings walk;
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    PositionWork work;
};

TEST(ActivityEvidence, LowQualityBasesGiveDepthWithoutEvidence)
{
    PositionQualTable table(2);
    Pileup p;
    ReadSpec s{"20M", 10};
    s.bases = std::string(20, 'N');
    s.quals.assign(20, 10);   // at the floor: not above min_base_qual
    p.add(s);
    p.activity(table);
    for (Locus i = 10; i < 30; ++i) {
        EXPECT_EQ(p.depth(i), 1);
        EXPECT_FALSE(p.evidence(i));
        EXPECT_EQ(p.work.at(0, (int32_t)i)[0], 0.0);
    }
    std::vector<GenotypeLikelihoods> gls(1);
    std::vector<double> activity(kRef.size());
    std::vector<int32_t> spread(kRef.size());
    int calls = 0;
    computeActivity(p.work, 2, gls, [&](const std::vector<GenotypeLikelihoods>&, double&, double&) { return ++calls; },
                    activity.data(), spread.data());
    // With no evidence bit set, the calling function is not run and the activity stays 0, although
    // depth is 1 over twenty loci.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(activity[15], 0.0);
}

TEST(ActivityEvidence, DeletionsCountOnlyUpToQuality29)
{
    PositionQualTable table(2);
    // A deleted base has no quality of its own and counts like one of quality 30, which passes a
    // floor of 29 but not one of 30. Its depth counts in both cases. 10M from locus 5 puts the
    // deletion at loci 15 and 16.
    for (int minQual : {29, 30}) {
        Pileup p;
        p.walk.minBaseQual = minQual;
        ReadSpec s{"10M2D10M", 5};
        s.quals.assign(20, 40);
        p.add(s);
        p.activity(table);
        SCOPED_TRACE(minQual);
        EXPECT_EQ(p.evidence(15), minQual <= 29);
        EXPECT_EQ(p.evidence(16), minQual <= 29);
        EXPECT_EQ(p.depth(15), 1);
    }
}

// Matching bases next to an insertion, a deletion or a soft clip are
// evidence; the soft clip also feeds the running mean of clip counts.
TEST(ActivityEvidence, BasesBesideIndelsAndClipsAreEvidence)
{
    PositionQualTable table(2);
    Pileup p;
    // The first block covers loci 0 to 9 and the second starts at 10, so the insertion lies
    // between 9 and 10; one step further out, 8 and 11 are ordinary matches.
    p.add({"10M1I10M", 0});
    ReadSpec clipped{"6S20M", 40};
    p.add(clipped);
    p.activity(table);
    EXPECT_FALSE(p.evidence(8));
    EXPECT_TRUE(p.evidence(9));
    EXPECT_TRUE(p.evidence(10));
    EXPECT_FALSE(p.evidence(11));
    EXPECT_TRUE(p.evidence(40));
    EXPECT_FALSE(p.evidence(41));
    EXPECT_EQ(p.work.counts[40], 1);
    EXPECT_EQ(p.work.means[40], 6.0);
    // A matching base elsewhere supports the reference: genotype 0 is best.
    const double* acc = p.work.at(0, 5);
    EXPECT_GT(acc[0], acc[2]);
}

// A short fragment's forward read stops counting depth at the fragment end.
TEST(ActivityEvidence, AdapterReadThroughIsCut)
{
    PositionQualTable table(2);
    // Counted loci are half open. The read covers 10 to 59; a fragment of 30 from locus 10 ends at
    // 40, so loci 40 to 59 are read-through and lose their depth. flag holds SAM bits: 0x1 paired,
    // 0x8 mate unmapped, 0x10 reverse, 0x20 mate reverse.
    struct Case {
        uint16_t flag;
        int32_t mpos, isize;
        Locus firstCounted, endCounted;
    };
    const Case cases[] = {
        {0x1 | 0x20, 12, 30, 10, 40},     // forward, fragment of 30 bases from 10
        {0x1 | 0x20, 12, 101, 10, 60},    // long fragment: uncut
        {0x1 | 0x10, 20, -30, 20, 60},    // reverse read past its mate's start + 1: starts at the mate
        {0x1, 12, 30, 10, 60},            // same orientation: uncut
        {0x1 | 0x20 | 0x8, 12, 30, 10, 60}, // mate unmapped: uncut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        Pileup p;
        ReadSpec s{"50M", 10};
        s.flag = c.flag;
        s.mpos = c.mpos;
        s.isize = c.isize;
        p.add(s);
        p.activity(table);
        for (Locus i = 0; i < 70; ++i)
            EXPECT_EQ(p.depth(i), i >= c.firstCounted && i < c.endCounted ? 1 : 0) << i;
    }
}

TEST(ActivityEvidence, HaploidActivityUsesDiploidShapedRows)
{
    PositionQualTable table(1);
    Pileup p;
    ReadSpec s{"20M", 0};
    s.bases = kRef.substr(0, 20);
    // Picks a base sure to differ from the reference: locus 5 is G, so the read gets A.
    s.bases[5] = s.bases[5] == 'A' ? 'C' : 'A';
    p.add(s);
    p.activity(table);
    ASSERT_EQ(p.work.width, 3);
    const double* row = table.row(PositionQualTable::kWideBase + 30);
    const double* acc = p.work.at(0, 5);
    // A mismatch adds the row reversed, so acc[2] receives row[0], the highest entry, even though
    // the table is haploid.
    for (int k = 0; k <= 2; ++k)
        EXPECT_DOUBLE_EQ(acc[k], row[2 - k]);
    EXPECT_TRUE(p.evidence(5));
}

TEST(ActivityEvidence, ActivityFromQualOrMinusQual)
{
    PositionQualTable table(2);
    Pileup p;
    for (int i = 0; i < 4; ++i) {
        ReadSpec s{"20M", 0};
        s.name = "r" + std::to_string(i);
        s.bases = kRef.substr(0, 20);
        s.bases[5] = s.bases[5] == 'A' ? 'C' : 'A';
        p.add(s);
    }
    p.activity(table);
    std::vector<GenotypeLikelihoods> gls(1);
    std::vector<double> activity(kRef.size());
    std::vector<int32_t> spread(kRef.size());
    for (bool passes : {true, false}) {
        // computeActivity clears the evidence bit, as checked at the end of the loop, so the
        // second round has to set it again for the position to be called.
        p.work.depth[5] |= kEvidenceBit;
        computeActivity(p.work, 2, gls,
                        [&](const std::vector<GenotypeLikelihoods>& g, double& qual, double&) {
                            EXPECT_EQ(g[0].ploidy, 2);
                            EXPECT_EQ(g[0].gl[2], 0.0);   // all four reads show the ALT
                            qual = 20;
                            return passes ? 1 : 0;
                        },
                        activity.data(), spread.data());
        // A passing position gets 1 - 10^(-20 / 10) = 0.99; a failing one gets the negated
        // quality, so the sign tells the two apart.
        EXPECT_DOUBLE_EQ(activity[5], passes ? 0.99 : -20.0);
        EXPECT_FALSE(p.evidence(5));
    }
}

ReadClip wholeClip(Read* r)
{
    // Ends are exclusive. Read offsets run over the whole read, which suits the reads used here as
    // they carry no soft clips.
    ReadClip c;
    c.read = r;
    c.readStart = 0;
    c.readEnd = r->len;
    c.refStart = r->pos;
    c.refEnd = r->end;
    return c;
}

TEST(RefConfidence, ShortClipsAndUninformativeReads)
{
    PositionQualTable table(2);
    Pileup p;
    // Nine bases are one short of the ten a clip needs, so nothing is counted.
    std::vector<ReadClip> clips{wholeClip(p.add({"9M", 30}))};
    p.work.reset((int32_t)kRef.size(), 1, 2);
    addRefConfidence(clips, 0, (Locus)kRef.size(), reinterpret_cast<const uint8_t*>(kRef.data()), 0,
                     (Locus)kRef.size(), table, p.walk, p.work);
    for (Locus i = 30; i < 39; ++i)
        EXPECT_EQ(p.work.depth[i], 0);
    // Ten bases, but fewer than the largest indel beyond the stretch: no
    // base is informative, so the reference confidence drops to nothing.
    clips = {wholeClip(p.add({"15M", 60}))};
    p.work.reset((int32_t)kRef.size(), 1, 2);
    addRefConfidence(clips, 0, (Locus)kRef.size(), reinterpret_cast<const uint8_t*>(kRef.data()), 0,
                     (Locus)kRef.size(), table, p.walk, p.work);
    // From locus 60 the read has 15 bases and the reference 16. Less the largest indel of 10, only
    // offsets 0 to 4 can be informative, and locus 70 is offset 10: it has depth, but its row is
    // capped to zeros.
    EXPECT_EQ(p.work.depth[70], 1);
    EXPECT_EQ(p.work.counts[70], 0);
    for (int k = 0; k <= 2; ++k)
        EXPECT_EQ(p.work.at(0, 70)[k], 0.0);
}

// Brute force: every clip's bases laid out by reference position, stretches
// judged on their own, rows added one base at a time.
void oracle(const std::vector<ReadClip>& clips, const std::string& ref, const PositionQualTable& table,
            std::vector<std::vector<double>>& acc, std::vector<int32_t>& depth, std::vector<int32_t>& informative)
{
    const int32_t W = table.ploidy();
    for (const ReadClip& c : clips) {
        Read& r = *c.read;
        if (c.readEnd - c.readStart < 10)
            continue;
        const uint8_t* b = r.getBases();
        const uint8_t* q = r.getQuals();
        // Reference position of each read base; -1 stays for inserted bases, which have none and
        // are skipped when rows are added.
        std::vector<int64_t> refOf((size_t)r.len, -1);
        // Marks M bases touching an insertion or deletion. They count as non-reference evidence
        // even when they match.
        std::vector<char> border((size_t)r.len, 0);
        std::vector<std::pair<int32_t, int32_t>> stretches;   // read offsets of M runs
        std::vector<int64_t> deleted;
        int64_t rp = r.pos;
        int32_t qo = 0;
        std::string ops;
        for (uint32_t k = 0; k < r.n_cigar_op; ++k)
            ops += "MIDNSHP=X"[r.cigarWord(k) & 0xf];
        for (uint32_t k = 0; k < r.n_cigar_op; ++k) {
            const uint32_t l = r.cigarWord(k) >> 4;
            const char op = ops[k];
            if (op == 'M') {
                stretches.emplace_back(qo, qo + (int32_t)l);
                for (uint32_t j = 0; j < l; ++j)
                    refOf[(size_t)qo + j] = rp + j;
                if (k > 0 && (ops[k - 1] == 'I' || ops[k - 1] == 'D'))
                    border[(size_t)qo] = 1;
                if (k + 1 < ops.size() && (ops[k + 1] == 'I' || ops[k + 1] == 'D'))
                    border[(size_t)qo + l - 1] = 1;
                rp += l, qo += (int32_t)l;
            } else if (op == 'I') {
                qo += (int32_t)l;
            } else if (op == 'D') {
                for (uint32_t j = 0; j < l; ++j)
                    deleted.push_back(rp + j);
                rp += l;
            }
        }
        std::vector<char> inf((size_t)r.len, 0);
        for (auto [s0, e0] : stretches) {
            const int32_t s = std::max(s0, c.readStart), e = std::min(e0, c.readEnd);
            if (s >= e)
                continue;
            std::unique_ptr<bool[]> mark(new bool[(size_t)(e - s)]());
            // The read length runs to the clip's end, not the stretch's, because shifted
            // alignments look up to 10 bases further. For a whole 10M2I10M read the first stretch
            // has 22 - 10 = 12 positions to judge, enough for all its 10 bases; given only its own
            // length it would have none.
            markIndelInformative(b + s, q + s, c.readEnd - s, reinterpret_cast<const uint8_t*>(ref.data()) + refOf[(size_t)s],
                                 (int32_t)ref.size() - (int32_t)refOf[(size_t)s], e - s, 10, mark.get());
            for (int32_t j = s; j < e; ++j)
                inf[(size_t)j] = mark[(size_t)(j - s)];
        }
        // Deletions inside the clip's reference range count as non-reference at quality 30.
        for (int64_t p : deleted)
            if (p >= c.refStart && p < c.refEnd) {
                addReversedPositionRow(acc[(size_t)p].data(), table.row(30), W);
                ++depth[(size_t)p];
            }
        for (int32_t j = c.readStart; j < c.readEnd; ++j) {
            if (refOf[(size_t)j] < 0)
                continue;
            const size_t p = (size_t)refOf[(size_t)j];
            // A base of quality 6 or less adds no depth and no row, yet its informative mark is
            // still added below.
            if (q[j] > 6) {
                ++depth[p];
                if (b[j] == (uint8_t)ref[p] && !border[(size_t)j])
                    addPositionRow(acc[p].data(), table.row(q[j]), W);
                else
                    addReversedPositionRow(acc[p].data(), table.row(q[j]), W);
            }
            informative[p] += inf[(size_t)j];
        }
    }
    // The cap comes after all clips because it needs each position's final informative count. Rows
    // still at zero are left alone.
    for (size_t p = 0; p < acc.size(); ++p)
        if (std::any_of(acc[p].begin(), acc[p].end(), [](double v) { return v != 0; }))
            capRefConfidence(acc[p].data(), W, informative[p], table);
}

TEST(RefConfidence, MatchesBruteForceOnRandomPileups)
{
    std::mt19937 rng(17);
    for (int ploidy : {1, 2, 3}) {
        PositionQualTable table(ploidy);
        for (int round = 0; round < 20; ++round) {
            // 300 bases leave room for the longest read: it starts by 199 and spans at most 39 + 4
            // + 39 = 82, so no substr below comes up short.
            std::string ref(300, 'A');
            for (char& c : ref)
                c = "ACGT"[rng() & 3];
            Pileup p;
            std::vector<ReadClip> clips;
            for (int i = 0; i < 30; ++i) {
                const int32_t pos = (int32_t)(rng() % 200);
                const int kind = (int)(rng() % 3), a = 10 + (int)(rng() % 30), c = 10 + (int)(rng() % 30);
                const int mid = 1 + (int)(rng() % 4);
                ReadSpec s;
                s.pos = pos;
                s.name = "r" + std::to_string(i);
                std::string bases = ref.substr((size_t)pos, (size_t)a);
                if (kind == 0) {
                    s.cigar = std::to_string(a + c) + "M";
                    bases += ref.substr((size_t)(pos + a), (size_t)c);
                } else if (kind == 1) {
                    s.cigar = std::to_string(a) + "M" + std::to_string(mid) + "D" + std::to_string(c) + "M";
                    bases += ref.substr((size_t)(pos + a + mid), (size_t)c);
                } else {
                    s.cigar = std::to_string(a) + "M" + std::to_string(mid) + "I" + std::to_string(c) + "M";
                    bases += std::string((size_t)mid, 'G') + ref.substr((size_t)(pos + a), (size_t)c);
                }
                for (char& ch : bases)
                    if (rng() % 20 == 0)
                        ch = "ACGT"[rng() & 3];
                s.bases = bases;
                for (size_t k = 0; k < bases.size(); ++k)
                    s.quals.push_back((uint8_t)(rng() % 41));
                Read* r = p.add(s);
                ReadClip clip = wholeClip(r);
                // Up to 3 bases go from each end. The shortest read has 20 bases, so a clip keeps
                // at least 14 and never meets the ten-base limit here. refStart and refEnd stay
                // those of the whole read.
                clip.readStart = (int32_t)(rng() % 4);
                clip.readEnd = r->len - (int32_t)(rng() % 4);
                clips.push_back(clip);
            }
            // Reads can cross both edges of this window. The oracle fills the entire reference and
            // is compared only inside, while the walk gets the whole reference as context.
            const Locus first = 20, last = 260;
            p.work.reset((int32_t)(last - first), 1, ploidy);
            addRefConfidence(clips, first, last, reinterpret_cast<const uint8_t*>(ref.data()), 0, (Locus)ref.size(),
                             table, p.walk, p.work);
            std::vector<std::vector<double>> acc(ref.size(), std::vector<double>((size_t)ploidy + 1));
            std::vector<int32_t> depth(ref.size()), informative(ref.size());
            oracle(clips, ref, table, acc, depth, informative);
            for (Locus pos = first; pos < last; ++pos) {
                SCOPED_TRACE(std::to_string(ploidy) + " " + std::to_string(round) + " " + std::to_string(pos));
                const int32_t i = (int32_t)(pos - first);
                ASSERT_EQ(p.work.depth[(size_t)i], depth[pos]);
                ASSERT_EQ(p.work.counts[(size_t)i], informative[pos]);
                for (int k = 0; k <= ploidy; ++k)
                    ASSERT_NEAR(p.work.at(0, i)[k], acc[pos][(size_t)k], 1e-9);
            }
        }
    }
}

} // namespace

// With a large-indel length t, a deletion run longer than t (adjacent
// deletions joined) is evidence only at its (t + 1) / 2 first and last
// positions.
TEST(ActivityEvidence, LongDeletionsAreEvidenceOnlyAtTheirEnds)
{
    PositionQualTable table(2);
    struct Case {
        const char* cigar;
        int32_t t;
        bool middle;   // positions 20..29 of the run [15, 35) are evidence
    };
    // The third case joins 10D10D into a run of 20: neither part alone is longer than 10, but the
    // joined run is. With t = 20 the run is not longer than t and all of it counts.
    const Case cases[] = {{"5M20D5M", 0, true},  {"5M20D5M", 10, false}, {"5M10D10D5M", 10, false},
                          {"5M20D5M", 20, true}, {"5M20D5M", 15, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cigar) + " t=" + std::to_string(c.t));
        Pileup p;
        p.walk.largeIndelTrim = c.t;
        ReadSpec s{c.cigar, 10};
        s.quals.assign(10, 40);
        p.add(s);
        p.activity(table);
        // t = 10 keeps 5 loci at each end, 15 to 19 and 30 to 34; t = 15 keeps 8, leaving out only
        // 23 to 26. For t = 0, 20 covers the whole run.
        const Locus keep = c.t ? (Locus)(c.t + 1) / 2 : 20;
        for (Locus pos = 15; pos < 35; ++pos) {
            const bool end = pos < 15 + keep || pos >= 35 - keep;
            EXPECT_EQ(p.evidence(pos), c.middle || end) << pos;
        }
    }
}

// The activity of a passing position under each metric, and what a given
// record forces.
TEST(ActivityEvidence, MetricsOfAPassingPosition)
{
    // activity is what a passing position gets under metric, given the value givenActivity()
    // returns for it. From qual = 20 come 1 - 10^-2 = 0.99 and 20 itself; the per-read metric uses
    // noAlt instead, 10 * 1 / 4 reads = 2.5.
    struct Case {
        int32_t metric;
        double activity;
        double given;
    };
    const Case cases[] = {{ACTIVITY_PROBABILITY, 0.99, 1.0}, {ACTIVITY_QUAL, 20.0, 1000.0},
                          {ACTIVITY_PER_READ, 2.5, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metric);
        PositionQualTable table(2);
        Pileup p;
        for (int i = 0; i < 4; ++i) {
            ReadSpec s{"20M", 0};
            s.bases = kRef.substr(0, 20);
            s.bases[5] = s.bases[5] == 'A' ? 'C' : 'A';
            p.add(s);
        }
        p.activity(table);
        std::vector<GenotypeLikelihoods> gls(1);
        std::vector<double> activity(kRef.size());
        std::vector<int32_t> spread(kRef.size());
        // Four reads: -10 x log10 L(AC = 0) / depth = 10 / 4.
        computeActivity(p.work, 2, gls,
                        [](const std::vector<GenotypeLikelihoods>&, double& qual, double& noAlt) {
                            qual = 20;
                            noAlt = -1;
                            return 1;
                        },
                        activity.data(), spread.data(), c.metric);
        EXPECT_DOUBLE_EQ(activity[5], c.activity);
        EXPECT_EQ(givenActivity(c.metric), c.given);
    }
}
