// Indel quality models: the built-in curves, the caps of a PCR indel model
// file, its loading errors, and the "pcr_indel_model" value.
#include "algo/vcall/pairhmm/IndelQualModel.h"

#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// Runs small model files and built-in curves through the two kinds of indel quality model and
// compares the capped insertion and deletion qualities, the tables and the exact error texts. A
// test builds a model, by init with an error rate or by loading a path, then asks it for caps
// through one helper that feeds in known qualities. Tests that need a file share a fixture that
// rewrites a single path, so a table has to be loaded before the next text is written.
const uint8_t* unit(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// capQuals changes ins and del in place, so they are taken by value here and handed back as a
// pair. The defaults differ, so an uncapped pair reads {60, 61} and swapped qualities would show.
std::pair<int, int> capped(const IndelQualModel& m, const char* u, int32_t count, uint8_t ins = 60, uint8_t del = 61)
{
    m.capQuals(unit(u), int32_t(std::strlen(u)), count, ins, del);
    return {ins, del};
}

TEST(IndelQualModel, BuiltInCurvesByPcrCode)
{
    // Indexed by repeat count 0 to 20, with the row for code 1 first: code 1 at count 9 gives 23.
    const std::vector<uint8_t> expected[3] = {
        {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
        {40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17},
        {40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33},
    };
    for (int32_t code = 1; code <= 3; ++code) {
        OriginalIndelQualModel m;
        m.init(pcrErrorRate(code));
        EXPECT_EQ(m.capTable, expected[code - 1]) << "code " << code;
    }
    // Code 0 is accepted and gives a rate of 0, while 4 lies just past the last curve and must
    // throw.
    EXPECT_EQ(pcrErrorRate(0), 0.0);
    EXPECT_THROW(pcrErrorRate(4), InvalidArgument);
}

TEST(IndelQualModel, BuiltInCapsByCountOnly)
{
    OriginalIndelQualModel m;
    m.init(1.0);
    EXPECT_EQ(capped(m, "A", 0), std::make_pair(40, 40));
    EXPECT_EQ(capped(m, "ACG", 9), std::make_pair(23, 23));
    EXPECT_EQ(capped(m, "C", 20), std::make_pair(10, 10));
    // The curve ends at count 20, so 500 has to take the last entry instead of reading beyond the
    // table.
    EXPECT_EQ(capped(m, "C", 500), std::make_pair(10, 10));
    // The cap at count 3 is 38: 20 is already below it and stays, 45 comes down to 38.
    EXPECT_EQ(capped(m, "A", 3, 20, 45), std::make_pair(20, 38)) << "a cap never raises a quality";
}

class PcrModelFile : public ::testing::Test {
protected:
    // The file name is fixed, so a second text replaces the first. The temporary stream closes at
    // the end of its statement, which puts the text in the file before the path is returned.
    std::string write(const std::string& text)
    {
        std::string path = dir.file("model.txt");
        std::ofstream(path) << text;
        return path;
    }
    ScratchDir dir;
};

TEST_F(PcrModelFile, CapsByUnitAndCount)
{
    IndelQualCalTable t(write("A 1 40 40\nA 3 35 34\nAC 2 30 31 trailing words\n  G 1 20 20\n").c_str());
    EXPECT_EQ(capped(t, "A", 1), std::make_pair(40, 40));
    EXPECT_EQ(capped(t, "A", 2), std::make_pair(35, 34)) << "counts between lines take the next line";
    EXPECT_EQ(capped(t, "A", 9), std::make_pair(35, 34)) << "counts past the last line take it";
    EXPECT_EQ(capped(t, "A", 0), std::make_pair(60, 61)) << "a count below 1 is never capped";
    EXPECT_EQ(capped(t, "AC", 5), std::make_pair(30, 31));
    EXPECT_EQ(capped(t, "T", 5), std::make_pair(60, 61)) << "units not listed are never capped";
    EXPECT_EQ(capped(t, "G", 1), std::make_pair(60, 61)) << "blanks before the unit belong to its key";
    EXPECT_EQ(capped(t, "  G", 1), std::make_pair(20, 20));
    // The two qualities are capped independently: min(12, 35) = 12 and min(50, 34) = 34.
    EXPECT_EQ(capped(t, "A", 2, 12, 50), std::make_pair(12, 34));
}

TEST_F(PcrModelFile, MalformedLinesAreReportedAndSkipped)
{
    std::string path = write("A 1 40 40\nA x 3 3\n\nC 2 30\nC 2 30 30");
    testing::internal::CaptureStderr();
    IndelQualCalTable t(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Invalid data format at line 2 of PCR indel model file " + path + "\n" +
                       "Invalid data format at line 3 of PCR indel model file " + path + "\n" +
                       "Invalid data format at line 4 of PCR indel model file " + path + "\n");
    EXPECT_EQ(capped(t, "C", 2), std::make_pair(30, 30)) << "a last line without newline counts";
    IndelQualCalTable empty(write("").c_str());
    EXPECT_TRUE(empty.unitTable.empty());
}

TEST_F(PcrModelFile, InvalidFilesAreRejectedWithTheLine)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Repeat lengths must rise strictly within a unit, counting from 0, so a first length of 0
    // already fails.
    const Case cases[] = {
        {"A 1 40 40\nA 2 256 30\n", "line 2: insertion quality 256 is not between 0 and 255"},
        {"A 1 40 -1\n", "line 1: deletion quality -1 is not between 0 and 255"},
        {"A 3 40 40\nA 2 30 30\n", "line 2: repeat length 2 of unit A is not above its previous repeat length 3"},
        {"A 3 40 40\nA 3 30 30\n", "line 2: repeat length 3 of unit A is not above its previous repeat length 3"},
        {"A 0 40 40\n", "line 1: repeat length 0 of unit A is not above its previous repeat length 0"},
        {"A 1 40 40\n" + std::string(1024, 'C') + " 1 2 3\n", "line 2: line longer than 1023 characters"},
    };
    for (const Case& c : cases) {
        std::string path = write(c.text);
        try {
            IndelQualCalTable t(path.c_str());
            // Records the failure without leaving the loop, so later cases still run. The cut to
            // 40 characters keeps the text of the very long case short.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "PCR indel model file " + path + " " + c.message);
        }
    }
    // 1023 characters are still one line.
    std::string longest = std::string(1023 - 9, 'C') + " 1 20 20\n";
    // The ending is 9 characters with its newline, so 1014 + 9 = 1023 with the newline counted.
    IndelQualCalTable t(write(longest).c_str());
    EXPECT_EQ(t.unitTable.size(), 1u);
}

TEST_F(PcrModelFile, UnreadablePathAndOptionValue)
{
    std::string missing = dir.file("absent.txt");
    try {
        IndelQualCalTable t(missing.c_str());
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "PairHMM failed to load PCR indel model file " + missing + ": No such file or directory");
    }
    EXPECT_EQ(pcrIndelModelCode("Haplotyper", "none"), 0);
    EXPECT_EQ(pcrIndelModelCode("Haplotyper", "Hostile"), 1);
    EXPECT_EQ(pcrIndelModelCode("Haplotyper", "AGGRESSIVE"), 2);
    EXPECT_EQ(pcrIndelModelCode("Haplotyper", "conservative"), 3);
    // A value that is no preset name but a readable file gives -1, apart from the preset codes 0
    // to 3.
    EXPECT_EQ(pcrIndelModelCode("Haplotyper", write("A 1 2 3\n")), -1);
    // A directory exists but is no model file, so it is refused with the same message as an absent
    // path.
    for (const std::string& bad : {missing, dir.path(), std::string()}) {
        try {
            pcrIndelModelCode("Haplotyper", bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Haplotyper: invalid PCR indel model " + bad);
        }
    }
}

}  // namespace
