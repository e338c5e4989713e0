// The TNhaplotyper's own annotators on hand-made reads and likelihood rows:
// the strict 0.2 margin, reads best for another ALT, the MAPQ 0/255 rule,
// FOXOG, the tandem-repeat counts of worked examples and the read-position
// offsets; and that their builders serve the TNhaplotyper only.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

using Context = TNhaplotyper::AnnotationContextTNnovo;

// A stage of each caller, built in the help run mode (usage captured).
template <class Stage>
std::unique_ptr<Stage> helpStage(const char* name)
{
    // A function template has one set of statics per instantiation, so each stage type gets its
    // own context and name buffer. Both are fully built before the stage is, and they outlive the
    // call. The stage held by tnStage() is therefore destroyed before them at exit.
    static AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    static std::string text;
    text = name;
    // argv needs a writable char*, which the const name cannot give, so the name is copied into
    // the static string first.
    char* argv[] = {text.data()};
    testing::internal::CaptureStderr();
    auto stage = std::make_unique<Stage>(ctx, 1, argv);
    testing::internal::GetCapturedStderr();
    return stage;
}

TNhaplotyper& tnStage()
{
    // Built on first use and shared by the tests of this process, so the stage is constructed, and
    // its usage text captured, just once.
    static std::unique_ptr<TNhaplotyper> stage = helpStage<TNhaplotyper>("TNhaplotyper");
    return *stage;
}

// The stage's annotator of a key, with every key of its table enabled.
std::unique_ptr<Annotator> annotatorOf(AnnotationHalf half, const char* key)
{
    AnnotatorBuilder* b = findAnnotatorBuilder(half, key, &tnStage());
    EXPECT_NE(b, nullptr) << key;
    std::unique_ptr<Annotator> a(b->create(false));
    // The table ends at an entry whose ID is null. Enabling every key lets a test ask for one key
    // and check its siblings too: the annotator found by FOXOG also writes REF_F1R2, ALT_F1R2 and
    // ALT_F2R1.
    for (const AnnotationKey* k = b->keys; k->ID; ++k)
        (k->kind == ANNOTATION_INFO ? a->infoKeys : a->formatKeys).insert(k->ID);
    return a;
}

// One site with tumor (sample index 0) and normal (1) columns; reads are
// added with their likelihood rows (REF, ALT 1, ALT 2).
struct Site {
    // The context is wired to this object's own members by address, so a Site must stay where it
    // was built: a moved one would still point into the old object. Tests change alleles, position
    // or flags through the same members before calling annotate().
    Site()
    {
        groups[0].sampleIndex = 0;
        groups[1].sampleIndex = 1;
        c.normalIndex = 1;
        c.tumorIndex = 0;
        c.pos = 100;
        static const uint8_t kRef[] = {'C'}, kAlt1[] = {'T'}, kAlt2[] = {'G'};
        c.refAllele = Allele{kRef, 1, 0};
        c.altAlleles = {Allele{kAlt1, 1, 0}, Allele{kAlt2, 1, 0}};
        c.ref = &c.refAllele;
        c.alts = &c.altAlleles;
        c.samples = &samples;
        c.sampleReadIndex = &sampleIndex;
        c.reads = &clips;
        c.readFlags = &flags;
        c.readMask = 128;
    }
    // By default a read is the first of its pair on the forward strand, and 30M from 90 covers 90
    // to 119. The site at 100 is then its base 10, with 19 bases after it.
    void add(int sample, std::vector<double> row, int mapq = 60, uint16_t flag = 0x1 | 0x40, int pos = 90,
             const std::string& cigar = "30M")
    {
        ReadSpec s;
        s.cigar = cigar;
        s.pos = pos;
        s.name = "r" + std::to_string(reads.size());
        s.flag = flag;
        s.mapq = (uint8_t)mapq;
        // Each read has one quality of its own, 20 plus its index, so a quality sum shows which
        // reads were counted: 21 can only be the second read.
        s.quals = std::vector<uint8_t>(30, (uint8_t)(20 + reads.size()));
        reads.push_back(buildRead(s));
        reads.back()->readGroup = &groups[sample];
        // The rows lie end to end in the order of the reads, three values each, so read i starts
        // at 3 * i. A row of another length would shift those of all later reads.
        rows.insert(rows.end(), row.begin(), row.end());
        flags.push_back(128);
    }
    // Clips and the row pointer are taken afresh here because add() may reallocate the vectors.
    // The record is new for each call but the context is kept, so a test can read what the
    // annotator left in it afterwards.
    VariantContext annotate(const Annotator& a)
    {
        clips.clear();
        for (auto& r : reads) {
            ReadClip clip;
            clip.read = r.get();
            clips.push_back(clip);
        }
        c.readLikelihoods = rows.data();
        VariantContext record;
        a.annotate(record, c);
        return record;
    }

    // Reads point to these groups. Members are destroyed in reverse order, so the reads go first.
    ReadGroup groups[2];
    std::vector<std::string> samples{"tumor", "normal"};
    std::vector<int32_t> sampleIndex{0, 1};
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    std::vector<uint32_t> flags;
    Context c;
};

// Values are joined by commas. A missing sample or key gives an empty string.
std::string format(const VariantContext& r, const std::string& sample, const std::string& key)
{
    auto s = r.FORMAT.find(sample);
    if (s == r.FORMAT.end() || !s->second.count(key))
        return "";
    std::string out;
    for (const std::string& v : s->second.at(key))
        out += (out.empty() ? "" : ",") + v;
    return out;
}

// An absent key gives "-", which keeps it apart from a key that is present without values.
std::string info(const VariantContext& r, const std::string& key)
{
    auto it = r.INFO.find(key);
    if (it == r.INFO.end())
        return "-";
    std::string out;
    for (const std::string& v : it->second)
        out += (out.empty() ? "" : ",") + v;
    return out;
}

TEST(TNhaplotyperAnnotators, BestTwoIndicesTolerance)
{
    struct Case {
        std::vector<double> row;
        int32_t best, second;
    };
    // A difference of 2e-6 is enough for the later allele to take over, and the former best
    // becomes second. With a single allele there is no second, which is reported as -1.
    const Case cases[] = {
        {{-1, -2, -3}, 0, 1},
        {{-3, -1, -2}, 1, 2},
        {{-1, -1 + 5e-7, -2}, 0, 1},   // within 1e-6: the earlier stays best
        {{-1, -1 + 2e-6, -2}, 1, 0},
        {{-2}, 0, -1},
    };
    for (const Case& c : cases) {
        int32_t b, s;
        TNhaplotyper::bestTwoIndices(c.row.data(), (int32_t)c.row.size(), b, s);
        EXPECT_EQ(b, c.best) << testing::PrintToString(c.row);
        EXPECT_EQ(s, c.second) << testing::PrintToString(c.row);
    }
}

TEST(TNhaplotyperAnnotators, ReadCountsMarginsAndMappingQuality)
{
    Site s;
    s.add(0, {-1, -5, -9});                 // tumor REF
    s.add(0, {-5, -1, -9});                 // tumor ALT 1
    s.add(0, {-1, -1.2, -9});               // difference exactly 0.2: neither
    s.add(0, {-9, -5, -1});                 // best for ALT 2: AD's ALT 1 over REF, not the pair counts
    s.add(0, {-5, -1, -9}, 0);              // MAPQ 0: AD only
    s.add(0, {-5, -1, -9}, 255);            // MAPQ 255: AD only
    s.add(0, {NAN, -1, -9});                // not scored: nowhere
    s.add(1, {-5, -1, -9}, 0, 0x1 | 0x80);  // normal ALT at MAPQ 0 still counts
    s.add(1, {-1, -5, -9}, 60, 0x1 | 0x80 | 0x10);
    const VariantContext ad = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD"));
    // REF is the first read alone. ALT is the second, fourth, fifth and sixth: the fourth counts
    // because its ALT 1 beats its REF by 4, although ALT 2 is its best.
    EXPECT_EQ(format(ad, "tumor", "AD"), "1,4");
    EXPECT_EQ(format(ad, "normal", "AD"), "1,1");
    EXPECT_EQ(s.c.normalAltCount, 1);

    const VariantContext ox = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "FOXOG"));
    EXPECT_EQ(format(ox, "tumor", "REF_F1R2"), "1");
    // Of the four ALT reads in AD only the second is left here: one is best for ALT 2 and two fail
    // the mapping quality rule.
    EXPECT_EQ(format(ox, "tumor", "ALT_F1R2"), "1");
    EXPECT_EQ(format(ox, "tumor", "ALT_F2R1"), "0");
    EXPECT_EQ(format(ox, "tumor", "FOXOG"), "0.000");   // REF C: the F2R1 share
    EXPECT_EQ(format(ox, "normal", "ALT_F2R1"), "1");    // second of pair, forward
    EXPECT_EQ(format(ox, "normal", "REF_F1R2"), "1");    // second of pair, reverse

    const VariantContext qss = s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "QSS"));
    // The first read has quality 20 and the second 21. The ALT 2 read would have added 23 and
    // those of MAPQ 0 and 255 would have added 24 and 25.
    EXPECT_EQ(format(qss, "tumor", "QSS"), "20,21");
    EXPECT_EQ(format(qss, "normal", "QSS"), "28,27");
    EXPECT_EQ(s.c.normalAltQualSum, 27);

    s.flags[0] = 0;   // the tumor REF read loses the mask bit
    EXPECT_EQ(format(s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "AD")), "tumor", "AD"), "0,4");
}

TEST(TNhaplotyperAnnotators, FoxogCases)
{
    struct Case {
        const char* what;
        uint8_t ref;
        int32_t altLength;
        bool altRead;
        const char* foxog;
    };
    // The one ALT read is first of pair and forward, so it counts as F1R2: the F2R1 share is 0/1
    // and the F1R2 share 1/1. Without an ALT read there is nothing to divide by, and the value is
    // a dot.
    const Case cases[] = {
        {"upper-case C takes F2R1", 'C', 1, true, "0.000"},
        {"lower-case c takes F1R2", 'c', 1, true, "1.000"},
        {"upper-case G takes F1R2", 'G', 1, true, "1.000"},
        {"an indel", 'C', 2, true, "."},
        {"no alt read", 'C', 1, false, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        const uint8_t ref[] = {c.ref};
        static const uint8_t alt[] = {'T', 'T'};
        s.c.refAllele = Allele{ref, 1, 0};
        // Only ALT 1 is replaced. ALT 2 stays, so the rows of three values still match the
        // alleles.
        s.c.altAlleles[0] = Allele{alt, c.altLength, 0};
        s.add(0, c.altRead ? std::vector<double>{-5, -1, -9} : std::vector<double>{-1, -5, -9});
        EXPECT_EQ(format(s.annotate(*annotatorOf(AnnotationHalf::FORMAT, "FOXOG")), "tumor", "FOXOG"), c.foxog);
    }
}

TEST(TNhaplotyperAnnotators, ReadPositionOffsets)
{
    Site s;
    s.add(0, {-5, -1, -9}, 60, 0x1 | 0x40, 90);          // left 10, right 19
    s.add(0, {-9, -5, -1}, 60, 0x1 | 0x40, 80);          // another ALT counts: left 20, right 9
    s.add(0, {-9, -5, -1}, 60, 0x1 | 0x40, 95, "5S25M"); // soft clip counted: left 10, right 19
    s.add(0, {-5, -1, -9}, 0);                           // MAPQ 0: left out
    s.add(0, {-1, -5, -9});                              // REF: left out
    s.add(1, {-5, -1, -9});                              // normal: left out
    const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"));
    // The left offsets 10, 20, 10 have median 10, and their distances from it, 0, 10, 0, have
    // median 0. The right offsets 19, 9, 19 give 19.
    EXPECT_EQ(info(r, "MEDIAN_LEFT_OFFSET"), "10.00");
    EXPECT_EQ(info(r, "MAD_LEFT_OFFSET"), "0.00");
    EXPECT_EQ(info(r, "MEDIAN_RIGHT_OFFSET"), "19.00");
    EXPECT_DOUBLE_EQ(s.c.medianLeftOffset, 10);

    Site none;
    none.add(0, {-1, -5, -9});
    const VariantContext empty = none.annotate(*annotatorOf(AnnotationHalf::INFO, "MEDIAN_LEFT_OFFSET"));
    EXPECT_EQ(info(empty, "MEDIAN_LEFT_OFFSET"), "-");
    EXPECT_EQ(info(empty, "MAD_RIGHT_OFFSET"), "-");
    // With no ALT read the INFO keys are left out, and the context holds -1, which no real offset
    // can be.
    EXPECT_EQ(none.c.medianLeftOffset, -1);
    EXPECT_EQ(none.c.madRightOffset, -1);
}

TEST(TNhaplotyperAnnotators, TandemRepeatWorkedExamples)
{
    struct Case {
        const char* what;
        std::string window;   // from position 0; the site is position 0
        std::string ref, alt;
        const char* rpa;
        const char* ru;
    };
    // RPA gives the repeat count of REF, then of ALT. In the first case T is followed by AC five
    // times and the deletion takes one away, hence 5,4. In the last, four A's become three.
    const Case cases[] = {
        {"(AC)x5 deletion", "TACACACACACG", "TAC", "T", "5,4", "AC"},
        {"(AC)x3 insertion", "TACACACG", "T", "TAC", "3,4", "AC"},
        {"non-repeating insertion", "TGTTCA", "T", "TACG", "-", "-"},
        {"SNV", "TACACACG", "T", "G", "-", "-"},
        {"A homopolymer deletion", "GAAAAT", "GA", "G", "4,3", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        std::vector<char> bases(c.window.begin(), c.window.end());
        s.c.pos = 0;
        s.c.refStart = 0;
        // The window is half-open: the end is one past its last base.
        s.c.refEnd = (uint32_t)bases.size();
        s.c.refBases = &bases;
        s.c.refAllele = Allele{reinterpret_cast<const uint8_t*>(c.ref.data()), (int32_t)c.ref.size(), 0};
        s.c.altAlleles = {Allele{reinterpret_cast<const uint8_t*>(c.alt.data()), (int32_t)c.alt.size(), 0}};
        const VariantContext r = s.annotate(*annotatorOf(AnnotationHalf::INFO, "RPA"));
        EXPECT_EQ(info(r, "RPA"), c.rpa);
        EXPECT_EQ(info(r, "RU"), c.ru);
        // STR is checked for presence only, and it must come and go together with RPA.
        EXPECT_EQ(r.INFO.count("STR"), std::string(c.rpa) == "-" ? 0u : 1u);
        if (std::string(c.rpa) != "-") {
            EXPECT_EQ(s.c.repeatUnit, c.ru);
        }
    }
}

TEST(TNhaplotyperAnnotators, BuildersServeTheTNhaplotyperOnly)
{
    const std::unique_ptr<Haplotyper> hap = helpStage<Haplotyper>("Haplotyper");
    for (const char* key : {"RPA", "RU", "STR"}) {
        // Both stages have a builder for these keys, so the lookup must tell them apart by the
        // stage it is given, not by the key alone.
        AnnotatorBuilder* ours = findAnnotatorBuilder(AnnotationHalf::INFO, key, &tnStage());
        AnnotatorBuilder* theirs = findAnnotatorBuilder(AnnotationHalf::INFO, key, hap.get());
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(theirs, nullptr);
        EXPECT_NE(ours, theirs) << key;
        EXPECT_EQ(ours->score(&tnStage()), 10);
        EXPECT_EQ(ours->score(hap.get()), 0);
        EXPECT_EQ(ours->score(nullptr), 0);
    }
    // Unlike the repeat keys, FOXOG has no builder for the Haplotyper, so the lookup finds
    // nothing.
    EXPECT_EQ(findAnnotatorBuilder(AnnotationHalf::FORMAT, "FOXOG", hap.get()), nullptr);
    // A context of another kind is refused.
    AnnotationContext plain;
    VariantContext record;
    EXPECT_THROW(annotatorOf(AnnotationHalf::FORMAT, "AD")->annotate(record, plain), std::bad_cast);
}

} // namespace
