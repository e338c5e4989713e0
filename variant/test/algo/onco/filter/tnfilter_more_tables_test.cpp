// The contamination and segmentation tables: the writers' exact text, and
// the readers' handling of every odd line the TN filters may meet.
#include <gtest/gtest.h>

#include <fstream>

#include "algo/onco/common/ContaminationTables.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

// Checks two tab-separated tables, contamination and segmentation, in both directions. Values go
// through the text builders and are compared byte for byte, then through the stream writers into
// scratch files that the readers parse back. The reader tests feed literal texts to the parse
// functions and turn a thrown exception into its message, so accepted and refused inputs sit in
// one table of cases. The path argument "P" is no file there; it only has to reappear in the
// messages. Opening a file that does not exist is checked apart from those cases.
TEST(ContaminationTables, WritersUseTenSignificantDigits)
{
    EXPECT_EQ(contaminationTableText("T", 0.0123456789012, 1e-12),
              "sample\tcontamination\terror\nT\t0.0123456789\t1e-12\n");
    // A tumor without usable sites: contamination 0, error 1.
    EXPECT_EQ(contaminationTableText("tumor 1", 0, 1), "sample\tcontamination\terror\ntumor 1\t0\t1\n");
    // No rows still gives both header lines, so a table without segments names its sample.
    EXPECT_EQ(segmentationTableText("T", {}), "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\n");
    // The end 4000000000 is above 2147483647, so a signed 32-bit position would break the row. The
    // last fraction has twelve digits: ten significant ones give 0.1234567890, and the trailing
    // zero is dropped, leaving 0.123456789.
    const std::vector<SegmentTableRow> rows = {{"chr1", 11, 11, 0.25}, {"chr1", 40, 4000000000u, 0.5},
                                               {"chr2", 1, 5, 0.123456789012}};
    const std::string text = segmentationTableText("T", rows);
    EXPECT_EQ(text, "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t11\t11\t0.25\n"
                    "chr1\t40\t4000000000\t0.5\nchr2\t1\t5\t0.123456789\n");

    // The stream writers write the same bytes, and the reader takes them back.
    ScratchDir tmp;
    FILE* f = fopen(tmp.file("seg.tsv").c_str(), "w");
    writeSegmentationTable(f, "T", rows);
    // The stream is buffered, so it has to be closed before the file is read back.
    fclose(f);
    EXPECT_EQ(readFile(tmp.file("seg.tsv")), text);
    const std::vector<SegmentTableRow> back = readSegmentationTable(tmp.file("seg.tsv"), "T");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].contig, "chr1");
    EXPECT_EQ(back[1].end, 4000000000u);
    // The digits cut by the writer are gone for good. The value read back equals the nine-digit
    // literal exactly, not the 0.123456789012 that was written.
    EXPECT_EQ(back[2].minorAlleleFraction, 0.123456789);
    f = fopen(tmp.file("c.tsv").c_str(), "w");
    writeContaminationTable(f, "T", 0.02, 0.001);
    fclose(f);
    // The reader returns only sample and contamination; the error 0.001 from the third column is
    // not in the map.
    EXPECT_EQ(readContaminationTable(tmp.file("c.tsv")), (std::map<std::string, double>{{"T", 0.02}}));
}

// The message of a failing read, "" when it succeeds.
template <class F>
std::string failure(F read)
{
    // Only exceptions derived from std::exception become a message; anything else leaves the
    // helper. As "" stands for success, an exception with an empty text would look like a read
    // that worked.
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ContaminationTables, ContaminationReader)
{
    struct Case {
        const char* what;
        const char* text;
        std::map<std::string, double> expected;
        const char* message;
    };
    const Case cases[] = {
        {"header only", "sample\tcontamination\terror\n", {}, ""},
        {"header without its line feed", "sample\tcontamination\terror", {}, ""},
        {"first value wins", "sample\tcontamination\terror\nT\t0.02\t0.001\nN\t0\t1\nT\t0.3\t0.1\n",
         {{"T", 0.02}, {"N", 0}}, ""},
        {"a line without its second tab is skipped", "h\nT\t0.02\nN\t0.5\t0.1", {{"N", 0.5}}, ""},
        {"blank lines are skipped", "h\n\n\nT\t1\t0\n", {{"T", 1}}, ""},
        {"no number", "h\nT\tx\t0.1\n", {}, "ContaminationTNFilter: invalid contamination in file P line 2"},
        {"trailing text", "h\nN\t0\t1\nT\t0.02x\t0.1\n", {},
         "ContaminationTNFilter: invalid contamination in file P line 3"},
        {"empty value", "h\nT\t\t0.1\n", {}, "ContaminationTNFilter: invalid contamination in file P line 2"},
        {"above 1", "h\nT\t1.5\t0.1\n", {}, "ContaminationTNFilter: invalid contamination in file P line 2"},
        {"negative", "h\nT\t-0.01\t0.1\n", {}, "ContaminationTNFilter: invalid contamination in file P line 2"},
        {"nan", "h\nT\tnan\t0.1\n", {}, "ContaminationTNFilter: invalid contamination in file P line 2"},
        {"empty file", "", {}, "ContaminationTNFilter: Empty input contamination file P"},
    };
    for (const Case& c : cases) {
        std::map<std::string, double> got;
        EXPECT_EQ(failure([&] { got = parseContaminationTable(c.text, "P"); }), c.message) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The end of the message is the system's text for the error code ENOENT.
    EXPECT_EQ(failure([] { readContaminationTable("/nonexistent/c.tsv"); }),
              "ContaminationTNFilter: cannot open contamination file /nonexistent/c.tsv, No such file or directory");
}

TEST(ContaminationTables, SegmentationReader)
{
    const std::string head = "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\n";
    struct Case {
        const char* what;
        std::string text;
        size_t rows;
        const char* message;
    };
    // A table needs a '#' line, or it counts as empty; its sample is compared only if the line
    // names one. 4294967296 is 2^32, one more than an unsigned 32-bit position can hold. The row
    // for "mycontig7" holds the text "contig" and is passed over without an error, so one row of
    // two remains.
    const Case cases[] = {
        {"header lines only", head, 0, ""},
        {"rows in file order", head + "c2\t5\t9\t0.3\nc1\t1\t1\t0.5", 2, ""},
        {"another sample", "#<METADATA>SAMPLE=N\n", 0,
         "GermlineTNFilter: sample name in segmentation table file P does not match tumor sample name."},
        {"a sample name that only starts like the tumor's", "#<METADATA>SAMPLE=T2\n", 0,
         "GermlineTNFilter: sample name in segmentation table file P does not match tumor sample name."},
        {"a '#' line without a sample", "#comment\nc1\t1\t2\t0.5\n", 1, ""},
        {"three fields", head + "c1\t1\t2\n", 0, "GermlineTNFilter: Incomplete line in segmentation table file P"},
        {"no '#' line", "c1\t1\t2\t0.5\n", 0, "GermlineTNFilter: Empty segmentation table file P"},
        {"empty file", "", 0, "GermlineTNFilter: Empty segmentation table file P"},
        {"a contig named like the column header is skipped", head + "mycontig7\t1\t2\t0.5\nc1\t1\t2\t0.5\n", 1, ""},
        {"start 0", head + "c1\t0\t2\t0.5\n", 0, "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"start after end", head + "c1\t3\t2\t0.5\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"negative start", head + "c1\t-1\t2\t0.5\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"end past 32 bits", head + "c1\t1\t4294967296\t0.5\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
        // Positions are bare digits, ten at most.
        {"signed start", head + "c1\t+1\t2\t0.5\n", 0, "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"ten digits", head + "c1\t0000000001\t2\t0.5\n", 1, ""},
        {"eleven digits", head + "c1\t00000000001\t2\t0.5\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"fraction no number", head + "c1\t1\t2\thalf\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
        {"fraction above 1", head + "c1\t1\t2\t1.5\n", 0,
         "GermlineTNFilter: Invalid line in segmentation table file P"},
    };
    for (const Case& c : cases) {
        std::vector<SegmentTableRow> got;
        EXPECT_EQ(failure([&] { got = parseSegmentationTable(c.text, "P", "T"); }), c.message) << c.what;
        EXPECT_EQ(got.size(), c.rows) << c.what;
    }
    // The cases above compare only row counts, so the fields of one parsed row are checked here,
    // each in its own column.
    const std::vector<SegmentTableRow> rows = parseSegmentationTable(head + "c2\t5\t9\t0.3\n", "P", "T");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].contig, "c2");
    EXPECT_EQ(rows[0].start, 5u);
    EXPECT_EQ(rows[0].end, 9u);
    EXPECT_EQ(rows[0].minorAlleleFraction, 0.3);
    EXPECT_EQ(failure([] { readSegmentationTable("/nonexistent/s.tsv", "T"); }),
              "GermlineTNFilter: cannot open segmentation table file /nonexistent/s.tsv, No such file or directory");
}

} // namespace
