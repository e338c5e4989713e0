// The target-by-sample matrix of the copy-number code: one owned array per
// row (target), target and sample labels, and cached row and column medians
// whose validity flags every change keeps honest.
//
// Labels are shared, never freed by the matrix: they belong to the stage's
// lists, or to a LabelStore made by a loader, which every matrix built from
// it (and every clone) keeps alive.
#pragma once

#include "algo/cnv/Matrix.h"
#include "readdata/reference/IntervalList.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cnv {

class PanelOfNormals;

// Targets and label strings made by a file loader.
struct LabelStore {
    // A stable copy of text.
    const char* keep(const std::string& text);
    // A new target whose contig text is kept here.
    IntervalList::Target* newTarget(const std::string& contig, uint32_t start, uint32_t end, const std::string& name);

    std::deque<std::string> strings;
    std::deque<IntervalList::Target> targets;
};

class TargetWeightMatrix : public Matrix {
public:
    using Targets = std::vector<const IntervalList::Target*>;

    // All zeros; both caches 0 and valid; no labels.
    TargetWeightMatrix(int32_t rows, int32_t cols);
    // Adopts the row arrays (cols doubles each); caches invalid.
    TargetWeightMatrix(int32_t rows, int32_t cols, const std::vector<double*>& rowArrays);
    // Rows copied from source; medians computed.
    explicit TargetWeightMatrix(const RowMajorMatrix& source);
    TargetWeightMatrix(const TargetWeightMatrix&) = delete;
    ~TargetWeightMatrix() override;

    // Copies of the rows, the same labels, the valid caches.
    TargetWeightMatrix* clone() const;

    double get(int i, int j) const override { return rows[i][j]; }
    // Invalidates both caches.
    void set(int i, int j, double value) override;
    double** toRowArrays() const override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    // New arrays: column j, row i.
    double* column(int j) const;
    double* rowCopy(int i) const;

    // "all", "row" or "column": recomputes the named caches that are invalid;
    // any other word computes nothing.
    void calcMedians(const char* which);
    std::vector<double> getRowMedians();
    std::vector<double> getColumnMedians();

    void removeRow(int i);
    // Elements after j move left; row arrays keep their size.
    void removeColumn(int j);
    // removeColumn of the first column of that name; nothing when absent.
    void removeColumnByName(const char* name);
    // indices strictly ascending.
    void removeRows(const std::vector<int>& indices);
    // Rows re-ordered to follow list by target name; a zero row for a name
    // not present; rows whose names are not listed are freed.
    void conformTargets(const Targets& list);
    // Appends other's columns, rows matched by position.
    void appendColumns(const TargetWeightMatrix& other);
    // Same targets as list (contig, start, end, name), position by position
    // when inOrder, by first name otherwise. debug reports a count or an
    // in-order mismatch.
    bool sameTargets(const Targets& list, bool inOrder, bool debug) const;

    // The read-count table: two "##" lines, the header, one line per target
    // with its 0-based start. RuntimeError on a failed write.
    void writeReadCounts(const std::string& path) const;
    // What the cells of a read-count table may hold: read counts, from 0 to
    // 2^32 (so that a column's total fits 64 bits whatever the number of
    // targets), or the log2 ratios of a tangent-normalised table, finite and
    // at most 1e6 away from 0.
    enum class Cells { kCounts, kRatios };
    // Reads a read-count table through the one text-table reader (owner
    // leads its messages); starts less one when oneBasedStarts. The targets
    // and sample names belong to the result. RuntimeError for a file that
    // cannot be read, a table without a usable header or data, a coordinate
    // that is not a whole number and a cell that is not a number that cells
    // allows (naming the file and line).
    static TargetWeightMatrix* readReadCounts(const std::string& path, bool oneBasedStarts, Cells cells,
                                              const std::string& owner);
    // The same from the table's text; source names it in messages.
    static TargetWeightMatrix* parseReadCounts(std::string_view text, bool oneBasedStarts, Cells cells,
                                               const std::string& source = "the input");

    // The panel of normals of this (log-normal) matrix, keeping requested
    // components (the 0.7 rule when requested <= 0). RuntimeError when the
    // matrix is degenerate.
    PanelOfNormals* svd(int requested) const;

    std::vector<const char*> sampleNames;
    Targets targets;
    std::vector<double*> rows;
    std::vector<double> rowMedians;
    std::vector<double> columnMedians;
    bool rowMediansValid = false;
    bool columnMediansValid = false;
    // The first data line a loader skipped for lack of fields (line 0:
    // none), with its field count and the count a row needs.
    struct ShortLine {
        int line = 0;
        int fields = 0;
        int needed = 0;
    };
    ShortLine firstShortLine;
    // Keeps loader-made labels alive; null for the stage's own labels.
    std::shared_ptr<LabelStore> labels;
};

} // namespace cnv
