// The recalibration table file: the text writer (layout, rows per read-group
// ID, idempotence), the loader's cases and its behaviour on truncated and
// hostile files, the binary partial files and their merge, and the
// invariance of the tables to how reads are split among accumulators.
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include "algo/qcal/qcal_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace qcaltest;

namespace {

// Gives one key per read group, in the order of sim.groups. Groups with one platform unit share a
// key, so values can repeat. Accumulators given the same groups in the same order hand out the
// same keys, which lets tests collect into several of them with one keys vector.
std::vector<int32_t> registerGroups(AlignQualBase& acc, const MemoryReads& sim)
{
    std::vector<int32_t> keys;
    for (const auto& g : sim.groups)
        keys.push_back(acc.getRGId(g->id, g->platformUnit, g->platform));
    return keys;
}

// Runs one collect over the whole reference, from position 0 to its end. The accumulator must
// already know the groups behind the keys; the tests call registerGroups on it first or copy one
// that has them.
void collectAll(AlignQualBase& acc, const MemoryReads& sim, const std::vector<int32_t>& keys,
                const std::vector<Read*>& reads)
{
    acc.collect(0, (const uint8_t*)sim.ref.data(), sim.ref.size(), nullptr, 0, reads, 0, (Locus)sim.ref.size(),
                keys);
}

// Writes the text form (the false argument) and returns the bytes. The file stays in the scratch
// directory, so a later writeTable can replace it or a ReadQualCal can open it by name.
std::string tableOf(AlignQualBase& acc, const ScratchDir& dir, const std::string& name)
{
    acc.writeTable(dir.file(name), false);
    return readFile(dir.file(name));
}

// Compares keys in order, then the integer counts and errors exactly, with no tolerance. A fatal
// assertion leaves only this helper: the calling test goes on.
void expectSameCells(const AlignQualBase& a, const AlignQualBase& b)
{
    ASSERT_EQ(a.keyCount(), b.keyCount());
    const size_t n = (size_t)a.geometry().totalCells();
    for (size_t k = 0; k < a.keyCount(); ++k) {
        ASSERT_EQ(a.keyText(k), b.keyText(k));
        // A key that received no data may have a null block. Both sides must agree on that before
        // the cells are read.
        ASSERT_EQ(a.cells(k) == nullptr, b.cells(k) == nullptr) << a.keyText(k);
        if (!a.cells(k))
            continue;
        // Differences are counted first and checked once per key, so one broken key gives one
        // failure message instead of one for each cell.
        size_t differing = 0;
        for (size_t i = 0; i < n; ++i)
            differing += a.cells(k)[i].observations != b.cells(k)[i].observations ||
                         a.cells(k)[i].errors != b.cells(k)[i].errors;
        EXPECT_EQ(differing, 0u) << a.keyText(k);
    }
}

// The lines of one table of a table file (head, name and column lines,
// rows), by table name.
std::vector<std::string> section(const std::string& text, const std::string& name)
{
    // The name is on the second line of a table, so the search looks one line ahead and copying
    // starts at the head line before it. Index 0 is the head, 1 the name, 2 the columns, and rows
    // start at 3. The colon after the name stops a match on a longer name. An unknown table gives
    // an empty vector, which the size assertions catch.
    std::vector<std::string> lines = splitLines(text), out;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i + 1].rfind("#:MIROVANE_QCAL_TABLE:" + name + ":", 0) == 0) {
            // An empty line ends a table, so copying stops there or at the end of the text.
            for (size_t j = i; j < lines.size() && !lines[j].empty(); ++j)
                out.push_back(lines[j]);
            break;
        }
    return out;
}

// Keeps the ways a load can report apart: the return value, stderr, the stored problem and a
// thrown Exception. A test can then require that a failure shows up in one of them and not in the
// others.
struct LoadResult {
    bool ok = false;
    std::string err;
    std::string problem;  // why the load failed
    std::string exception;
    // Kept alive so that tests can look at parsedGroups after the load.
    std::unique_ptr<ReadQualCal> model;
};

// Calls loadTable directly, not init, so tests see the parsed rows without building a model. If
// loadTable throws, ok stays false and problem stays empty.
LoadResult loadText(const ScratchDir& dir, const std::string& text, const std::string& name = "t.table")
{
    writeText(dir.file(name), text);
    LoadResult r;
    r.model = std::make_unique<ReadQualCal>(dir.file(name), 1);
    // Capture starts after the model is constructed, so err holds only what the load prints. The
    // catch below lets the capture end even when the load throws an Exception.
    testing::internal::CaptureStderr();
    try {
        r.ok = r.model->loadTable(dir.file(name), ':', true);
        r.problem = r.model->loadProblem();
    } catch (const Exception& e) {
        r.exception = e.what();
    }
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace

// ---- the writer ----

// Two read groups of one platform unit: every row of the key is written
// once per ID, and the head lines count both.
TEST(QCalTable, RowsOfASharedPlatformUnit)
{
    ScratchDir dir;
    // The read is cut from the reference at its own position, so no base mismatches and the error
    // column must be 0.00.
    const std::string ref = "ACGTTGCAAGCTTACGGATCCA" + std::string(40, 'A');
    AlignQualBase acc;
    auto a = makeGroup("a", "ILLUMINA", "u1", 0);
    auto b = makeGroup("b", "ILLUMINA", "u1", 1);
    // Both calls name unit u1, so the two IDs lead to one key and one block of counts.
    std::vector<int32_t> keys = {acc.getRGId("a", "u1", "ILLUMINA"), acc.getRGId("b", "u1", "ILLUMINA")};
    ReadSpec layout;
    layout.cigar = "20M";
    layout.pos = 1;
    layout.bases = ref.substr(1, 20);
    // Only b has a read, yet rows for a are expected with the same numbers, since the counts
    // belong to the shared key.
    auto read = makeRead(layout, b.get());
    acc.collect(0, (const uint8_t*)ref.data(), ref.size(), nullptr, 0, {read.get()}, 0, (Locus)ref.size(), keys);
    const std::string text = tableOf(acc, dir, "t.table");

    std::vector<std::string> t0 = section(text, "RecalTable0");
    // Three leading lines, then 3 events times 2 IDs. The event is the outer order and the ID the
    // inner one.
    ASSERT_EQ(t0.size(), 3u + 6u);
    EXPECT_EQ(t0[0], "#:MIROVANE_QCAL_TABLE:6:6");
    EXPECT_EQ(t0[1], "#:MIROVANE_QCAL_TABLE:RecalTable0:");
    const char* order[] = {"a\tM", "b\tM", "a\tI", "b\tI", "a\tD", "b\tD"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(t0[3 + i].rfind(order[i], 0), 0u) << t0[3 + i];
    EXPECT_EQ(splitTabs(t0[3])[3], "30.0000");   // every base reported at 30
    EXPECT_EQ(splitTabs(t0[3])[4], "20");
    EXPECT_EQ(splitTabs(t0[3])[5], "0.00");

    std::vector<std::string> t1 = section(text, "RecalTable1");
    ASSERT_EQ(t1.size(), 3u + 6u);
    EXPECT_EQ(t1[0], "#:MIROVANE_QCAL_TABLE:6:6");
    EXPECT_EQ(splitTabs(t1[3])[1], "30");
    // Rows 3 and 4 are the M rows of a and b, so index 5 is the first insertion row.
    EXPECT_EQ(splitTabs(t1[5])[1], "45");   // no BI tag: quality 45
    EXPECT_EQ(splitTabs(t1[5])[2], "I");

    // Rows come in pairs (a, then b, the same after the ID); contexts before
    // cycles; 20 substitution and 12 indel cycles (4 bases at each end have
    // none) per ID and event.
    std::vector<std::string> t2 = section(text, "RecalTable2");
    ASSERT_GT(t2.size(), 3u);
    // The declared row count is checked against the rows found, as the number of contexts depends
    // on the sequence.
    EXPECT_EQ(t2[0], "#:MIROVANE_QCAL_TABLE:8:" + std::to_string(t2.size() - 3));
    ASSERT_EQ((t2.size() - 3) % 2, 0u);
    std::map<std::string, int> cycleRows;
    // Stays true once a Cycle row has been seen, so a Context row after it fails the check below.
    bool cycles = false;
    for (size_t i = 3; i < t2.size(); i += 2) {
        EXPECT_EQ(t2[i].substr(0, 2), "a\t");
        EXPECT_EQ("b" + t2[i].substr(1), t2[i + 1]);
        const std::vector<std::string> f = splitTabs(t2[i]);
        cycles = cycles || f[3] == "Cycle";
        EXPECT_EQ(f[3], cycles ? "Cycle" : "Context") << t2[i];
        if (cycles)
            ++cycleRows[f[4]];
    }
    // Counted once per pair of rows, so these are the figures for one ID: 20 - 2 * 4 = 12 for the
    // indel events.
    EXPECT_EQ(cycleRows, (std::map<std::string, int>{{"M", 20}, {"I", 12}, {"D", 12}}));
    // The last row is the highest deletion cycle: 20 bases less the 4 at the end gives 16.
    EXPECT_EQ(splitTabs(t2.back())[2], "16");

    ASSERT_EQ(section(text, "Quantized").size(), 3u + 94u);
    std::vector<std::string> args = section(text, "Arguments");
    ASSERT_EQ(args.size(), 3u + 17u);
    EXPECT_EQ(args[0], "#:MIROVANE_QCAL_TABLE:2:17;");
    EXPECT_EQ(args[3], "binary_tag_name\tnull");
    EXPECT_EQ(args[11], "maximum_cycle_value\t500");
    EXPECT_EQ(splitLines(text)[0], "#:MIROVANE_QCAL_TABLE.V1:5");
    // The last table needs its closing empty line too: the loader refuses a file without it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    // Writing again gives the same bytes; the loader reads both IDs back.
    EXPECT_EQ(tableOf(acc, dir, "again.table"), text);
    LoadResult loaded = loadText(dir, text);
    ASSERT_TRUE(loaded.ok) << loaded.err;
    ASSERT_EQ(loaded.model->parsedGroups().size(), 2u);
    EXPECT_EQ(loaded.model->parsedGroups()[0].id, "a");
    // Event 0 is M. The count comes from b's read but is found under either ID.
    EXPECT_EQ(loaded.model->parsedGroups()[1].quality[0].at(30).observations, 20);
}

// Insertion qualities all above 93 count in the read-group cell only: its
// row still comes, with no reported quality to estimate ("nan"), and the
// model built from it keeps the data's quality rather than collapsing.
TEST(QCalTable, ReadGroupRowWithoutQualityCells)
{
    ScratchDir dir;
    const std::string ref = "ACGTTGCAAGCTTACGGATCCAGT" + std::string(40, 'C');
    AlignQualBase acc;
    auto g = makeGroup("a", "ILLUMINA", nullptr, 0);
    std::vector<int32_t> keys = {acc.getRGId("a", nullptr, "ILLUMINA")};
    ReadSpec layout;
    layout.cigar = "20M";
    layout.pos = 2;
    layout.bases = ref.substr(2, 20);
    // Indel qualities are counted under their character, 33 above the printed value. '~' is 126,
    // beyond 93, the character value of 60, which is the highest indel quality the loader keeps.
    // The 20 bases therefore reach no quality cell.
    layout.aux = textTag("BI", std::string(20, '~'));
    auto read = makeRead(layout, g.get());
    acc.collect(0, (const uint8_t*)ref.data(), ref.size(), nullptr, 0, {read.get()}, 0, (Locus)ref.size(), keys);
    const std::string text = tableOf(acc, dir, "t.table");
    std::vector<std::string> t0 = section(text, "RecalTable0");
    ASSERT_EQ(t0.size(), 3u + 3u);
    EXPECT_EQ(splitTabs(t0[4])[1], "I");
    EXPECT_EQ(splitTabs(t0[4])[3], "nan");
    EXPECT_EQ(splitTabs(t0[4])[4], "20");
    // The section still has its head lines, which may split into fewer fields, so the size is
    // tested before f[2] is read.
    for (const std::string& row : section(text, "RecalTable1")) {
        const std::vector<std::string> f = splitTabs(row);
        EXPECT_FALSE(f.size() > 2 && f[2] == "I") << row;
    }

    ReadQualCal model(dir.file("t.table"));
    model.init(false);
    const int32_t index = model.mapReadGroup("a", "ILLUMINA");
    // 78 is quality 45 as a character (45 + 33), the value used where a read has no BI tag.
    std::vector<uint8_t> ins(20, 78);
    // Only the insertion buffer is passed; the other two are null. The result is written over ins
    // in place.
    ASSERT_EQ(model.recalibrate(read.get(), nullptr, ins.data(), nullptr, index), 1);
    // The expected value uses the row's 20 observations and its missing reported quality (NAN). 33
    // is added because the buffer holds characters.
    EXPECT_EQ(ins[0], (uint8_t)(33 + qcal::bayesianEmpiricalQuality(20, 93, NAN, 0)));
    // A floor that does not depend on the helper: if bayesianEmpiricalQuality itself collapsed on
    // NAN, the line above would still agree with the model, but this one would fail.
    EXPECT_GT(ins[0], 33 + 10);
}

// Text written, read back and compared row by row with the accumulator.
TEST(QCalTable, LoaderReadsWhatTheWriterWrote)
{
    ScratchDir dir;
    MemoryReads sim(20000, 3000, 31);
    AlignQualBase acc;
    std::vector<int32_t> keys = registerGroups(acc, sim);
    collectAll(acc, sim, keys, sim.pointers());
    const std::string text = tableOf(acc, dir, "t.table");
    LoadResult loaded = loadText(dir, text);
    ASSERT_TRUE(loaded.ok) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    const std::vector<ReadQualCal::ParsedGroup>& groups = loaded.model->parsedGroups();
    ASSERT_EQ(groups.size(), 3u);   // a and b (one key), then c
    const AlignQualBase::Geometry& g = acc.geometry();
    for (const ReadQualCal::ParsedGroup& group : groups) {
        // Asking for a known group again returns its existing key, so this looks the block up
        // without adding one. a and b are both compared with the block they share.
        const int32_t key = acc.getRGId(group.id.c_str(), group.id == "c" ? nullptr : "u1", "ILLUMINA");
        const QCalDataUnit* cells = acc.cells((size_t)key);
        ASSERT_NE(cells, nullptr);
        for (int32_t e = 0; e < 3; ++e) {
            // Each event has its own stretch of cells. Cell 0 is the read-group total; quality and
            // cycle cells are reached through the geometry's index functions.
            const QCalDataUnit* block = cells + g.eventOffset(e);
            ASSERT_TRUE(group.hasEvent[e]);
            EXPECT_EQ(group.group[e].observations, block[0].observations);
            // Errors are printed with two decimals, so reading them back can be off by half of
            // 0.01.
            EXPECT_NEAR(group.group[e].realErrors(), block[0].realErrors(), 0.005);
            size_t qualities = 0;
            // Cells without observations get no row, so the parsed map must hold exactly as many
            // qualities as there are cells with data.
            for (int32_t q = 0; q < g.qualitySlots; ++q)
                qualities += block[g.qualityCell(q)].observations > 0;
            EXPECT_EQ(group.quality[e].size(), qualities);
            for (const auto& [q, cell] : group.quality[e]) {
                EXPECT_EQ(cell.observations, block[g.qualityCell(q)].observations);
                EXPECT_EQ(cell.reported, q - (e ? 33 : 0));
            }
            // Cycles are keyed by their text. Subtracting lowestCycle turns the signed cycle into
            // a slot from 0, so the lowest cycle lands in slot 0.
            for (const auto& [q, rows] : group.cycle[e])
                for (const auto& [text, cell] : rows)
                    EXPECT_EQ(cell.observations,
                              block[g.cycleCell(e, q, std::stoi(text) - g.lowestCycle)].observations);
        }
    }
}

TEST(QCalTable, WriteFailures)
{
    ScratchDir dir;
    MemoryReads sim(2000, 50, 32);
    AlignQualBase acc;
    collectAll(acc, sim, registerGroups(acc, sim), sim.pointers());
    const std::string missing = dir.file("no/such/dir/t.table");
    // ADD_FAILURE is reached only if the write does not throw. A text table that cannot be opened
    // raises InvalidArgument, while the binary form raises RuntimeError for the same path.
    try {
        acc.writeTable(missing, false);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to open file " + missing + ": No such file or directory\n");
    }
    EXPECT_THROW(acc.writeTable(missing, true), RuntimeError);
    // /dev/full opens normally but fails every write with "No space left on device". With buffered
    // output that can surface as late as the flush or close, so both forms must check for errors
    // up to the end.
    for (bool binary : {false, true}) {
        try {
            acc.writeTable("/dev/full", binary);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Error: Failed to write to file /dev/full: No space left on device\n");
        }
    }
    acc.writeTable("", false);   // nothing
    // The failed writes must not have created anything in the scratch directory either.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST(QCalTable, MaxErrorReport)
{
    ScratchDir dir;
    MemoryReads sim(20000, 2000, 33);
    AlignQualBase acc;
    collectAll(acc, sim, registerGroups(acc, sim), sim.pointers());
    // Finds the largest error sum the slow way, over every cell of every key. The null test in the
    // loop condition skips keys without a block.
    int64_t most = 0;
    for (size_t k = 0; k < acc.keyCount(); ++k)
        for (int64_t i = 0; acc.cells(k) && i < acc.geometry().totalCells(); ++i)
            most = std::max(most, acc.cells(k)[i].errors);
    // Errors are fixed-point numbers with 24 fraction bits, so dividing by 1 << 24 gives whole
    // errors, rounded down: a stored 40,000,000 becomes 2.
    const long real = (long)(most / (1 << 24));
    int bits = 0;
    // Counts the binary digits of the value: 100 takes 7 shifts to reach 0, so 7 bits.
    for (long v = real; v; v >>= 1)
        ++bits;
    // The variable switches the report on for this one write. It is unset afterwards because the
    // tests of one process share the environment.
    setenv("QualCal_print_max_error", "", 1);
    testing::internal::CaptureStderr();
    acc.writeTable(dir.file("t.table"), false);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("QualCal_print_max_error");
    // Makes sure the simulated reads gave enough errors for the comparison to mean something; a
    // report of 0 errors and 0 bits would prove little.
    ASSERT_GT(real, 100);
    EXPECT_EQ(err, "maxError = " + std::to_string(real) + ", " + std::to_string(bits) + " bits\n");
}

// ---- the loader ----

TEST(QCalTable, LoaderCases)
{
    // The limit counts the newline. The rest of the row takes 27 bytes, so the ID has 4,068
    // characters and the line exactly 4,095. Dropping one character of the ID gives the longest
    // line that loads.
    const std::string longId(4095 - std::string("\tM\t30.0000\t30.0000\t10\t0.00\n").size(), 'x');
    struct Case {
        const char* what;
        TableFixture table;
        bool ok;
        std::string err;   // stderr of a load, or the problem of a failed one
        std::string exception;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh fixture with one valid read-group row, and edit changes what
    // the case is about. A refusal can then be put down to that change.
    auto add = [&](const char* what, auto edit, bool ok, std::string err, std::string exception = "") {
        TableFixture t;
        t.recal0 = {"rg1\tM\t30.0000\t30.0000\t1000\t1.00"};
        edit(t);
        cases.push_back({what, t, ok, err, exception});
    };
    add("a valid table", [](TableFixture&) {}, true, "");
    add("no read groups", [](TableFixture& t) { t.recal0.clear(); }, true, "");
    // An indel quality is stored 33 higher, so 61 would need slot 94, past the last one at 93,
    // while 60 just fits. Rows out of range are dropped with a warning and the load goes on.
    add("I quality 61 is skipped", [](TableFixture& t) { t.recal1 = {"rg1\t61\tI\t30.00\t10\t0.00"}; }, true,
        "Warning: skip this large score 61 in this line: rg1\t61\tI\t30.00\t10\t0.00\n");
    add("I quality 60 is kept", [](TableFixture& t) { t.recal1 = {"rg1\t60\tI\t30.00\t10\t0.00"}; }, true, "");
    // The limit is the table's own maximum_cycle_value, 500 here, and applies to both signs.
    add("cycle 501 is skipped", [](TableFixture& t) { t.recal2 = {"rg1\t30\t501\tCycle\tM\t30.00\t10\t0.00"}; },
        true, "Warning: skip this large cycle 501 in this line: rg1\t30\t501\tCycle\tM\t30.00\t10\t0.00\n");
    add("cycle -500 is kept", [](TableFixture& t) { t.recal2 = {"rg1\t30\t-500\tCycle\tM\t30.00\t10\t0.00"}; },
        true, "");
    add("a 3-letter context on M", [](TableFixture& t) { t.recal2 = {"rg1\t30\tACG\tContext\tM\t30.00\t10\t0.00"}; },
        false,
        "length of context ACG does not meet the requirement in this line: "
        "rg1\t30\tACG\tContext\tM\t30.00\t10\t0.00");
    // AN has the right length for M, so this case gets past the length check and reaches the one
    // on letters.
    add("a context with N", [](TableFixture& t) { t.recal2 = {"rg1\t30\tAN\tContext\tM\t30.00\t10\t0.00"}; }, false,
        "context AN is not made of A, C, G and T in this line: rg1\t30\tAN\tContext\tM\t30.00\t10\t0.00");
    add("an unknown covariate", [](TableFixture& t) { t.recal2 = {"rg1\t30\tAC\tColour\tM\t30.00\t10\t0.00"}; }, false,
        "unknown covariate Colour in this line: rg1\t30\tAC\tColour\tM\t30.00\t10\t0.00");
    add("no_standard_covs yes", [](TableFixture& t) { t.arguments["no_standard_covs"] = "yes"; }, false,
        "wrong format for quality table");
    add("binary_tag_name null", [](TableFixture& t) { t.arguments["binary_tag_name"] = "null"; }, true, "");
    add("no final empty line", [](TableFixture& t) { t.finalEmptyLine = false; }, false,
        "failed to read table file");
    add("three tables", [](TableFixture& t) { t.tables = 3; }, true, "");
    add("six tables", [](TableFixture& t) { t.tables = 6; }, false, "wrong format for quality table");
    add("an invalid event", [](TableFixture& t) { t.recal0 = {"rg1\tX\t30.0000\t30.0000\t1000\t1.00"}; }, false,
        "invalid operation X");
    add("a row with 5 fields", [](TableFixture& t) { t.recal0 = {"rg1\tM\t30.0000\t1000\t1.00"}; }, false,
        "there should be 6 tokens in this line: rg1\tM\t30.0000\t1000\t1.00");
    add("observations not a number", [](TableFixture& t) { t.recal0 = {"rg1\tM\t30.0000\t30.0000\tmany\t1.00"}; },
        false, "wrong format for quality table");
    // One sign only: "+-5" is no count.
    add("observations with two signs", [](TableFixture& t) { t.recal0 = {"rg1\tM\t30.0000\t30.0000\t+-5\t1.00"}; },
        false, "wrong format for quality table");
    add("a cycle with two signs", [](TableFixture& t) { t.recal2 = {"rg1\t30\t+-5\tCycle\tM\t30.00\t10\t0.00"}; },
        false, "wrong format for quality table");
    add("a context size of 9", [](TableFixture& t) { t.arguments["indels_context_size"] = "9"; }, false,
        "wrong format for quality table");
    add("a maximum cycle of 0", [](TableFixture& t) { t.arguments["maximum_cycle_value"] = "0"; }, false,
        "wrong format for quality table");
    add("a maximum cycle past the limit", [](TableFixture& t) { t.arguments["maximum_cycle_value"] = "100001"; },
        false, "wrong format for quality table");
    add("no quantizing levels", [](TableFixture& t) { t.arguments["quantizing_levels"] = "0"; }, false,
        "wrong format for quality table");
    // Rows naming an ID that RecalTable0 lacks do not make the load fail.
    add("rows of an ID without a read-group row", [](TableFixture& t) { t.recal1 = {"zz\t30\tM\t30.00\t10\t0.00"}; },
        true, "");
    add("a line of 4,094 bytes", [&](TableFixture& t) { t.recal0 = {longId.substr(1) + "\tM\t30.0000\t30.0000\t10\t0.00"}; },
        true, "");
    // Unlike the other refusals this one is thrown, so the expected problem is empty and the text
    // is in the exception.
    add("a line of 4,095 bytes", [&](TableFixture& t) { t.recal0 = {longId + "\tM\t30.0000\t30.0000\t10\t0.00"}; },
        false, "", "Error: Recal table line is too long\n");
    for (const Case& c : cases) {
        ScratchDir dir;
        LoadResult r = loadText(dir, c.table.text());
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.err;
        // A failure is only told through loadProblem: its loader prints it once.
        EXPECT_EQ(c.ok ? r.err : r.problem, c.err) << c.what;
        if (!c.ok) {
            EXPECT_EQ(r.err, "") << c.what;
        }
        EXPECT_EQ(r.exception, c.exception) << c.what;
    }
}

// Texts edited out of a valid table.
TEST(QCalTable, LoaderStructureErrors)
{
    TableFixture t;
    t.recal0 = {"rg1\tM\t30.0000\t30.0000\t1000\t1.00", "rg1\tI\t45.0000\t45.0000\t1000\t0.10"};
    const std::string good = t.text();
    // Replaces the first match only, so from must be specific enough to hit the intended line. It
    // must also be present: with npos, replace throws std::out_of_range.
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // The head line's last number tells the loader how many rows to read. One too many makes it
    // take the closing empty line for a row, hence the message that ends in an empty line. The
    // case for RecalTable2 also cuts off the last newline, so the loader meets the end of the file
    // instead.
    struct Case {
        const char* what;
        std::string text;
        std::string err;
    } cases[] = {
        {"a magic line of two fields", edit("#:MIROVANE_QCAL_TABLE.V1:5", "#:MIROVANE_QCAL_TABLE.V1"),
         "wrong format for quality table"},
        {"a table under another name", edit("RecalTable0:", "RecalTableX:"),
         "expecting 2-th table RecalTable0 but got RecalTableX"},
        {"a wrong column count", edit("#:MIROVANE_QCAL_TABLE:6:2", "#:MIROVANE_QCAL_TABLE:7:2"),
         "there should be 6 columns but got 7 in this table: RecalTable0"},
        {"more rows declared than present",
         edit("#:MIROVANE_QCAL_TABLE:8:0", "#:MIROVANE_QCAL_TABLE:8:1").substr(0, good.size() - 1),
         "table file terminates prematurely"},
        {"the empty line taken for a row", edit("#:MIROVANE_QCAL_TABLE:6:2", "#:MIROVANE_QCAL_TABLE:6:3"),
         "there should be 6 tokens in this line: "},
        {"a head line of three fields", edit("#:MIROVANE_QCAL_TABLE:6:2", "#:MIROVANE_QCAL_TABLE:6"),
         "wrong format for quality table"},
        {"a huge Quantized table", edit("#:MIROVANE_QCAL_TABLE:3:94", "#:MIROVANE_QCAL_TABLE:3:2147483647"),
         "wrong format for quality table"},
        {"a quantization row past the map", edit("93\t0\t93\n", "100\t0\t93\n"),
         "Error: the quantization level 100 exceeds the maximum 94 in this line: 100\t0\t93\n"},
        {"an empty file", "", "failed to read table file"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        LoadResult r = loadText(dir, c.text);
        // A quantization row beyond the map is the one case here that still loads; its message
        // goes to stderr.
        EXPECT_EQ(r.ok, std::string(c.what) == "a quantization row past the map") << c.what;
        EXPECT_EQ(r.ok ? r.err : r.problem, c.err) << c.what;
    }

    ScratchDir dir;
    // Constructed outside the try block, as a missing file is reported by init and not by the
    // constructor.
    ReadQualCal missing(dir.file("absent.table"));
    testing::internal::CaptureStderr();
    try {
        missing.init(false);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: QualCal failed to load table file " + dir.file("absent.table") + ": No such file or directory");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every prefix of a valid file, and files with random bytes changed, give
// a clean answer (loaded or refused), never a crash; a model built from
// what loads stays within its limits.
TEST(QCalTable, TruncatedAndHostileTextFiles)
{
    ScratchDir dir;
    MemoryReads sim(3000, 300, 34);
    AlignQualBase acc;
    collectAll(acc, sim, registerGroups(acc, sim), sim.pointers());
    acc.writeTable(dir.file("t.table"), false);
    const std::string text = readFile(dir.file("t.table"));
    size_t loadedPrefixes = 0;
    // The step grows with the position: every length up to 50 is tried, then about 2% more each
    // time (from 5,000 to 5,101). The start is covered densely and the number of loads stays
    // small.
    for (size_t cut = 0; cut < text.size(); cut += 1 + cut / 50) {
        LoadResult r = loadText(dir, text.substr(0, cut), "cut.table");
        loadedPrefixes += r.ok;
        EXPECT_EQ(r.exception, "");
    }
    // The loader needs the final empty line, and the loop stops short of the full text, so no cut
    // may load.
    EXPECT_EQ(loadedPrefixes, 0u);

    std::mt19937 rng(35);
    // Mostly characters that mean something in the format, such as separators, signs, digits and
    // event letters, so changes reach the parser's branches. The - 1 below leaves out the
    // terminating zero.
    const char bytes[] = "\t\n:-9;0.ACGTMID#x\xff";
    for (int round = 0; round < 300; ++round) {
        std::string bad = text;
        // The three positions may coincide or receive the byte they already had, so some rounds
        // can still load.
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] = bytes[rng() % (sizeof bytes - 1)];
        writeText(dir.file("bad.table"), bad);
        ReadQualCal model(dir.file("bad.table"));
        testing::internal::CaptureStderr();
        // init also builds the model, so values that pass the loader are tested there too. Only
        // Exception is accepted as a refusal; a std::bad_alloc or std::out_of_range would fail the
        // test unless it is derived from it.
        try {
            model.init(false);
            EXPECT_LE(model.tableBytes(), 64u << 20);
        } catch (const Exception&) {
        }
        // Ends the capture and drops the text. Google Test allows one stderr capture at a time, so
        // each round must close its own.
        testing::internal::GetCapturedStderr();
    }
}

// ---- binary partial files ----

// Two halves written as partial files and merged equal one accumulator
// over every read, cell for cell, and give the same text table. The first
// half has no read of group c, so its key order comes from the file.
TEST(QCalTable, PartialFilesMergeToTheWhole)
{
    ScratchDir dir;
    MemoryReads sim(30000, 4000, 36);
    std::vector<Read*> first, second;
    // The first 1,500 reads outside group index 2 go to the first half and all others to the
    // second, keeping their order.
    for (Read* r : sim.pointers())
        (r->readGroup->index != 2 && first.size() < 1500 ? first : second).push_back(r);

    AlignQualBase whole, half1, half2;
    std::vector<int32_t> keys = registerGroups(whole, sim);
    // Both halves register every group in the same order as whole, so the keys taken from whole
    // are valid for them as well.
    registerGroups(half1, sim);
    registerGroups(half2, sim);
    collectAll(whole, sim, keys, sim.pointers());
    collectAll(half1, sim, keys, first);
    collectAll(half2, sim, keys, second);
    half1.writeTable(dir.file("1.part"), true);
    half2.writeTable(dir.file("2.part"), true);

    // Nothing is registered here: the merged accumulator learns its keys from the files alone.
    // load only returns the parsed partial table, and merge then adds its counts.
    AlignQualBase merged;
    for (const char* part : {"1.part", "2.part"}) {
        std::unique_ptr<AlignQualBase::PartialTable> loaded = merged.load(dir.file(part));
        ASSERT_NE(loaded, nullptr);
        merged.merge(*loaded);
    }
    expectSameCells(whole, merged);
    EXPECT_EQ(whole.keyNames(), merged.keyNames());
    // Equal text also shows that the row order survived the merge, as rows follow the keys and
    // their IDs.
    EXPECT_EQ(tableOf(merged, dir, "merged.table"), tableOf(whole, dir, "whole.table"));
}

// Threads add their accumulators in whatever order they finish: any order
// and any split of the reads give the same table.
TEST(QCalTable, AccumulatorsAddInAnyOrder)
{
    ScratchDir dir;
    MemoryReads sim(30000, 3000, 37);
    AlignQualBase single;
    std::vector<int32_t> keys = registerGroups(single, sim);
    collectAll(single, sim, keys, sim.pointers());
    const std::string expected = tableOf(single, dir, "single.table");

    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{3, 1, 0, 2}}) {
        // The stage is copied while it has groups but no counts. Each copy then has the same keys,
        // and no count is added more than once.
        AlignQualBase stage;
        registerGroups(stage, sim);
        std::vector<std::unique_ptr<AlignQualBase>> threads;
        for (int t = 0; t < 4; ++t)
            threads.push_back(std::make_unique<AlignQualBase>(stage));
        std::vector<std::vector<Read*>> chunks(4);
        std::vector<Read*> all = sim.pointers();
        // Deals out runs of 97 reads in turn: 0 to 96 go to the first accumulator, 97 to 193 to
        // the second, and read 388 starts again with the first.
        for (size_t i = 0; i < all.size(); ++i)
            chunks[(i / 97) % 4].push_back(all[i]);
        // The accumulators are filled one after another on this thread; what varies between the
        // rounds is the order of the add calls.
        for (int t = 0; t < 4; ++t)
            collectAll(*threads[(size_t)t], sim, keys, chunks[(size_t)t]);
        for (int t : order)
            stage.add(*threads[(size_t)t]);
        expectSameCells(single, stage);
        EXPECT_EQ(tableOf(stage, dir, "added.table"), expected);
    }
}

TEST(QCalTable, TruncatedAndHostilePartialFiles)
{
    ScratchDir dir;
    AlignQualBase small;
    // A maximum cycle of 20 makes the geometry, and so the partial file, much smaller than the
    // default of 500 would. The loader below needs the same setting to accept the file.
    small.setCycleValMax(20);
    MemoryReads sim(3000, 200, 38);
    std::vector<int32_t> keys = registerGroups(small, sim);
    ReadSpec layout;
    layout.cigar = "15M";
    layout.pos = 100;
    layout.bases = sim.ref.substr(100, 15);
    auto read = makeRead(layout, sim.groups[0].get());
    collectAll(small, sim, keys, {read.get()});
    small.writeTable(dir.file("p.part"), true);
    const std::string bytes = readFile(dir.file("p.part"));

    AlignQualBase loader;
    loader.setCycleValMax(20);
    // Steps grow by about 5% of the position. Each cut, the empty file included, must give null
    // and the same message rather than an exception.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 20) {
        writeText(dir.file("cut.part"), bytes.substr(0, cut));
        testing::internal::CaptureStderr();
        EXPECT_EQ(loader.load(dir.file("cut.part")), nullptr) << cut;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "File " + dir.file("cut.part") + " terminated unexpectedly\n")
            << cut;
    }
    // The complete file loads with this loader, so the refusals above came from the missing bytes
    // and not from a different geometry.
    ASSERT_NE(loader.load(dir.file("p.part")), nullptr);

    // Counts that would size huge allocations are refused by the file size.
    auto patched = [&](size_t offset, int32_t value) {
        std::string s = bytes;
        std::memcpy(&s[offset], &value, 4);
        writeText(dir.file("bad.part"), s);
        testing::internal::CaptureStderr();
        std::unique_ptr<AlignQualBase::PartialTable> t = loader.load(dir.file("bad.part"));
        testing::internal::GetCapturedStderr();
        return t == nullptr;
    };
    // Offsets: maximum quality (0), binary_tag_name length (4), covariate count (8).
    EXPECT_TRUE(patched(4, 2147483647));
    // A negative length is tried as well because it turns into a huge number once converted to an
    // unsigned size.
    EXPECT_TRUE(patched(4, -5));
    EXPECT_TRUE(patched(8, 2147483647));

    // Another maximum cycle is another geometry: refused, naming the file.
    AlignQualBase other;
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.load(dir.file("p.part")), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("p.part")), std::string::npos) << err;
    EXPECT_NE(err.find("maximum cycle 20"), std::string::npos) << err;

    // A partial file that cannot be opened gives null and a message on stderr, where a missing
    // text table makes ReadQualCal::init throw. Callers of load must test the pointer.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.load(dir.file("absent.part")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Failed to open file " + dir.file("absent.part") + ": No such file or directory\n");
}
