// The record rewrite of QualCalFilter: tags added before recalibration and
// grown into exactly the room they need (the read follows its buffer), what
// the settings leave alone, OQ restores, and the tag texts it refuses.
#include "algo/qcal/QualCalFilter.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include "algo/qcal/qcal_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace qcaltest;
using variant::bam1_t;

namespace {

std::string errorsAt(double observations, double quality)
{
    return std::to_string(observations * std::pow(10.0, -quality / 10.0));
}

// rg1: every substitution quality 30 becomes 20, every insertion quality
// 35 ('D') and every deletion quality 30 ('?').
struct Table {
    ScratchDir dir;
    std::unique_ptr<ReadQualCal> model;
    std::unique_ptr<ReadGroup> group = makeGroup("rg1", "ILLUMINA", nullptr, 0);
    QualCalTableSet::TableReadGroup entry;

    Table()
    {
        TableFixture t;
        t.recal0 = {"rg1\tM\t20.0000\t30.0000\t1000000\t" + errorsAt(1e6, 20),
                    "rg1\tI\t35.0000\t45.0000\t100000000\t" + errorsAt(1e8, 35),
                    "rg1\tD\t30.0000\t45.0000\t100000000\t" + errorsAt(1e8, 30)};
        t.recal1 = {"rg1\t30\tM\t20.00\t1000000\t" + errorsAt(1e6, 20),
                    "rg1\t45\tI\t35.00\t100000000\t" + errorsAt(1e8, 35),
                    "rg1\t45\tD\t30.00\t100000000\t" + errorsAt(1e8, 30)};
        writeText(dir.file("t.table"), t.text());
        model = std::make_unique<ReadQualCal>(dir.file("t.table"));
        model->init(false);
        entry = {0, model->mapReadGroup("rg1", "ILLUMINA")};
    }

    // A 10-base read of rg1 with the given qualities and tags, its record
    // holding no spare room beyond its decoded bases.
    std::unique_ptr<BAMRead> read(std::vector<uint8_t> quals, const std::string& aux = "")
    {
        ReadSpec s;
        s.cigar = "10M";
        s.bases = "ACGTACGTAC";
        s.quals = std::move(quals);
        s.aux = aux;
        return makeRead(s, group.get());
    }

    void rewrite(BAMRead& r, int32_t settings, bool withTable = true)
    {
        QualCalTableSet::rewriteRecord(withTable ? model.get() : nullptr, entry, settings, &r.bam, &r);
    }
};

std::string tag(const BAMRead& r, const char name[2])
{
    const char* text = auxText(&r.bam, name);
    return text ? text : "absent";
}

std::string quals(const BAMRead& r) { return std::string((const char*)variant::bam1_qual(&r.bam), (size_t)r.len); }

const std::vector<uint8_t> kThirty(10, 30);

}  // namespace

TEST(QualCalRecord, AddsMissingTagsThenRecalibratesInTheGrownBuffer)
{
    Table t;
    for (int32_t settings : {0, (int32_t)QualCalFilter::keepOQ}) {
        std::unique_ptr<BAMRead> r = t.read(kThirty);
        ASSERT_EQ(std::string((const char*)r->getBases(), 10), "ACGTACGTAC");
        t.rewrite(*r, settings);
        EXPECT_EQ(quals(*r), std::string(10, 20));
        EXPECT_EQ(tag(*r, "BI"), std::string(10, 'D'));
        EXPECT_EQ(tag(*r, "BD"), std::string(10, '?'));
        EXPECT_EQ(tag(*r, "OQ"), settings ? std::string(10, '?') : "absent");
        // Exactly the room the tags and the decoded bases need.
        EXPECT_EQ(r->bam.m_data, r->bam.data_len + r->len);
        EXPECT_EQ(r->quals, variant::bam1_qual(&r->bam));
        EXPECT_EQ(std::string(r->qname), "r1");
        EXPECT_EQ(std::string((const char*)r->getBases(), 10), "ACGTACGTAC");
    }
    // With the room reserved beforehand the buffer stays where it is.
    std::unique_ptr<BAMRead> r = t.read(kThirty);
    BAMRead roomy(&r->bam, t.group.get(), 3 * (r->len + 4));
    const uint8_t* before = roomy.bam.data;
    t.rewrite(roomy, QualCalFilter::keepOQ);
    EXPECT_EQ(roomy.bam.data, before);
    EXPECT_EQ(tag(roomy, "OQ"), std::string(10, '?'));
}

TEST(QualCalRecord, LeavesWhatTheSettingsDoNotCover)
{
    Table t;
    const std::string bi(10, 'B'), bd(10, 'C'), oq(10, '5');
    // Without indels the tags stay as they are, or absent.
    std::unique_ptr<BAMRead> r = t.read(kThirty, textTag("BI", bi) + textTag("BD", bd));
    t.rewrite(*r, QualCalFilter::noIndel);
    EXPECT_EQ(tag(*r, "BI"), bi);
    EXPECT_EQ(tag(*r, "BD"), bd);
    EXPECT_EQ(quals(*r), std::string(10, 20));
    r = t.read(kThirty);
    t.rewrite(*r, QualCalFilter::noIndel);
    EXPECT_EQ(tag(*r, "BI"), "absent");
    // An existing OQ is kept as it is.
    r = t.read(kThirty, textTag("OQ", oq));
    t.rewrite(*r, QualCalFilter::keepOQ);
    EXPECT_EQ(tag(*r, "OQ"), oq);
    // A read without qualities is left alone, with no tag added.
    r = t.read(std::vector<uint8_t>(10, 0xff));
    const std::string record((const char*)r->bam.data, (size_t)r->bam.data_len);
    t.rewrite(*r, QualCalFilter::keepOQ);
    EXPECT_EQ(std::string((const char*)r->bam.data, (size_t)r->bam.data_len), record);
}

TEST(QualCalRecord, RestoresFromOQ)
{
    Table t;
    const std::string tags = textTag("BI", std::string(10, 'B')) + textTag("OQ", "+++++55555") +
                             textTag("BD", std::string(10, 'C'));
    struct Case {
        int32_t settings;
        bool oq, bibd;
    };
    const int32_t use = QualCalFilter::useOQ;
    for (const Case& c : {Case{use | QualCalFilter::removeBIBD | QualCalFilter::removeOQ, false, false},
                          Case{use | QualCalFilter::removeBIBD, true, false},
                          Case{use | QualCalFilter::removeOQ, false, true}}) {
        std::unique_ptr<BAMRead> r = t.read(kThirty, tags);
        t.rewrite(*r, c.settings, false);
        EXPECT_EQ(quals(*r), std::string(5, 10) + std::string(5, 20)) << c.settings;
        EXPECT_EQ(tag(*r, "OQ") != "absent", c.oq) << c.settings;
        EXPECT_EQ(tag(*r, "BI") != "absent" && tag(*r, "BD") != "absent", c.bibd) << c.settings;
    }
    // Without OQ the qualities stay; BI and BD still go.
    std::unique_ptr<BAMRead> r = t.read(kThirty, textTag("BI", std::string(10, 'B')));
    t.rewrite(*r, use | QualCalFilter::removeBIBD, false);
    EXPECT_EQ(quals(*r), std::string(10, 30));
    EXPECT_EQ(tag(*r, "BI"), "absent");
}

TEST(QualCalRecord, RefusesTagsThatDoNotFitTheRead)
{
    Table t;
    struct Case {
        std::string aux;
        int32_t settings;
        bool table;
        std::string message;
    };
    const std::string oqText = "Error: Read r1 has OQ length not consistent with seq length\n";
    const std::vector<Case> cases = {
        {textTag("BI", std::string(9, 'B')), 0, true, "Error: Read r1 has BI length not consistent with seq length\n"},
        {textTag("BD", std::string(11, 'B')), 0, true, "Error: Read r1 has BD length not consistent with seq length\n"},
        {std::string("BIi") + std::string(4, '\0'), 0, true,
         "Error: Read r1 has BI length not consistent with seq length\n"},
        {textTag("OQ", "!!"), QualCalFilter::keepOQ, true, oqText},
        {textTag("OQ", "!!"), QualCalFilter::useOQ, false, oqText},
        {textTag("OQ", "!!!!! !!!!"), QualCalFilter::useOQ, false, "Error: Read r1 has invalid OQ value\n"},
        {textTag("OQ", "!!!!!\x7f!!!!"), QualCalFilter::useOQ, false, "Error: Read r1 has invalid OQ value\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BAMRead> r = t.read(kThirty, c.aux);
        try {
            t.rewrite(*r, c.settings, c.table);
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A refused OQ restores nothing.
        if (!c.table) {
            EXPECT_EQ(quals(*r), std::string(10, 30));
        }
    }
}
