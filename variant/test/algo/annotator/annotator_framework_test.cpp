// The annotator framework with test-only annotators: which builder a stage
// gets for a name, how the caller base turns "annotation" values into
// annotators and header lines, the value helpers, and the fragment clip.
#include "algo/annotator/Annotator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/ReadFragment.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/reads/read_test_util.h"
#include "support/RunCommand.h"

namespace {

// Writes the number of its table row into every enabled INFO key.
class RowAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    // The loop offers each table row to setInfo, FORMAT rows included, and leaves the filtering to
    // setInfo, which drops IDs missing from infoKeys. The row counter therefore counts FORMAT rows
    // too: in kGenericKeys XGEN gets 0, and an enabled XBOTH would get both 2 and 3, since setInfo
    // appends.
    void annotate(VariantContext& vc, AnnotationContext&) const override
    {
        int row = 0;
        // The row with a null ID ends the table; without it the loop would run past the array.
        for (const AnnotationKey* k = keys; k->ID; ++k, ++row)
            setInfo(vc, k->ID, row);
    }
};
// Adds no behaviour; it only gives secondDupBuilder a type argument of its own over the shared
// kDupKeys table.
class OtherAnnotator : public RowAnnotator {
public:
    using RowAnnotator::RowAnnotator;
};

// Stages without reference or reads.
class StageA : public VariantCallAlgo {
public:
    // The name parameter lets a derived stage report its own name, which the base class puts in
    // front of its error messages.
    explicit StageA(const AlgoContext& ctx, const char* name = "StageA") : VariantCallAlgo(ctx, name) {}
    // A null engine is enough, because the tests only configure, initialise and close a stage and
    // never run it over data.
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
};
// Has no builder of its own, so a hit on stageBuilder shows that a builder matches derived classes
// as well as the exact type.
class StageA2 : public StageA {
public:
    explicit StageA2(const AlgoContext& ctx) : StageA(ctx, "StageA2") {}
};
// Unrelated to StageA, so only the generic builders may answer for it.
class StageB : public VariantCallAlgo {
public:
    explicit StageB(const AlgoContext& ctx) : VariantCallAlgo(ctx, "StageB") {}
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
};

// The first column selects the half: 1 for INFO, 2 for FORMAT. Descriptions carry their own quotes
// because they reach the header line as written. The null row is required as the end mark.
const AnnotationKey kGenericKeys[] = {
    {1, "XGEN", "1", "Integer", "\"Generic key\""},
    {2, "XFMT", "1", "Integer", "\"Generic format key\""},
    // One ID in both halves.
    {1, "XBOTH", "1", "Integer", "\"Both, INFO\""},
    {2, "XBOTH", "1", "Integer", "\"Both, FORMAT\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Number and Type differ from the XDUP row in kStageKeys, so a header line for XDUP reveals which
// builder served it.
const AnnotationKey kDupKeys[] = {
    {1, "XDUP", "A", "Float", "\"Duplicated key\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Names of the default set, served to StageA only, so that these tests do
// not depend on the generic builders of the standard annotations.
const AnnotationKey kStageKeys[] = {
    {1, "AC", "A", "Integer", "\"Test AC\""},
    {1, "DP", "1", "Integer", "\"Test DP\""},
    {1, "MQ", "1", "Float", "\"Test MQ\""},
    {1, "QD", "1", "Float", "\"Test QD\""},
    {1, "XDUP", "1", "Integer", "\"StageA's own duplicated key\""},
    {1, "XSTAGE", "1", "Integer", "\"A key only StageA's builder serves\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Objects in one source file are constructed from top to bottom, and that fixes the order field of
// these four builders. Ties are settled by it and annotators are listed by it, so moving a line
// changes what the tests below must expect.
TemplateAnnotatorBuilder<RowAnnotator> genericBuilder(kGenericKeys);
TemplateAnnotatorBuilder<RowAnnotator> firstDupBuilder(kDupKeys);
TemplateAnnotatorBuilder<OtherAnnotator> secondDupBuilder(kDupKeys);
AlgoSpecificAnnotatorBuilder<RowAnnotator, StageA> stageBuilder(kStageKeys);

TEST(AnnotatorRegistry, TheHighestScoreWinsAndTheFirstOnATie)
{
    AlgoContext ctx;
    StageA a(ctx);
    StageA2 derived(ctx);
    StageB b(ctx);
    const auto INFO = AnnotationHalf::INFO, FORMAT = AnnotationHalf::FORMAT;
    struct Case {
        AnnotationHalf half;
        const char* id;
        const Algo* stage;
        // Null means that no builder may serve this ID for this stage.
        AnnotatorBuilder* builder;
    };
    const Case cases[] = {
        {INFO, "XGEN", &a, &genericBuilder},
        {INFO, "XGEN", nullptr, &genericBuilder},
        {FORMAT, "XGEN", &a, nullptr},
        {FORMAT, "XFMT", &b, &genericBuilder},
        {INFO, "XBOTH", &b, &genericBuilder},
        {FORMAT, "XBOTH", &b, &genericBuilder},
        // Two generic builders: the first registered.
        {INFO, "XDUP", &b, &firstDupBuilder},
        {INFO, "XDUP", nullptr, &firstDupBuilder},
        // A stage's own builder beats them, for that stage and derived ones.
        {INFO, "XDUP", &a, &stageBuilder},
        {INFO, "XDUP", &derived, &stageBuilder},
        {INFO, "MQ", &a, &stageBuilder},
        {INFO, "NOPE", &a, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " for " << (c.stage ? c.stage->name() : "null"));
        // Compares addresses, so the very builder object is checked, not just one of the right
        // type.
        EXPECT_EQ(findAnnotatorBuilder(c.half, c.id, c.stage), c.builder);
    }
    // Only StageA and its kind may use the names only its builder serves.
    EXPECT_EQ(findAnnotatorBuilder(INFO, "XSTAGE", &b), nullptr);
    EXPECT_EQ(findAnnotatorBuilder(INFO, "XSTAGE", nullptr), nullptr);
    // Score 0 rules a builder out, 1 is a generic match and 10 a match on the stage. For XDUP the
    // three candidates score 1, 1 and 10 with StageA, so stageBuilder wins; with StageB they score
    // 1, 1 and 0, and the tie goes to the lower order.
    EXPECT_EQ(stageBuilder.score(nullptr), 0);
    EXPECT_EQ(genericBuilder.score(nullptr), 1);
    EXPECT_EQ(stageBuilder.score(&derived), 10);
    // Only relative order is checked, as builders registered elsewhere in the program may take
    // numbers too.
    EXPECT_LT(genericBuilder.order, firstDupBuilder.order);
    EXPECT_LT(secondDupBuilder.order, stageBuilder.order);
}

// Builds each std::string from a C string through the iterator pair, which keeps the expected sets
// below short.
std::set<std::string> set(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

// Values are applied from left to right: "none" empties both sets at that point, "!" removes a
// name, and an empty value does nothing. Hence "none", "MQ" leaves MQ, while "MQ", "none" leaves
// nothing. Removing a known name that is not enabled, as with "!XBOTH", is no error.
TEST(AnnotatorRegistry, AnnotationValuesEditTheStagesSets)
{
    AlgoContext ctx;
    struct Case {
        std::vector<std::string> values;
        std::set<std::string> info, format;
    };
    // Each case starts from AC, DP, MQ and QD enabled.
    const Case cases[] = {
        {{}, set({"AC", "DP", "MQ", "QD"}), {}},
        {{"none", "MQ"}, set({"MQ"}), {}},
        {{"MQ", "none"}, {}, {}},
        {{"!QD"}, set({"AC", "DP", "MQ"}), {}},
        {{"!QD", "", "QD"}, set({"AC", "DP", "MQ", "QD"}), {}},
        // A name both halves know is an INFO name, added and removed there.
        {{"none", "XBOTH", "XFMT"}, set({"XBOTH"}), set({"XFMT"})},
        {{"none", "XFMT", "!XBOTH", "!XFMT"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        StageA stage(ctx);
        // The leading "none" discards whatever the stage starts with. The next call edits this
        // result instead of starting over, which is what lets the two calls build on each other.
        stage.setAnnotations({"none", "AC", "DP", "MQ", "QD"});
        stage.setAnnotations(c.values);
        EXPECT_EQ(stage.infoAnnotations, c.info);
        EXPECT_EQ(stage.formatAnnotations, c.format);
    }
    StageA stage(ctx);
    testing::internal::CaptureStderr();
    try {
        // Every unknown name is reported before the single exception is thrown, so a user sees all
        // mistakes at once. The "!" is stripped from the message, and a repeated name is reported
        // each time.
        stage.setAnnotations({"NOPE", "MQ", "!NOPE2", "NOPE"});
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "StageA: unknown annotations");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "StageA: unknown annotation NOPE\nStageA: unknown annotation NOPE2\nStageA: unknown annotation NOPE\n");
    // Another stage does not know StageA's names.
    StageB other(ctx);
    // XGEN comes from a generic builder and passes; only XSTAGE is reported.
    testing::internal::CaptureStderr();
    EXPECT_THROW(other.setAnnotations({"XGEN", "XSTAGE"}), InvalidArgument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "StageB: unknown annotation XSTAGE\n");
}

TEST(AnnotatorRegistry, OneAnnotatorPerBuilderWithItsHeaderLines)
{
    ScratchDir dir;
    AlgoContext ctx;
    StageA stage(ctx);
    stage.outputPath = dir.file("out.vcf");
    // Five names need just two annotators: XGEN and XFMT share the generic builder, while AC, MQ
    // and XDUP fall to stageBuilder.
    stage.setAnnotations({"none", "AC", "MQ", "XGEN", "XFMT", "XDUP"});
    // A definition of a disabled key of an enabled annotator goes; one of an
    // enabled key takes the table's text.
    stage.header.addInfo("QD", "1", "Float", "\"From an input file\"");
    // The Float type and text stand in for a line inherited from an input; init must run after
    // these calls to replace or drop them.
    stage.header.addInfo("MQ", "1", "Float", "\"From an input file\"");
    // XBOTH is disabled but belongs to the generic builder's table, and that annotator is in use,
    // so this line must go as well.
    stage.header.addInfo("XBOTH", "1", "Float", "\"From an input file\"");
    stage.init();
    // A fatal check, because the lines below index both elements.
    ASSERT_EQ(stage.annotators.size(), 2u);
    // Registration order: the generic builder, then StageA's (XDUP among its keys).
    EXPECT_EQ(stage.annotators[0]->infoKeys, set({"XGEN"}));
    EXPECT_EQ(stage.annotators[0]->formatKeys, set({"XFMT"}));
    EXPECT_EQ(stage.annotators[1]->infoKeys, set({"AC", "MQ", "XDUP"}));
    EXPECT_TRUE(stage.annotators[1]->formatKeys.empty());
    // The file is read only after done, so that the whole header has been written out.
    stage.done();
    std::string text = readFile(stage.outputPath);
    for (const char* line : {"##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Test AC\">\n",
                             "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Test MQ\">\n",
                             "##INFO=<ID=XDUP,Number=1,Type=Integer,Description=\"StageA's own duplicated key\">\n",
                             "##INFO=<ID=XGEN,Number=1,Type=Integer,Description=\"Generic key\">\n",
                             "##FORMAT=<ID=XFMT,Number=1,Type=Integer,Description=\"Generic format key\">\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const char* gone : {"INFO=<ID=QD", "ID=XBOTH", "INFO=<ID=DP", "From an input file"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST(AnnotatorHelpers, ValuesGoOnlyIntoEnabledKeys)
{
    RowAnnotator a(kGenericKeys, false);
    // The key sets are filled by hand here, without a stage, so the helpers are tested on their
    // own.
    a.infoKeys = set({"XGEN"});
    a.formatKeys = set({"XFMT"});
    VariantContext vc;
    // Repeated calls append to the key's list instead of replacing it: the four values end up as
    // 3, 2.35, x|7 and nan.
    a.setInfo(vc, "XGEN", 3);
    a.setInfo(vc, "XGEN", 2.345);
    a.setInfo(vc, "XGEN", "%s|%d", "x", 7);
    a.setInfo(vc, "XGEN", NAN);
    // XBOTH is in the table but not in infoKeys, so both overloads drop it without creating an
    // entry.
    a.setInfo(vc, "XBOTH", 1);
    a.setInfo(vc, "XBOTH", "%d", 1);
    // The int argument comes out as 12 despite the "%.3f".
    a.setFormat(vc, "S1", "XFMT", "%.3f", 12);
    // XGEN is enabled for INFO only; the two halves are checked separately.
    a.setFormat(vc, "S1", "XGEN", "%d", 12);
    EXPECT_EQ(vc.INFO, (std::map<std::string, std::vector<std::string>>{{"XGEN", {"3", "2.35", "x|7", "nan"}}}));
    EXPECT_EQ(vc.FORMAT["S1"], (std::map<std::string, std::vector<std::string>>{{"XFMT", {"12"}}}));
    EXPECT_TRUE(a.infoEnabled("XGEN"));
    // Key names are case-sensitive.
    EXPECT_FALSE(a.infoEnabled("xgen"));
    EXPECT_FALSE(a.formatEnabled("XGEN"));
}

TEST(ReadFragment, ClipsToTheSequencedFragment)
{
    struct Case {
        const char* name;
        // SAM flag bits: 0x1 paired, 0x8 mate unmapped, 0x10 read on the reverse strand, 0x20 mate
        // on the reverse strand.
        uint16_t flag;
        int32_t pos, mpos, isize;
        // 0 acts as a limit of 100 and a negative value as no limit. A template length over the
        // limit leaves the read unclipped: 100 ends at 200, but 101 keeps the full end of 220.
        int maxFragment;
        // Windows are half-open and get intersected with the usable part of the read: 110 to 140
        // with a fragment ending at 130 gives 110 to 130.
        uint32_t begin, end;       // window in
        // When nothing is left, begin can exceed end, as in 135 and 130. Both are unsigned, so a
        // caller has to compare them before subtracting.
        uint32_t wantBegin, wantEnd;
    };
    // Reads of 120 aligned bases from 100.
    const Case cases[] = {
        {"unpaired: only the read", 0x0, 100, -1, 0, 0, 0, 1000, 100, 220},
        {"mate on the same strand", 0x1 | 0x10 | 0x20, 100, 80, -60, 0, 0, 1000, 100, 220},
        {"template length 0", 0x1 | 0x20, 100, 80, 0, 0, 0, 1000, 100, 220},
        {"mate unmapped", 0x1 | 0x8 | 0x20, 100, 80, 30, 0, 0, 1000, 100, 220},
        // Forward read, fragment of 30: bases from 130 on are adapter.
        {"forward, short fragment", 0x1 | 0x20, 100, 100, 30, 0, 0, 1000, 100, 130},
        {"forward, fragment 100 at limit 100", 0x1 | 0x20, 100, 100, 100, 0, 0, 1000, 100, 200},
        {"forward, fragment 101 over limit 100", 0x1 | 0x20, 100, 100, 101, 0, 0, 1000, 100, 220},
        {"forward, no limit", 0x1 | 0x20, 100, 100, 40, -1, 0, 1000, 100, 140},
        {"forward, limit 20", 0x1 | 0x20, 100, 100, 40, 20, 0, 1000, 100, 220},
        {"forward, mate far before", 0x1 | 0x20, 100, 10, 40, 0, 0, 1000, 100, 220},
        // Reverse read whose mate starts at 120: bases before it are adapter.
        {"reverse, mate inside", 0x1 | 0x10, 100, 120, -30, 0, 0, 1000, 120, 220},
        {"reverse, mate at the read's last base", 0x1 | 0x10, 100, 219, -2, 0, 0, 1000, 100, 220},
        {"window narrower than the read", 0x1 | 0x20, 100, 100, 30, 0, 110, 140, 110, 130},
        {"window past the fragment", 0x1 | 0x20, 100, 100, 30, 0, 135, 145, 135, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadSpec spec;
        spec.cigar = "120M";
        spec.pos = c.pos;
        spec.flag = c.flag;
        spec.mpos = c.mpos;
        spec.isize = c.isize;
        std::unique_ptr<BAMRead> r = buildRead(spec);
        // The clip rewrites both bounds in place, so it works on copies of the constant table row.
        uint32_t b = c.begin, e = c.end;
        clipReadToFragment(*r, b, e, c.maxFragment);
        EXPECT_EQ(b, c.wantBegin);
        EXPECT_EQ(e, c.wantEnd);
    }
}

} // namespace
