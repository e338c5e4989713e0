// ApplyVarCal's per-record work without the driver: the FILTER value chosen
// from a VQSLOD, the FILTER gate's replacement rule, and the rewrite of a
// record's INFO from the recal record of its site.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/ApplyVarCal.h"
#include "algo/vqsr/VcfRecordEdit.h"
#include "algo/vqsr/VqsrModel.h"
#include "algo/vqsr/tranche.h"

namespace {

std::unique_ptr<Tranche> tranche(double level, double minVQSLod, const std::string& name)
{
    auto t = std::make_unique<Tranche>(level, minVQSLod, 0, 0.0, 0, 0.0, 0, 0, 1, name);
    return t;
}

// Retained tranches 100, 99.9, 99 in the reader's order (increasing minVQSLod).
std::unique_ptr<VqsrModel> trancheModel()
{
    auto m = std::make_unique<VqsrModel>("m");
    m->sensitivity = 99;
    m->tranches.push_back(tranche(100, -5, "T100"));
    m->tranches.push_back(tranche(99.9, -2, "T99.9"));
    m->tranches.push_back(tranche(99, 1, "T99"));
    return m;
}

// Record lines parsed in place, kept alive for the events.
class Lines {
public:
    const VcfEvent* add(const std::string& line)
    {
        // parse gets a bare char pointer and no length, so the text must be writable and carry its
        // own null byte. It is copied because the string a test passes in is often a temporary
        // that is gone before the event is read.
        texts_.emplace_back(line.begin(), line.end());
        texts_.back().push_back('\0');
        events_.emplace_back();
        EXPECT_EQ(VcfLine::parse(events_.back(), texts_.back().data()), 0) << line;
        return &events_.back();
    }

private:
    // emplace_back on a deque leaves the existing elements where they are, so the event pointers
    // given out by add stay good while later lines are added. The texts are declared first and so
    // outlive the events parsed from them.
    std::deque<std::vector<char>> texts_;
    std::deque<VcfEvent> events_;
};

// Runs the steps for one record in their order: annotate works on the parsed edit, and write then
// gives the line with its newline. With a null model annotate is left out, so the result shows
// what parsing and writing alone do to a record.
std::string rewritten(const VcfEvent* e, VqsrModel* model)
{
    VcfRecordEdit edit;
    edit.parse(e);
    if (model)
        model->annotate(edit);
    std::string out;
    edit.write(out);
    return out;
}

void setRecal(VqsrModel& m, const std::vector<const VcfEvent*>& records)
{
    m.setRecalRecords(records);
}

TEST(ApplyVarCalFilter, TrancheBandsAndCutoffBoundaries)
{
    const auto bands = trancheModel();
    auto cutoff = std::make_unique<VqsrModel>("c");
    // Neither this model nor the next has tranches: this one has a fixed cutoff, the next a
    // sensitivity with no tranche to go with it, which must pass even -1e300.
    cutoff->vqslodCutoff = 0;
    auto noTranche = std::make_unique<VqsrModel>("n");
    noTranche->sensitivity = 99.5;
    // Bounds are inclusive, so each is tried at its value and just below: 1 passes and 0.9999 is
    // T99.9, -2 is T99.9 and -2.0001 is T100, -5 is T100 and -5.0001 falls below the lowest band.
    // NAN compares false with any bound and must land there too.
    struct Case {
        const VqsrModel* model;
        double x;
        const char* filter;
    } cases[] = {
        {bands.get(), 1, "PASS"},          {bands.get(), 7.5, "PASS"},
        {bands.get(), 0.9999, "T99.9"},    {bands.get(), -2, "T99.9"},
        {bands.get(), -2.0001, "T100"},    {bands.get(), -5, "T100"},
        {bands.get(), -5.0001, "T100+"},   {bands.get(), NAN, "T100+"},
        {cutoff.get(), -0.0001, "LOW_VQSLOD"}, {cutoff.get(), 0, "PASS"},
        {cutoff.get(), 3, "PASS"},         {noTranche.get(), -1e300, "PASS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.model->chooseFilter(c.x), c.filter) << c.model->name << " " << c.x;

    // A tranche without a name gives the first tranche's band below all.
    bands->tranches[1]->name.clear();
    // 0 lies between the bounds -2 and 1 and would be T99.9 with the name in place, so the emptied
    // name alone moves it. The model stays changed, hence this check comes after the loop.
    EXPECT_EQ(bands->chooseFilter(0), "T100+");
}

TEST(ApplyVarCalFilter, AddFilterReplacesOnlyAPassingValue)
{
    // The first entry decides whether the column is replaced: PASS;q10 gives way to X as a whole,
    // while q10;PASS is kept and extended. An empty column counts as passing, and a filter already
    // listed, as in LowQual;X, is not added twice.
    struct Case {
        const char* filter;
        const char* add;
        const char* written;
    } cases[] = {
        {".", "X", "X"},           {"PASS", "X", "X"},         {"pass", "X", "X"},
        {"", "X", "X"},            {"LowQual", "X", "LowQual;X"}, {"LowQual;X", "X", "LowQual;X"},
        {"PASS;q10", "X", "X"},    {"q10;PASS", "X", "q10;PASS;X"},
    };
    Lines lines;
    for (const Case& c : cases) {
        const VcfEvent* e = lines.add(std::string("c1\t10\t.\tA\tC\t50\t") + c.filter + "\tDP=3");
        VcfRecordEdit edit;
        edit.parse(e);
        edit.addFilter(c.add);
        std::string out;
        edit.write(out);
        EXPECT_EQ(out, std::string("c1\t10\t.\tA\tC\t50\t") + c.written + "\tDP=3\n") << c.filter;
    }
}

TEST(ApplyVarCalRecord, VariantTypesOfTheAlleles)
{
    // The expected types combine like bits: A to C gives 1, A to AT gives 2, and both in one
    // record give 3; an equal-length change of two bases gives 4. An ALT equal to REF adds
    // nothing, so AC to AC,GT is still 4 and A to A is 0.
    struct Case {
        const char* ref;
        const char* alt;
        int type;
    } cases[] = {
        {"A", "C", 1}, {"AC", "GT", 4}, {"A", "AT", 2}, {"A", "C,AT", 3}, {"A", "A", 0},
        {"A", ".", 1}, {"A", "*", 1},   {"AC", "AC,GT", 4},
    };
    Lines lines;
    for (const Case& c : cases) {
        VcfRecordEdit edit;
        edit.parse(lines.add(std::string("c1\t10\t.\t") + c.ref + "\t" + c.alt + "\t50\t.\t."));
        EXPECT_EQ(edit.varType, c.type) << c.ref << " " << c.alt;
    }
}

TEST(ApplyVarCalRecord, InfoRewrittenFromTheRecalRecordOfTheSite)
{
    Lines lines;
    auto m = std::make_unique<VqsrModel>("m");
    // With a cutoff of 0 the sign of the VQSLOD shows in FILTER: 1.5 gives PASS, -3 gives
    // LOW_VQSLOD, and a dot left in place means that no VQSLOD was used.
    m->vqslodCutoff = 0;
    const VcfEvent* snp = lines.add("c1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=DP");
    // Two records at one start: the deletion's END is 102.
    const VcfEvent* del = lines.add("c1\t200\t.\tN\t<VQSR>\t.\t.\tEND=202;NEGATIVE_TRAIN_SITE;VQSLOD=-3.0000;culprit=MQ");
    // An insertion has a one-base REF and ends where it starts, at 200, while ACG covers 200 to
    // 202. The recal records here share the alleles N and <VQSR>, so END is what separates the
    // two.
    const VcfEvent* ins = lines.add("c1\t200\t.\tN\t<VQSR>\t.\t.\tEND=200;VQSLOD=2.0000;culprit=QD");
    const VcfEvent* badLod = lines.add("c1\t300\t.\tN\t<VQSR>\t.\t.\tEND=300;VQSLOD=abc;culprit=DP");
    // END read as htslib reads an Integer: leading zeros are no other end.
    const VcfEvent* zeros = lines.add("c1\t400\t.\tN\t<VQSR>\t.\t.\tEND=00000000400;VQSLOD=1.5000;culprit=DP");
    struct Case {
        const char* what;
        std::vector<const VcfEvent*> recal;
        std::string line;
        std::string written;
    } cases[] = {
        {"keys merged in byte order", {snp}, "c1\t100\trs1\tA\tC\t50\t.\tDP=10;AC=1\tGT\t0/1",
         "c1\t100\trs1\tA\tC\t50\tPASS\tAC=1;DP=10;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=DP\tGT\t0/1\n"},
        {"empty INFO", {snp}, "c1\t100\t.\tA\tC\t50\tPASS\t.",
         "c1\t100\t.\tA\tC\t50\tPASS\tPOSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=DP\n"},
        {"own END removed after a match", {snp}, "c1\t100\t.\tA\tC\t50\t.\tEND=100;DB",
         "c1\t100\t.\tA\tC\t50\tPASS\tDB;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=DP\n"},
        {"own VQSLOD kept and used", {snp}, "c1\t100\t.\tA\tC\t50\t.\tVQSLOD=-1",
         "c1\t100\t.\tA\tC\t50\tLOW_VQSLOD\tPOSITIVE_TRAIN_SITE;VQSLOD=-1;culprit=DP\n"},
        {"the deletion's record, either order", {ins, del}, "c1\t200\t.\tACG\tA\t50\t.\tDP=1",
         "c1\t200\t.\tACG\tA\t50\tLOW_VQSLOD\tDP=1;NEGATIVE_TRAIN_SITE;VQSLOD=-3.0000;culprit=MQ\n"},
        {"the insertion's record", {del, ins}, "c1\t200\t.\tA\tAT\t50\t.\tDP=1",
         "c1\t200\t.\tA\tAT\t50\tPASS\tDP=1;VQSLOD=2.0000;culprit=QD\n"},
        {"no record of the site, own VQSLOD", {snp}, "c1\t150\t.\tA\tC\t50\t.\tVQSLOD=3;B=1;A",
         "c1\t150\t.\tA\tC\t50\tPASS\tA;B=1;VQSLOD=3\n"},
        {"no record of the site", {snp}, "c1\t150\t.\tA\tC\t50\t.\tDP=1;END=150",
         "c1\t150\t.\tA\tC\t50\t.\tDP=1;END=150\n"},
        {"a VQSLOD that is no number matches nothing", {badLod}, "c1\t300\t.\tA\tC\t50\t.\tDP=1",
         "c1\t300\t.\tA\tC\t50\t.\tDP=1\n"},
        {"an own VQSLOD that is no number chooses nothing", {}, "c1\t300\t.\tA\tC\t50\t.\tVQSLOD=abc",
         "c1\t300\t.\tA\tC\t50\t.\tVQSLOD=abc\n"},
        {"an END with leading zeros", {zeros}, "c1\t400\t.\tA\tC\t50\t.\tDP=1",
         "c1\t400\t.\tA\tC\t50\tPASS\tDP=1;VQSLOD=1.5000;culprit=DP\n"},
    };
    for (const Case& c : cases) {
        // One model serves all cases, and a recal record is used up by the record that takes it,
        // so the list must be set again before each line; otherwise the second case with snp would
        // find nothing.
        setRecal(*m, c.recal);
        EXPECT_EQ(rewritten(lines.add(c.line), m.get()), c.written) << c.what;
    }
}

// Split records of one site share its start and END: each takes the next
// recal record there, and one more than the recal VCF holds takes none.
TEST(ApplyVarCalRecord, RecordsOfOneSiteTakeItsRecalRecordsInTurn)
{
    Lines lines;
    auto m = std::make_unique<VqsrModel>("m");
    m->vqslodCutoff = 0;
    // A to C takes the first record, A to G passes over END=101 and takes -1.0000, A to T finds
    // none left, and AC to GT, which covers 100 and 101, still gets the one passed over. The lines
    // below must therefore run in their order against the one model.
    setRecal(*m, {lines.add("c1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;VQSLOD=1.0000;culprit=DP"),
                  lines.add("c1\t100\t.\tN\t<VQSR>\t.\t.\tEND=101;VQSLOD=5.0000;culprit=MQ"),
                  lines.add("c1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;VQSLOD=-1.0000;culprit=QD")});
    const std::pair<const char*, const char*> cases[] = {
        {"c1\t100\t.\tA\tC\t50\t.\tDP=1", "c1\t100\t.\tA\tC\t50\tPASS\tDP=1;VQSLOD=1.0000;culprit=DP\n"},
        {"c1\t100\t.\tA\tG\t50\t.\tDP=2",
         "c1\t100\t.\tA\tG\t50\tLOW_VQSLOD\tDP=2;VQSLOD=-1.0000;culprit=QD\n"},
        {"c1\t100\t.\tA\tT\t50\t.\tDP=3", "c1\t100\t.\tA\tT\t50\t.\tDP=3\n"},
        {"c1\t100\t.\tAC\tGT\t50\t.\tDP=4",
         "c1\t100\t.\tAC\tGT\t50\tPASS\tDP=4;VQSLOD=5.0000;culprit=MQ\n"},
    };
    for (const auto& [line, written] : cases)
        EXPECT_EQ(rewritten(lines.add(line), m.get()), written) << line;
}

TEST(ApplyVarCalRecord, UnrecalibratedRecordsKeepEveryColumnButInfoOrder)
{
    Lines lines;
    // Without a model INFO is still sorted by key, so Z=1;AA;DP=3 becomes AA;DP=3;Z=1, while
    // FILTER, FORMAT and both sample columns must come back unchanged.
    EXPECT_EQ(rewritten(lines.add("c1\t5\t.\tA\tC\t.\tLowQual\tZ=1;AA;DP=3\tGT:DP\t0/1:3\t1/1:4"), nullptr),
              "c1\t5\t.\tA\tC\t.\tLowQual\tAA;DP=3;Z=1\tGT:DP\t0/1:3\t1/1:4\n");
    EXPECT_EQ(rewritten(lines.add("c1\t5\t.\tA\tC\t.\t.\t."), nullptr), "c1\t5\t.\tA\tC\t.\t.\t.\n");
    // A later entry of a key replaces an earlier one.
    EXPECT_EQ(rewritten(lines.add("c1\t5\t.\tA\tC\t1\t.\tDP=1;DP=2"), nullptr), "c1\t5\t.\tA\tC\t1\t.\tDP=2\n");
    // Empty entries are dropped rather than written as a leading ";".
    EXPECT_EQ(rewritten(lines.add("c1\t5\t.\tA\tC\t1\t.\tZ;;B=1;"), nullptr), "c1\t5\t.\tA\tC\t1\t.\tB=1;Z\n");
}

TEST(ApplyVarCalHeader, HeaderLineIds)
{
    // An ID= inside quoted text must be passed over, even after an escaped quote, which does not
    // end that text. Just the last > closes the line, so Z>> gives Z>, and a quoted ID keeps its
    // quotes and the comma inside.
    const std::pair<std::string, std::string> cases[] = {
        {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n", "DP"},
        {"##FILTER=<Description=\"a, ID=B\",ID=C>\n", "C"},
        {"##FILTER=<Description=\"a \\\",ID=B\",ID=E>", "E"},
        {"##X=<A=1,ID=Z>>\n", "Z>"},
        {"##X=<A=1,ID=Z>", "Z"},
        {"##X=<Number=1>", ""},
        {"##fileformat=VCFv4.2\n", ""},
        {"##X=<ID=>", ""},
        {"##X=<Description=\"x\",ID=\"q,r\">", "\"q,r\""},
    };
    for (const auto& [line, id] : cases)
        EXPECT_EQ(ApplyVarCal::headerLineId(line), id) << line;
}

} // namespace
