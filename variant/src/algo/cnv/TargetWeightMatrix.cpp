/*
 * Holds a matrix of targets by samples as one separately allocated array per row, so rows can be
 * dropped, reordered or adopted by moving pointers. The destructor frees those arrays, while
 * labels are plain pointers into storage that must outlive the matrix. Medians are computed on
 * demand: an edit clears the flag of a cache whose values it may change, and calcMedians refills a
 * cache whose flag is clear. Dropping a row or column erases the matching median and label, so
 * that positions stay in step. Code that writes through the public row arrays has to clear the
 * flags itself.
 */
#include "algo/cnv/TargetWeightMatrix.h"

#include "algo/cnv/CnvDebug.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace cnv {

const char* LabelStore::keep(const std::string& text)
{
    // A deque does not move its elements when it grows at the end, so pointers returned earlier
    // stay valid. In a vector, growth would move short strings and leave those pointers dangling.
    strings.push_back(text);
    return strings.back().c_str();
}

IntervalList::Target* LabelStore::newTarget(const std::string& contig, uint32_t start, uint32_t end,
                                            const std::string& name)
{
    IntervalList::Target& t = targets.emplace_back();
    t.contig = keep(contig);
    t.start = start;
    t.end = end;
    t.name = name;
    return &t;
}

// The medians of all-zero rows and columns are 0, so both caches start valid without a
// calculation.
TargetWeightMatrix::TargetWeightMatrix(int32_t nr, int32_t nc)
    : Matrix(nr, nc), rowMedians(nr, 0.0), columnMedians(nc, 0.0), rowMediansValid(true), columnMediansValid(true)
{
    rows.reserve(nr);
    for (int i = 0; i < nr; ++i)
        rows.push_back(new double[nc]());
}

// The arrays must come from new double[], one per row, because the destructor releases them with
// delete[]. The caller must not free them afterwards.
TargetWeightMatrix::TargetWeightMatrix(int32_t nr, int32_t nc, const std::vector<double*>& rowArrays)
    : Matrix(nr, nc), rows(rowArrays), rowMedians(nr, 0.0), columnMedians(nc, 0.0)
{
}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& source)
    : Matrix(source.nRows, source.nCols), rowMedians(source.nRows, 0.0), columnMedians(source.nCols, 0.0)
{
    rows.reserve(nRows);
    for (int i = 0; i < nRows; ++i) {
        double* row = new double[nCols];
        if (nCols > 0)
            memcpy(row, source.data + (long)i * nCols, nCols * sizeof(double));
        rows.push_back(row);
    }
    calcMedians("all");
}

TargetWeightMatrix::~TargetWeightMatrix()
{
    for (double* row : rows)
        delete[] row;
}

TargetWeightMatrix* TargetWeightMatrix::clone() const
{
    std::vector<double*> copies;
    copies.reserve(rows.size());
    for (int i = 0; i < nRows; ++i)
        copies.push_back(rowCopy(i));
    auto* out = new TargetWeightMatrix(nRows, nCols, copies);
    out->sampleNames = sampleNames;
    out->targets = targets;
    // Sharing the store keeps the copied name and target pointers usable even after this matrix is
    // deleted.
    out->labels = labels;
    if (rowMediansValid) {
        out->rowMedians = rowMedians;
        out->rowMediansValid = true;
    }
    if (columnMediansValid) {
        out->columnMedians = columnMedians;
        out->columnMediansValid = true;
    }
    return out;
}

void TargetWeightMatrix::set(int i, int j, double value)
{
    rows[i][j] = value;
    // One cell enters the median of its row and that of its column, so neither cache survives.
    rowMediansValid = false;
    columnMediansValid = false;
}

double** TargetWeightMatrix::toRowArrays() const
{
    double** out = new double*[nRows];
    for (int i = 0; i < nRows; ++i)
        out[i] = rowCopy(i);
    return out;
}

double* TargetWeightMatrix::toRowMajorArray() const
{
    double* out = new double[(long long)nRows * nCols];
    for (int i = 0; i < nRows; ++i)
        if (nCols > 0)
            memcpy(out + (long)i * nCols, rows[i], nCols * sizeof(double));
    return out;
}

double* TargetWeightMatrix::toColumnMajorArray() const
{
    double* out = new double[(long long)nRows * nCols];
    // Element (i, j) goes to j * nRows + i: with 3 rows, element (1, 2) lands at index 7.
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            out[(long)j * nRows + i] = rows[i][j];
    return out;
}

double* TargetWeightMatrix::column(int j) const
{
    double* out = new double[nRows];
    for (int i = 0; i < nRows; ++i)
        out[i] = rows[i][j];
    return out;
}

double* TargetWeightMatrix::rowCopy(int i) const
{
    double* out = new double[nCols];
    if (nCols > 0)
        memcpy(out, rows[i], nCols * sizeof(double));
    return out;
}

void TargetWeightMatrix::calcMedians(const char* which)
{
    const bool all = strcmp(which, "all") == 0;
    // A valid cache is skipped, so repeated calls cost next to nothing until an edit clears the
    // flag.
    if (!rowMediansValid && (all || strcmp(which, "row") == 0)) {
        rowMedians.resize(nRows);
        for (int i = 0; i < nRows; ++i)
            rowMedians[i] = median(rows[i], nCols);
        rowMediansValid = true;
    }
    if (!columnMediansValid && (all || strcmp(which, "column") == 0)) {
        columnMedians.resize(nCols);
        // A column is spread over the row arrays, so its values are gathered here before the
        // median is taken.
        std::vector<double> values(nRows);
        for (int j = 0; j < nCols; ++j) {
            for (int i = 0; i < nRows; ++i)
                values[i] = rows[i][j];
            columnMedians[j] = median(static_cast<const double*>(values.data()), nRows);
        }
        columnMediansValid = true;
    }
}

std::vector<double> TargetWeightMatrix::getRowMedians()
{
    calcMedians("row");
    return rowMedians;
}

std::vector<double> TargetWeightMatrix::getColumnMedians()
{
    calcMedians("column");
    return columnMedians;
}

void TargetWeightMatrix::removeRow(int i)
{
    delete[] rows[i];
    rows.erase(rows.begin() + i);
    // The other rows are unchanged and their medians stay right once this entry is gone. Each
    // column has lost a value, so the column medians must be recomputed.
    if (i < (int)rowMedians.size())
        rowMedians.erase(rowMedians.begin() + i);
    if (i < (int)targets.size())
        targets.erase(targets.begin() + i);
    --nRows;
    columnMediansValid = false;
}

void TargetWeightMatrix::removeColumn(int j)
{
    // Shifts the nCols - j - 1 values after j: with 5 columns and j = 1, three doubles move.
    // Source and destination overlap, which memmove allows and memcpy does not.
    for (double* row : rows)
        memmove(row + j, row + j + 1, (nCols - j - 1) * sizeof(double));
    if (j < (int)columnMedians.size())
        columnMedians.erase(columnMedians.begin() + j);
    if (j < (int)sampleNames.size())
        sampleNames.erase(sampleNames.begin() + j);
    --nCols;
    rowMediansValid = false;
}

void TargetWeightMatrix::removeColumnByName(const char* name)
{
    for (size_t j = 0; j < sampleNames.size(); ++j)
        if (strcmp(sampleNames[j], name) == 0) {
            removeColumn((int)j);
            return;
        }
}

void TargetWeightMatrix::removeRows(const std::vector<int>& indices)
{
    if (indices.empty())
        return;
    // One cursor walks indices alongside the rows, which is why they must ascend: an index smaller
    // than the current row would never match and would block those after it. With 5 rows and
    // indices {1, 3}, rows 0, 2 and 4 end up at 0, 1 and 2.
    size_t next = 0;
    int kept = 0;
    const bool hasTargets = !targets.empty();
    for (int i = 0; i < nRows; ++i) {
        if (next < indices.size() && indices[next] == i) {
            delete[] rows[i];
            ++next;
            continue;
        }
        // kept is never greater than i, so a slot is overwritten only after its own row has been
        // moved or freed.
        rows[kept] = rows[i];
        if (i < (int)rowMedians.size())
            rowMedians[kept] = rowMedians[i];
        if (hasTargets)
            targets[kept] = targets[i];
        ++kept;
    }
    rows.resize(kept);
    rowMedians.resize(kept);
    if (hasTargets)
        targets.resize(kept);
    nRows = kept;
    columnMediansValid = false;
}

void TargetWeightMatrix::conformTargets(const Targets& list)
{
    std::unordered_map<std::string, int> byName;
    for (int i = (int)targets.size() - 1; i >= 0; --i)
        byName[targets[i]->name] = i;  // the first row of a name wins
    std::vector<double*> conformed;
    conformed.reserve(list.size());
    for (const IntervalList::Target* t : list) {
        auto it = byName.find(t->name);
        if (it != byName.end()) {
            conformed.push_back(rows[it->second]);
            // Ownership passes to conformed. The null keeps the loop below from freeing the array,
            // and erasing the name gives a repeated name in list a zero row instead of a second
            // pointer to the same array.
            rows[it->second] = nullptr;
            byName.erase(it);
        } else {
            conformed.push_back(new double[nCols]());
        }
    }
    // What is left here are rows that no listed name claimed; delete[] on the null entries does
    // nothing.
    for (double* row : rows)
        delete[] row;
    rows = std::move(conformed);
    targets = list;
    nRows = (int32_t)list.size();
    rowMedians.assign(nRows, 0.0);
    columnMedians.assign(nCols, 0.0);
    rowMediansValid = false;
    columnMediansValid = false;
}

void TargetWeightMatrix::appendColumns(const TargetWeightMatrix& other)
{
    sampleNames.insert(sampleNames.end(), other.sampleNames.begin(), other.sampleNames.end());
    const int total = nCols + other.nCols;
    for (int i = 0; i < nRows; ++i) {
        // The arrays have no spare room, so each row is rebuilt at the new width. other needs at
        // least nRows rows, since its row i is read for each row here.
        double* row = new double[total];
        if (nCols > 0)
            memcpy(row, rows[i], nCols * sizeof(double));
        if (other.nCols > 0)
            memcpy(row + nCols, other.rows[i], other.nCols * sizeof(double));
        delete[] rows[i];
        rows[i] = row;
    }
    nCols = total;
    columnMedians.assign(nCols, 0.0);
    rowMediansValid = false;
    columnMediansValid = false;
}

namespace {

bool sameTarget(const IntervalList::Target& a, const IntervalList::Target& b)
{
    return strcmp(a.contig, b.contig) == 0 && a.start == b.start && a.end == b.end && a.name == b.name;
}

} // namespace

bool TargetWeightMatrix::sameTargets(const Targets& list, bool inOrder, bool debug) const
{
    // The count check comes first because the in-order loop indexes targets by positions of list.
    if ((int)list.size() != nRows) {
        if (debug)
            report("Number of rows do not match: %zu vs. %zu.\n", list.size(), (size_t)nRows);
        return false;
    }
    if (inOrder) {
        for (size_t p = 0; p < list.size(); ++p) {
            const IntervalList::Target& a = *list[p];
            const IntervalList::Target& b = *targets[p];
            if (!sameTarget(a, b)) {
                if (debug)
                    report("mismatch row: %s:%u-%u vs. %s:%u-%u", a.contig, a.start, a.end, b.contig,
                            b.start, b.end);
                return false;
            }
        }
        return true;
    }
    std::unordered_map<std::string, const IntervalList::Target*> byName;
    // Walking backwards lets the first target of a repeated name overwrite the later ones, the
    // same choice that conformTargets makes.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        byName[(*it)->name] = *it;
    for (const IntervalList::Target* t : list) {
        auto it = byName.find(t->name);
        if (it == byName.end() || !sameTarget(*t, *it->second))
            return false;
    }
    return true;
}

} // namespace cnv
