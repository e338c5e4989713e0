// Tranches: the thresholds for truth-sensitivity levels with their counts,
// and the tranches file written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/VariantDatum.h"
#include "algo/vqsr/tranche.h"
#include "base/Exception.h"
#include "readdata/io/TextFileWriter.h"
#include "support/RunCommand.h"

namespace {

// Checks how score thresholds are derived from truth sites and how the resulting tranches pass
// through their text file. Site literals become VariantDatum objects owned by Sites, whose
// pointers findTranches takes together with the levels and a model number. The file tests use
// writeTranches or lay down text by hand, then read it with readTranches and compare its errors
// word for word. The order turns around on the way: findTranches and the writer go by ascending
// level, the reader returns descending.
struct Site {
    double lod;
    bool truth, known, snp, ti;
};

struct Sites {
    explicit Sites(const std::vector<Site>& list)
    {
        for (const Site& s : list) {
            VariantDatum d;
            d.lod = s.lod;
            d.truth = s.truth;
            d.known = s.known;
            d.snp = s.snp;
            d.ti = s.ti;
            data.push_back(d);
        }
        // A second pass, after the last push_back: growth of the vector would have left earlier
        // pointers stale. A copied Sites would still point into the first one's data.
        for (VariantDatum& d : data)
            pointers.push_back(&d);
    }
    std::vector<VariantDatum> data;
    std::vector<Datum*> pointers;
};

std::string written(const std::vector<std::unique_ptr<Tranche>>& tranches, const std::string& path)
{
    TextFileWriter file;
    file.open(path);
    writeTranches(tranches, file);
    file.commit("VarCal");
    return readFile(path);
}

std::string readError(const std::string& path)
{
    try {
        (void)readTranches(path.c_str());
    } catch (const InvalidArgument& e) {
        // Only InvalidArgument is turned into text; another exception leaves the function and
        // fails the test.
        return e.what();
    }
    return "";
}

TEST(Tranches, LevelsAndCounts)
{
    // lod, truth, known, snp, ti
    const std::vector<Site> mixed = {{-3, true, false, true, true},  {-1, false, false, false, false},
                                     {0.5, true, true, true, false}, {2, false, true, false, false},
                                     {4, true, true, true, true},    {5, false, false, true, true}};
    struct Case {
        const char* name;
        std::vector<Site> sites;
        std::vector<double> levels;
        std::vector<double> minLods; // one per tranche, ascending levels
    };
    // In mixed the truth sites lie at -3, 0.5 and 4, so from each site up the share of truth is
    // 3/3, 2/3, 2/3, 1/3, 1/3 and 0. A level takes the first site whose share does not exceed it:
    // 60 gives the site at 2 with 33%, 10 and 0 the one at 5. Where no site qualifies, or no truth
    // site exists, no tranche is made.
    const Case cases[] = {
        {"no truth site", {{1, false, true, true, true}, {2, false, false, true, false}}, {0, 50, 100}, {}},
        {"level 100 takes every site", mixed, {100}, {-3}},
        {"level 0 takes the sites above the best truth site", mixed, {0}, {5}},
        {"level 0 without a site above the best truth site", {{1, false, false, true, true}, {2, true, false, true, true}},
         {0}, {}},
        {"equal levels give equal tranches", mixed, {60, 60, 10}, {5, 2, 2}},
        {"no data", {}, {100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sites sites(c.sites);
        const auto tranches = findTranches(sites.pointers, c.levels, 1);
        ASSERT_EQ(tranches.size(), c.minLods.size());
        for (size_t i = 0; i < tranches.size(); ++i)
            EXPECT_EQ(tranches[i]->minVQSLod, c.minLods[i]) << i;
    }

    Sites sites(mixed);
    // The levels are given in descending order and come back ascending, so index 1 is the 100
    // level.
    const auto all = findTranches(sites.pointers, {100, 60}, 2);
    ASSERT_EQ(all.size(), 2u);
    const Tranche& t100 = *all[1];
    EXPECT_EQ(t100.targetTruthSensitivity, 100);
    EXPECT_EQ(t100.model, 2);
    EXPECT_EQ(t100.name, "anonymous");
    // Known: 0.5 (snp tv), 2 (indel: in neither known ratio), 4 (snp ti).
    EXPECT_EQ(t100.numKnown, 3);
    EXPECT_EQ(t100.knownTiTv, 1.0);
    // Novel: -3 (ti), -1 (indel without ti: a transversion), 5 (ti).
    EXPECT_EQ(t100.numNovel, 3);
    // Two transitions to one transversion, 2 / 1. The known side leaves its indel out, 1 / 1, but
    // the novel side counts it.
    EXPECT_EQ(t100.novelTiTv, 2.0);
    EXPECT_EQ(t100.accessibleTruthSites, 3);
    EXPECT_EQ(t100.callsAtTruthSites, 3);
    // 60%: the first site from which at most 60% of the truth scores as high.
    const Tranche& t60 = *all[0];
    // From 2 upwards there are three sites: 2 and 4 known, 5 novel, and of the three truth sites
    // only the one at 4.
    EXPECT_EQ(t60.minVQSLod, 2);
    EXPECT_EQ(t60.numKnown, 2);
    EXPECT_EQ(t60.knownTiTv, 0.0); // no known transversion
    EXPECT_EQ(t60.numNovel, 1);
    EXPECT_EQ(t60.novelTiTv, 0.0);
    EXPECT_EQ(t60.callsAtTruthSites, 1);
    EXPECT_NEAR(t60.truthSensitivity(), 1.0 / 3, 1e-15);
}

TEST(Tranches, FileWrittenAndReadBack)
{
    ScratchDir dir;
    const std::string path = dir.file("t.tranches");
    const std::string header = "# Variant quality score tranches file\n# Version number 5\n"
                               "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,"
                               "model,accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
    EXPECT_EQ(written({}, path), header);
    EXPECT_TRUE(readTranches(path.c_str()).empty());

    std::vector<std::unique_ptr<Tranche>> tranches;
    // The constructor's arguments are not in column order: the threshold comes second here and
    // sixth in the file. The levels 99, 90, 100 are written ascending, and each filter name spans
    // from the level before it, starting at 0.00, in place of "anonymous". The last column is
    // derived: 18 / 20 = 0.9000 for level 90.
    tranches.push_back(std::make_unique<Tranche>(99, -1.25, 10, 2.5, 3, 0, 20, 19, 1, "anonymous"));
    tranches.push_back(std::make_unique<Tranche>(90, 3.5, 8, 2, 1, 1.5, 20, 18, 1, "anonymous"));
    tranches.push_back(std::make_unique<Tranche>(100, -7.125, 11, 2.25, 5, 0.5, 20, 20, 5, "anonymous"));
    EXPECT_EQ(written(tranches, path),
              header + "90.00,8,1,2.0000,1.5000,3.5000,VQSRTrancheSNP0.00to90.00,SNP,20,18,0.9000\n"
                       "99.00,10,3,2.5000,0.0000,-1.2500,VQSRTrancheSNP90.00to99.00,SNP,20,19,0.9500\n"
                       "100.00,11,5,2.2500,0.5000,-7.1250,VQSRTrancheSNP99.00to100.00,SNP,20,20,1.0000\n");
    const auto back = readTranches(path.c_str());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0]->targetTruthSensitivity, 100);
    EXPECT_EQ(back[1]->targetTruthSensitivity, 99);
    EXPECT_EQ(back[2]->targetTruthSensitivity, 90);
    EXPECT_EQ(back[0]->name, "VQSRTrancheSNP99.00to100.00");
    EXPECT_EQ(back[0]->model, 1); // written as model 5 & 3
    // Exact, because -1.25 fits in the four decimals written and is exact as a double.
    EXPECT_EQ(back[1]->minVQSLod, -1.25);
    EXPECT_EQ(back[1]->numKnown, 10);
    EXPECT_EQ(back[1]->numNovel, 3);
    EXPECT_EQ(back[1]->knownTiTv, 2.5);
    EXPECT_EQ(back[1]->accessibleTruthSites, 20);
    EXPECT_EQ(back[1]->callsAtTruthSites, 19);
}

TEST(Tranches, ReaderChecks)
{
    ScratchDir dir;
    const std::string path = dir.file("t.tranches");
    auto line = [](const std::string& model, const std::string& name = "VQSRTrancheX", const std::string& level = "90.00") {
        return level + ",1,2,0.5,0.25,-1.5," + name + "," + model + ",4,3,0.7500\n";
    };
    struct Case {
        std::string text;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {line("snp") + line("Indel", "a", "99") + line("both", "b", "100"), ""},
        {"\n# comment\ntargetTruthSensitivity,whatever\n" + line("SNP"), ""},
        {line("NON_VARIANT"), "Unsupported model=NON_VARIANT in tranche file " + path},
        {line("MNP"), "Unsupported model=MNP in tranche file " + path},
        {line("SNP", std::string(255, 'f')), ""},
        {line("SNP", std::string(256, 'f')), "Unsupported tranche file " + path},
        {"90.00,1,2,0.5,0.25,-1.5,name,SNP,4,3\n", "Unsupported tranche file " + path},
        {line("SNP", "n", "90x"), "Unsupported tranche file " + path},
        {line("SNP", "n", "101"),
         "Invalid targetTruthSensitivity 101.000000: should be in range [0.0, 100.0] in tranch file " + path},
        {line("SNP", "n", "nan"),
         "Invalid targetTruthSensitivity nan: should be in range [0.0, 100.0] in tranch file " + path},
        // A NaN threshold would fail every comparison, so no record would pass.
        {line("SNP") + "99.00,1,2,0.5,0.25,nan,n,SNP,4,3,0.75\n",
         "Invalid minVQSLod nan in tranche file " + path + " at line 2"},
        {"# c\n90.00,1,2,0.5,0.25,-nan,n,SNP,4,3,0.75\n", "Invalid minVQSLod nan in tranche file " + path + " at line 2"},
        {"90.00,1,2,NaN,0.25,1,n,SNP,4,3,0.75\n", "Invalid knownTiTv nan in tranche file " + path + " at line 1"},
        {"90.00,1,2,0.5,0.25,inf,n,SNP,4,3,0.75\n", "Unsupported tranche file " + path},
        {"90.00,1,2,0.5,0.25,1,n,SNP,4,3,nan\n", "Invalid truthSensitivity nan in tranche file " + path + " at line 1"},
        // Checks run count, model, level: the model fails first here.
        {line("MNP", "n", "101"), "Unsupported model=MNP in tranche file " + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before it is read; opening the path again truncates what the previous case left.
        std::ofstream(path) << c.text;
        EXPECT_EQ(readError(path), c.error);
    }
    std::ofstream(path) << line("snp") + line("Indel", "a", "99") + line("both", "b", "100");
    const auto back = readTranches(path.c_str());
    ASSERT_EQ(back.size(), 3u);
    // The rows stand in the file as 90, 99 and 100 and come back from 100 down, so "both" is first
    // with 3.
    EXPECT_EQ(back[0]->model, 3);
    EXPECT_EQ(back[1]->model, 2);
    EXPECT_EQ(back[2]->model, 1);
    EXPECT_EQ(readError(dir.file("absent")), "cannot open file " + dir.file("absent") + ", No such file or directory");
}

TEST(Tranches, ModelNames)
{
    const char* names[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(modelName(m), names[m]);
    // Numbers outside 0 to 4 give an empty name.
    EXPECT_EQ(modelName(5), "");
    EXPECT_EQ(modelName(-1), "");
}

} // namespace
