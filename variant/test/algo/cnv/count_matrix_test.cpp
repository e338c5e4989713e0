// The target-by-sample count matrix: median caches, row and column surgery,
// conforming to a target list and comparing target lists.
#include "algo/cnv/TargetWeightMatrix.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using cnv::TargetWeightMatrix;

// Owns the targets that the matrices of these tests refer to by plain pointer, so each test
// declares it before its matrix and it is destroyed after it.
struct Labels {
    cnv::LabelStore store;
    // Starts count from 100 in steps of 100 on each call, so equal name lists give equal
    // coordinates in separate target objects: "b" in second place is 200-250 every time.
    TargetWeightMatrix::Targets targets(std::initializer_list<const char*> names, const char* contig = "chr1")
    {
        TargetWeightMatrix::Targets out;
        uint32_t start = 100;
        for (const char* n : names) {
            out.push_back(store.newTarget(contig, start, start + 50, n));
            start += 100;
        }
        return out;
    }
};

// rows x cols with element (i, j) = 10 i + j.
std::unique_ptr<TargetWeightMatrix> numbered(int rows, int cols)
{
    // With fewer than ten columns each value tells where it came from: 21 is row 2, column 1,
    // wherever later surgery moves it. Filling through set() leaves both median caches stale,
    // hence the calcMedians calls in the tests.
    auto m = std::make_unique<TargetWeightMatrix>(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m->set(i, j, 10 * i + j);
    return m;
}

TEST(CnvCountMatrix, MedianCachesFollowTheValues)
{
    TargetWeightMatrix zero(3, 2);
    EXPECT_TRUE(zero.rowMediansValid);
    EXPECT_TRUE(zero.columnMediansValid);
    EXPECT_EQ(zero.rowMedians, (std::vector<double>{0, 0, 0}));
    zero.set(0, 0, 4);
    zero.set(1, 0, 2);
    EXPECT_FALSE(zero.rowMediansValid);
    EXPECT_FALSE(zero.columnMediansValid);
    zero.calcMedians("rows");  // not a word of the list
    EXPECT_FALSE(zero.rowMediansValid);
    zero.calcMedians("row");
    EXPECT_TRUE(zero.rowMediansValid);
    EXPECT_FALSE(zero.columnMediansValid);
    // An even count takes the mean of the middle two: row 0 holds 4 and 0, giving 2.
    EXPECT_EQ(zero.rowMedians, (std::vector<double>{2, 1, 0}));
    zero.calcMedians("all");
    EXPECT_EQ(zero.columnMedians, (std::vector<double>{2, 0}));

    // A clone copies only the caches that are valid.
    zero.set(2, 1, 8);
    // Only the column cache is refreshed after the change, so the clone below meets one valid and
    // one stale cache.
    zero.calcMedians("column");
    std::unique_ptr<TargetWeightMatrix> copy(zero.clone());
    EXPECT_FALSE(copy->rowMediansValid);
    EXPECT_TRUE(copy->columnMediansValid);
    EXPECT_EQ(copy->columnMedians, (std::vector<double>{2, 0}));
    EXPECT_NE(copy->rows[0], zero.rows[0]);
    // The getter computes what the clone did not receive; row 2 now holds 0 and 8, hence 4.
    EXPECT_EQ(copy->getRowMedians(), (std::vector<double>{2, 1, 4}));

    // Built from a row-major matrix: medians at once.
    cnv::RowMajorMatrix source(2, 3);
    // The rows are 0 1 4 and 9 16 25, so column 0 has the median (0 + 9) / 2 = 4.5.
    for (int k = 0; k < 6; ++k)
        source.data[k] = k * k;
    TargetWeightMatrix fromSource(source);
    EXPECT_TRUE(fromSource.rowMediansValid && fromSource.columnMediansValid);
    EXPECT_EQ(fromSource.rowMedians, (std::vector<double>{1, 16}));
    EXPECT_EQ(fromSource.columnMedians, (std::vector<double>{4.5, 8.5, 14.5}));
}

TEST(CnvCountMatrix, RemovingRowsAndColumnsKeepsLabelsAndCachesAligned)
{
    Labels labels;
    auto m = numbered(4, 3);
    m->targets = labels.targets({"a", "b", "c", "d"});
    m->sampleNames = {"S1", "S2", "S3"};
    m->calcMedians("all");

    double* lastRowStorage = m->rows[3];
    m->removeColumn(2);  // the last column: storage stays, nCols shrinks
    EXPECT_EQ(m->nCols, 2);
    EXPECT_EQ(m->rows[3], lastRowStorage);
    EXPECT_FALSE(m->rowMediansValid);
    EXPECT_TRUE(m->columnMediansValid);
    // Dropping a column leaves the others' medians true, so that cache is trimmed, not discarded:
    // 0, 10, 20, 30 give 15. Row medians lose an element and go stale.
    EXPECT_EQ(m->columnMedians, (std::vector<double>{15, 16}));
    EXPECT_EQ(m->sampleNames, (std::vector<const char*>{"S1", "S2"}));

    m->removeColumnByName("nobody");
    EXPECT_EQ(m->nCols, 2);
    m->removeColumnByName("S1");
    EXPECT_EQ(m->nCols, 1);
    EXPECT_EQ(m->get(2, 0), 21);

    m->calcMedians("row");
    // Both indices refer to the rows before the call. Removing 0 first and then 2 of what remained
    // would take "d" instead of "c".
    m->removeRows({0, 2});
    EXPECT_EQ(m->nRows, 2);
    EXPECT_EQ(m->targets[0]->name, "b");
    EXPECT_EQ(m->targets[1]->name, "d");
    EXPECT_EQ(m->rowMedians, (std::vector<double>{11, 31}));
    EXPECT_TRUE(m->rowMediansValid);
    EXPECT_FALSE(m->columnMediansValid);
    m->removeRow(0);
    EXPECT_EQ(m->targets[0]->name, "d");
    EXPECT_EQ(m->get(0, 0), 31);
}

TEST(CnvCountMatrix, ConformTargetsFollowsTheListByName)
{
    Labels labels;
    auto m = numbered(3, 2);
    m->targets = labels.targets({"a", "b", "c"});
    // The list lies on another contig, so only names can match.
    const TargetWeightMatrix::Targets list = labels.targets({"c", "new", "a", "a"}, "chr9");
    m->conformTargets(list);
    EXPECT_EQ(m->nRows, 4);
    EXPECT_EQ(m->targets, list);
    EXPECT_EQ(m->get(0, 1), 21);  // row of c
    EXPECT_EQ(m->get(1, 0), 0);   // a zero row for the new name
    EXPECT_EQ(m->get(1, 1), 0);
    EXPECT_EQ(m->get(2, 0), 0);   // row of a
    // Column 1 tells the rows of "a" apart: its real row is 0, 1, while a zero row has 0 here too.
    EXPECT_EQ(m->get(2, 1), 1);
    EXPECT_EQ(m->get(3, 1), 0);   // a listed twice gets its row once
    EXPECT_FALSE(m->rowMediansValid || m->columnMediansValid);
    m->calcMedians("all");
    EXPECT_EQ(m->rowMedians.size(), 4u);
}

TEST(CnvCountMatrix, AppendColumnsMatchesRowsByPosition)
{
    auto a = numbered(2, 2);
    auto b = numbered(3, 1);
    a->sampleNames = {"A1", "A2"};
    b->sampleNames = {"B1"};
    // Neither matrix has targets to match by; row 1 of b supplies the 10, and its third row has no
    // partner in a.
    a->appendColumns(*b);
    EXPECT_EQ(a->nCols, 3);
    EXPECT_EQ(a->sampleNames, (std::vector<const char*>{"A1", "A2", "B1"}));
    EXPECT_EQ(a->get(1, 2), 10);
    EXPECT_EQ(a->get(1, 1), 11);
    a->calcMedians("all");
    EXPECT_EQ(a->columnMedians.size(), 3u);
}

TEST(CnvCountMatrix, SameTargetsComparesInOrderOrByName)
{
    Labels labels;
    auto m = numbered(3, 1);
    m->targets = labels.targets({"a", "b", "c"});
    TargetWeightMatrix::Targets reordered{m->targets[2], m->targets[0], m->targets[1]};
    EXPECT_TRUE(m->sameTargets(m->targets, true, false));
    EXPECT_FALSE(m->sameTargets(reordered, true, false));
    EXPECT_TRUE(m->sameTargets(reordered, false, false));
    TargetWeightMatrix::Targets moved = labels.targets({"a", "b", "c"});
    const_cast<IntervalList::Target*>(moved[1])->end += 1;
    // Names still agree, but the end is now 251 against 250: comparing by name checks coordinates
    // too.
    EXPECT_FALSE(m->sameTargets(moved, false, false));
    TargetWeightMatrix empty(0, 1);
    EXPECT_TRUE(empty.sameTargets({}, false, false));

    // The debug texts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m->sameTargets(moved, true, true));
    EXPECT_FALSE(m->sameTargets({}, true, true));
    const std::string err = testing::internal::GetCapturedStderr();
    // The list passed in is printed first, the matrix's own second. The mismatch text ends without
    // a newline, so the row-count message follows directly.
    EXPECT_EQ(err, "mismatch row: chr1:200-251 vs. chr1:200-250Number of rows do not match: 0 vs. 3.\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m->sameTargets(moved, true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
