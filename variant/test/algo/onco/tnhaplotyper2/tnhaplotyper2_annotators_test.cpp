// The somatic annotators of TNhaplotyper2 on hand-made reads: the read to
// allele assignment, depth, allele depth and read orientation, strand-bias
// tables and median read metrics, intMedian, and which builder serves the
// stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// Builds records from hand-made reads and compares the INFO and FORMAT values the somatic
// annotators write with values worked out by hand. A ReadAt describes one read; Record::add turns
// it into a BAMRead, a clip and a row of likelihoods, and Record::annotate assigns the reads to
// alleles and then runs the annotator found in the registry by its key table. The assignment stays
// in the Record, so a test can check it as well as the returned values. The ALTs must be set
// before the first read is added, since they fix the width of a row.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTumor = 0, kNormal = 1;
constexpr Locus kSite = 100;

// The length comes from strlen, so the terminating zero is not part of the allele: "T" has length
// 1.
Allele allele(const char* text) { return Allele{(const uint8_t*)text, (int32_t)strlen(text), 0}; }

// One read over the site: 50 bases from 90 (site offset 10) unless the
// CIGAR says otherwise.
struct ReadAt {
    int sample = kTumor;
    // Log-likelihoods of the read, REF first and then one per ALT, dropped ALTs included. It has
    // no usable default: add expects alts.size() + 1 values.
    std::vector<double> row;
    uint16_t flag = 0x40;   // first of pair, forward
    uint8_t mapq = 60;
    std::string cigar = "50M";
    // Quality given to the base over the site; it has no effect on a read for which getAlignment
    // finds no base there.
    uint8_t siteQual = 30;
    int32_t isize = 300;
    int32_t pos = 90;
};

// The reads of one record, its ALTs and the samples NORMAL, TUMOR.
struct Record {
    Record()
    {
        // add picks a group by the read's sample number, so each group's place in the array has to
        // equal its sampleIndex.
        groups[0].sampleIndex = kTumor;
        groups[1].sampleIndex = kNormal;
    }
    void add(const ReadAt& a)
    {
        ReadSpec s;
        s.cigar = a.cigar;
        s.pos = a.pos;
        s.name = "r" + std::to_string(reads.size());
        s.flag = a.flag;
        s.mapq = a.mapq;
        s.isize = a.isize;
        // Each read lives behind its own pointer, so the clips' raw pointers stay valid when the
        // vector grows.
        reads.push_back(buildRead(s));
        BAMRead& r = *reads.back();
        // The qualities are copied so that one can be changed. Growing the outer vector moves the
        // inner ones without moving their buffers, which keeps r.quals valid for the earlier
        // reads.
        quals.emplace_back(r.quals, r.quals + r.len);
        reads.back()->readGroup = &groups[a.sample];
        int32_t soff, eoff;
        if (r.getAlignment(kSite, kSite + 1, soff, eoff))
            quals.back()[(size_t)soff] = a.siteQual;
        r.quals = quals.back().data();
        ReadClip c;
        c.read = &r;
        // The clip spans the whole read and its whole reference range, so nothing is trimmed away
        // before annotation.
        c.readEnd = r.len;
        c.refStart = r.pos;
        c.refEnd = r.end;
        clips.push_back(c);
        // The likelihoods are one flat matrix, a row per read. A row of the wrong width would
        // shift the rows of every later read, hence the check here.
        EXPECT_EQ(a.row.size(), alts.size() + 1);
        likelihoods.insert(likelihoods.end(), a.row.begin(), a.row.end());
    }
    // The annotator of table with the given keys enabled, over the reads
    // (none at all when noReads).
    VariantContext annotate(const AnnotationKey* table, std::set<std::string> info, std::set<std::string> format,
                            bool noReads = false)
    {
        // The lookup compares the address of the key table, not the key names, since other
        // builders may register the same ID. A table is found several times, and the last match is
        // kept.
        AnnotatorBuilder* builder = nullptr;
        for (AnnotationHalf half : {AnnotationHalf::INFO, AnnotationHalf::FORMAT})
            for (const auto& [id, b] : annotatorRegistry(half))
                if (b->keys == table)
                    builder = b;
        EXPECT_NE(builder, nullptr);
        std::unique_ptr<Annotator> a(builder->create(false));
        a->infoKeys = std::move(info);
        a->formatKeys = std::move(format);
        // The results go to members, which lets a test read readAllele, readOffset and
        // alleleReadCount once annotate has returned. This step runs even with noReads; then only
        // the context's reads pointer is null.
        assignSomaticReads(kSite, clips, likelihoods.data(), alts, readAllele, alleleReadCount, readOffset);
        SomaticAnnotationContext c;
        c.pos = kSite;
        c.alts = &alts;
        c.reads = noReads ? nullptr : &clips;
        c.readLikelihoods = likelihoods.data();
        c.samples = &samples;
        c.sampleReadIndex = &sampleIds;
        c.tumorSample = kTumor;
        c.normalSample = kNormal;
        c.readAllele = &readAllele;
        c.alleleReadCount = &alleleReadCount;
        c.readOffset = &readOffset;
        VariantContext record;
        a->annotate(record, c);
        return record;
    }

    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<std::vector<uint8_t>> quals;
    std::vector<ReadClip> clips;
    std::vector<double> likelihoods;
    std::vector<Allele> alts{allele("T")};
    std::vector<std::string> samples{"NORMAL", "TUMOR"};
    // Maps a column of samples to the sample number of the reads: column 0, NORMAL, holds number 1
    // and column 1, TUMOR, number 0. The crossed order exposes an annotator that mixes up the two
    // numberings.
    std::vector<int32_t> sampleIds{kNormal, kTumor};
    std::vector<int32_t> readAllele, alleleReadCount, readOffset;
};

using Values = std::vector<std::string>;

Values info(const VariantContext& r, const std::string& key)
{
    // A missing key becomes the value "absent", so that one comparison covers both presence and
    // content, and an empty list stays distinct from no key.
    auto it = r.INFO.find(key);
    return it == r.INFO.end() ? Values{"absent"} : it->second;
}

Values format(const VariantContext& r, const std::string& sample, const std::string& key)
{
    auto s = r.FORMAT.find(sample);
    if (s == r.FORMAT.end() || !s->second.count(key))
        return {"absent"};
    return s->second.at(key);
}

// The two values differ by 2.9, far above the 0.2 margin, so these rows give a clear REF and a
// clear ALT read.
const std::vector<double> kRef = {-0.1, -3}, kAlt = {-3, -0.1};

// A read needs a lead of more than 0.2 over the runner-up: 0 against -0.2 is not enough and gives
// allele -1. The offset is a separate result: a read that misses the site can have an allele
// without an offset, and one with a deletion there gets a negative offset, here -10.
TEST(TNhaplotyper2Annotation, ReadsGoToAnAlleleOnlyWithAClearMargin)
{
    struct Case {
        const char* name;
        ReadAt read;
        std::vector<Allele> alts;
        int32_t allele, offset;
    };
    ReadAt ref;
    ref.row = kRef;
    // Takes the read by value, so each case differs from the plain REF read in the fields its
    // lambda sets and leaves the others untouched.
    auto with = [](ReadAt r, auto change) {
        change(r);
        return r;
    };
    // An empty Allele marks a dropped ALT. It keeps its column, so G stays allele 3. In the
    // runner-up case below, REF at -1 leads the scanned -5 by 4; counting the dropped -0.9 would
    // have left the read unassigned.
    const std::vector<Allele> one = {allele("T")}, dropped = {allele("T"), Allele{}, allele("G")};
    const std::vector<Case> cases = {
        {"REF", ref, one, 0, 10},
        {"ALT", with(ref, [](ReadAt& r) { r.row = kAlt; }), one, 1, 10},
        {"tie", with(ref, [](ReadAt& r) { r.row = {-1, -1}; }), one, -1, kNoReadOffset},
        {"margin exactly 0.2", with(ref, [](ReadAt& r) { r.row = {0, -0.2}; }), one, -1, kNoReadOffset},
        {"NaN REF", with(ref, [](ReadAt& r) { r.row = {kNaN, -0.1}; }), one, -1, kNoReadOffset},
        {"MQ 0", with(ref, [](ReadAt& r) { r.mapq = 0; }), one, -1, kNoReadOffset},
        {"MQ 255", with(ref, [](ReadAt& r) { r.mapq = 255; }), one, -1, kNoReadOffset},
        {"deletion at the site", with(ref, [](ReadAt& r) { r.cigar = "10M2D40M"; }), one, 0, -10},
        {"not covering the site", with(ref, [](ReadAt& r) { r.pos = 200; }), one, 0, kNoReadOffset},
        // The dropped ALT's column is never scanned, even when it is best.
        {"dropped ALT", with(ref, [](ReadAt& r) { r.row = {-5, -3, 0, -1}; }), dropped, 3, 10},
        {"dropped ALT as runner-up", with(ref, [](ReadAt& r) { r.row = {-1, -5, -0.9, -5}; }), dropped, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec;
        rec.alts = c.alts;
        rec.add(c.read);
        // Called for the assignment it performs; the annotated record itself is not looked at.
        rec.annotate(kSomaticAlleleDepthKeys, {}, {"AD"});
        EXPECT_EQ(rec.readAllele[0], c.allele);
        EXPECT_EQ(rec.readOffset[0], c.offset);
        // One slot per column, the dropped ALT's included. An unassigned read leaves all of them
        // at zero.
        std::vector<int32_t> counts(c.alts.size() + 1, 0);
        if (c.allele >= 0)
            counts[(size_t)c.allele] = 1;
        EXPECT_EQ(rec.alleleReadCount, counts);
    }
}

// The three depths filter differently, and the nine reads below are chosen so that each filter
// changes some count.
TEST(TNhaplotyper2Annotation, DepthAlleleDepthAndOrientationPerSample)
{
    Record rec;
    auto add = [&](int sample, const std::vector<double>& row, auto change) {
        ReadAt r;
        r.sample = sample;
        r.row = row;
        change(r);
        rec.add(r);
    };
    auto same = [](ReadAt&) {};
    add(kTumor, kRef, same);                                        // F1R2 REF
    add(kTumor, kRef, same);                                        // F1R2 REF
    add(kTumor, kAlt, [](ReadAt& r) { r.flag = 0x50; });            // first, reverse: F2R1 ALT
    add(kTumor, kAlt, [](ReadAt& r) { r.mapq = 0; });               // INFO DP only
    add(kTumor, kAlt, [](ReadAt& r) { r.cigar = "10M2D40M"; });     // DP and AD, no orientation
    add(kTumor, kRef, [](ReadAt& r) { r.siteQual = 19; });          // DP and AD, no orientation
    add(kTumor, kRef, [](ReadAt& r) { r.siteQual = 20, r.flag = 0x90; });   // second, reverse: F1R2
    add(kNormal, kRef, [](ReadAt& r) { r.flag = 0; });              // unpaired forward: F2R1
    add(kNormal, {kNaN, -1}, same);                                 // no likelihood here

    // Of nine reads INFO DP leaves out the one with the NaN likelihood, giving 8. The tumor's own
    // DP also leaves out the MQ 0 read, so 6 of its 7 remain.
    const VariantContext dp = rec.annotate(kSomaticCoverageKeys, {"DP"}, {});
    EXPECT_EQ(info(dp, "DP"), Values{"8"});
    EXPECT_EQ(format(dp, "TUMOR", "DP"), Values{"6"});
    EXPECT_EQ(format(dp, "NORMAL", "DP"), Values{"1"}) << "both DP keys are written whichever enabled it";

    // Four tumor REF reads, whatever their quality at the site, and two ALT reads, the deletion
    // read among them.
    const VariantContext ad = rec.annotate(kSomaticAlleleDepthKeys, {}, {"AD"});
    EXPECT_EQ(format(ad, "TUMOR", "AD"), (Values{"4", "2"}));
    EXPECT_EQ(format(ad, "NORMAL", "AD"), (Values{"1", "0"}));

    // The deletion read and the one of quality 19 drop out while quality 20 still counts, so REF
    // keeps 3 of its 4 reads and ALT 1 of its 2.
    const VariantContext o = rec.annotate(kSomaticOxoGKeys, {}, {"F1R2"});
    EXPECT_EQ(format(o, "TUMOR", "F1R2"), (Values{"3", "0"}));
    EXPECT_EQ(format(o, "TUMOR", "F2R1"), (Values{"0", "1"}));
    EXPECT_EQ(format(o, "NORMAL", "F1R2"), (Values{"0", "0"}));
    EXPECT_EQ(format(o, "NORMAL", "F2R1"), (Values{"1", "0"}));
}

// A null read list and an empty one mean different things: with null no key is written, with an
// empty list the depths are written as zeros.
TEST(TNhaplotyper2Annotation, NoReadsEmptyReadsAndDroppedAlts)
{
    const AnnotationKey* tables[] = {kSomaticCoverageKeys, kSomaticAlleleDepthKeys, kSomaticOxoGKeys,
                                     kSomaticMedianKeys};
    Record none;
    for (const AnnotationKey* t : tables) {
        const VariantContext r = none.annotate(t, {"DP", "MBQ", "MFRL", "MMQ", "MPOS"}, {"DP", "AD", "F1R2"}, true);
        EXPECT_TRUE(r.INFO.empty() && r.FORMAT.empty()) << t[0].ID;
    }
    Record empty;
    const VariantContext dp = empty.annotate(kSomaticCoverageKeys, {"DP"}, {"DP"});
    EXPECT_EQ(info(dp, "DP"), Values{"0"});
    EXPECT_EQ(format(dp, "TUMOR", "DP"), Values{"0"});
    EXPECT_EQ(format(empty.annotate(kSomaticAlleleDepthKeys, {}, {"AD"}), "NORMAL", "AD"), (Values{"0", "0"}));

    // Three ALTs, the middle one dropped: REF, first and third only.
    Record three;
    three.alts = {allele("T"), Allele{}, allele("G")};
    ReadAt r;
    r.row = {-3, -3, -5, -0.1};
    three.add(r);
    EXPECT_EQ(format(three.annotate(kSomaticAlleleDepthKeys, {}, {"AD"}), "TUMOR", "AD"), (Values{"0", "0", "1"}));
    const VariantContext o = three.annotate(kSomaticOxoGKeys, {}, {"F1R2"});
    EXPECT_EQ(format(o, "TUMOR", "F1R2"), (Values{"0", "0", "1"}));
    EXPECT_EQ(format(o, "TUMOR", "F2R1"), (Values{"0", "0", "0"}));
    const VariantContext m = three.annotate(kSomaticMedianKeys, {"MBQ", "MFRL", "MMQ", "MPOS"}, {});
    // REF and T have no reads and get the fallback 60, which equals the MQ of the one read on G.
    // MPOS has no REF entry: 50 is the fallback for T, and 10 is the distance of G's read.
    EXPECT_EQ(info(m, "MMQ"), (Values{"60", "60", "60"}));
    EXPECT_EQ(info(m, "MPOS"), (Values{"50", "10"}));
}

// SB is written per sample at any depth, but a sample enters AS_SB_TABLE only with three or more
// reads. Two tumor reads thus give SB 1,1,0,0 beside a table of zeros. Either key also works with
// the other disabled.
TEST(TNhaplotyper2Annotation, StrandBiasTablesCountSamplesWithThreeReads)
{
    struct Case {
        const char* name;
        int tumorReads;                   // REF forward, REF reverse, ALT forward in turn
        std::set<std::string> infoKeys, formatKeys;
        Values tumorSb, table;
    };
    const std::vector<Case> cases = {
        {"two reads", 2, {"AS_SB_TABLE"}, {"SB"}, {"1", "1", "0", "0"}, {"0,0|0,0"}},
        {"three reads", 3, {"AS_SB_TABLE"}, {"SB"}, {"1", "1", "1", "0"}, {"1,1|1,0"}},
        {"SB disabled", 3, {"AS_SB_TABLE"}, {}, {"absent"}, {"1,1|1,0"}},
        {"table disabled", 3, {}, {"SB"}, {"1", "1", "1", "0"}, {"absent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record rec;
        const std::vector<std::pair<std::vector<double>, uint16_t>> reads = {{kRef, 0}, {kRef, 0x10}, {kAlt, 0}};
        for (int i = 0; i < c.tumorReads; ++i) {
            ReadAt r;
            r.row = reads[(size_t)i].first;
            r.flag = reads[(size_t)i].second;
            rec.add(r);
        }
        ReadAt n;   // one normal read: SB of its own, never in the table
        n.sample = kNormal;
        n.row = kRef;
        rec.add(n);
        const VariantContext v = rec.annotate(kSomaticStrandBiasKeys, c.infoKeys, c.formatKeys);
        EXPECT_EQ(format(v, "TUMOR", "SB"), c.tumorSb);
        if (c.formatKeys.count("SB")) {
            EXPECT_EQ(format(v, "NORMAL", "SB"), (Values{"1", "0", "0", "0"}));
        }
        EXPECT_EQ(info(v, "AS_SB_TABLE"), c.table);
    }
    // The layout of the text: REF 12/9, ALT 4/0 from one sample.
    Record big;
    for (int i = 0; i < 25; ++i) {
        ReadAt r;
        r.row = i < 21 ? kRef : kAlt;
        // Reads 0 to 11 are forward REF, 12 to 20 reverse REF and 21 to 24 forward ALT, which
        // makes 12, 9 and 4.
        r.flag = i < 12 || i >= 21 ? 0 : 0x10;
        big.add(r);
    }
    EXPECT_EQ(info(big.annotate(kSomaticStrandBiasKeys, {"AS_SB_TABLE"}, {}), "AS_SB_TABLE"), Values{"12,9|4,0"});
}

// Reads of both samples are pooled per allele. For REF the fragment lengths |-200| and 300 give
// 250 and the qualities 30 and 20 give 25. G has no reads and shows the fallbacks: 0 for MFRL and
// MBQ, 60 for MMQ, 50 for MPOS.
TEST(TNhaplotyper2Annotation, MedianMetricsOfBothSamples)
{
    Record rec;
    rec.alts = {allele("T"), allele("G")};
    auto add = [&](int sample, std::vector<double> row, auto change) {
        ReadAt r;
        r.sample = sample;
        r.row = std::move(row);
        change(r);
        rec.add(r);
    };
    const std::vector<double> ref = {-0.1, -3, -3}, alt = {-3, -0.1, -3};
    add(kTumor, ref, [](ReadAt& r) { r.isize = -200, r.mapq = 50, r.siteQual = 30; });
    add(kNormal, ref, [](ReadAt& r) { r.isize = 300, r.mapq = 40, r.siteQual = 20; });
    // The deletion read counts for MFRL, MMQ and MPOS (|offset| 10), not MBQ.
    add(kTumor, alt, [](ReadAt& r) { r.cigar = "10M2D40M", r.isize = 500, r.mapq = 30; });
    // 5 hard-clipped bases, the site at offset 2 of 100: min(7, 97).
    add(kTumor, alt, [](ReadAt& r) { r.cigar = "5H100M", r.pos = 98, r.isize = 400, r.mapq = 20, r.siteQual = 33; });
    const VariantContext m = rec.annotate(kSomaticMedianKeys, {"MBQ", "MFRL", "MMQ", "MPOS"}, {});
    EXPECT_EQ(info(m, "MFRL"), (Values{"250", "450", "0"}));
    EXPECT_EQ(info(m, "MBQ"), (Values{"25", "33", "0"}));
    EXPECT_EQ(info(m, "MMQ"), (Values{"45", "25", "60"}));
    EXPECT_EQ(info(m, "MPOS"), (Values{"9", "50"})) << "(7 + 10 + 1) / 2, and none for G";
    const VariantContext some = rec.annotate(kSomaticMedianKeys, {"MMQ"}, {});
    EXPECT_EQ(info(some, "MBQ"), Values{"absent"}) << "only enabled keys are written";
    EXPECT_EQ(info(some, "MMQ"), (Values{"45", "25", "60"}));
}

// An even count takes the mean of the two middle values, rounded up: {3, 4} gives (3 + 4 + 1) / 2
// = 4. An empty list gives 0.
TEST(TNhaplotyper2Annotation, IntMedianRoundsHalvesUpByBothPaths)
{
    struct Case {
        std::vector<int32_t> values;
        int32_t median;
    };
    const std::vector<Case> cases = {{{}, 0}, {{7}, 7}, {{3, 4}, 4}, {{10, 3, 4}, 4}, {{1, 2, 3, 4}, 3}};
    for (Case c : cases)
        EXPECT_EQ(intMedian(c.values), c.median);
    std::mt19937 rng(5);
    for (size_t n : {1000, 1001, 1002, 1003})
        for (int32_t largest : {60, 499999, 2000000}) {   // the histogram path below 500,000
            SCOPED_TRACE(std::to_string(n) + " values up to " + std::to_string(largest));
            std::vector<int32_t> values(n);
            for (int32_t& v : values)
                v = (int32_t)(rng() % (uint32_t)(largest + 1));
            // Forces the intended maximum into the values, so that the range, and with it the path
            // taken, does not depend on the random draw.
            values[0] = largest;
            std::vector<int32_t> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            // For an odd count both indexes meet, as with 1001 values at 500; for 1000 they are
            // 499 and 500. The wider type keeps the sum from overflowing.
            const int64_t a = sorted[(n - 1) / 2], b = sorted[n / 2];
            EXPECT_EQ(intMedian(values), (int32_t)((a + b + 1) / 2));
        }
}

TEST(TNhaplotyper2Annotation, BuildersServeOnlyTheirStageAndNeedTheSomaticContext)
{
    for (const AnnotationKey* t : {kSomaticCoverageKeys, kSomaticAlleleDepthKeys, kStrandArtifactKeys,
                                   kSomaticOxoGKeys, kSomaticMedianKeys, kSomaticStrandBiasKeys}) {
        int found = 0;
        for (AnnotationHalf half : {AnnotationHalf::INFO, AnnotationHalf::FORMAT})
            for (const auto& [id, b] : annotatorRegistry(half))
                if (b->keys == t) {
                    ++found;
                    // Without a stage to match, the score has to be 0, so these builders are not
                    // picked by default.
                    EXPECT_EQ(b->score(nullptr), 0) << id;
                    std::unique_ptr<Annotator::RawData> raw(b->newRawData(id.c_str()));
                    EXPECT_NE(raw, nullptr) << id;
                }
        int rows = 0;
        // The key tables end with an entry whose ID is null.
        while (t[rows].ID)
            ++rows;
        // Once for TNhaplotyper2 and once for its twin Kaltrin2.
        EXPECT_EQ(found, 2 * rows) << t[0].ID << ": every key registered once per caller";
    }
    // A plain context: the somatic annotators refuse it, the strand bias
    // reads only the plain fields.
    Record rec;
    ReadAt r;
    r.row = kRef;
    rec.add(r);
    AnnotatorBuilder* coverage = nullptr;
    AnnotatorBuilder* bias = nullptr;
    for (const auto& [id, b] : annotatorRegistry(AnnotationHalf::FORMAT)) {
        coverage = b->keys == kSomaticCoverageKeys ? b : coverage;
        bias = b->keys == kSomaticStrandBiasKeys ? b : bias;
    }
    ASSERT_TRUE(coverage && bias);
    AnnotationContext plain;
    plain.alts = &rec.alts;
    plain.reads = &rec.clips;
    plain.readLikelihoods = rec.likelihoods.data();
    plain.samples = &rec.samples;
    plain.sampleReadIndex = &rec.sampleIds;
    VariantContext v;
    std::unique_ptr<Annotator> c(coverage->create(false)), s(bias->create(false));
    // The annotator needs the derived context and casts to it, so a base context throws
    // std::bad_cast, even though the test has enabled no key.
    EXPECT_THROW(c->annotate(v, plain), std::bad_cast);
    s->formatKeys = {"SB"};
    // No read assignment has been made here: the strand bias works from the likelihoods alone and
    // counts the forward REF read.
    s->annotate(v, plain);
    EXPECT_EQ(format(v, "TUMOR", "SB"), (Values{"1", "0", "0", "0"}));
}

} // namespace
