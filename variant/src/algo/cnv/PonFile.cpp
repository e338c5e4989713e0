/*
 * Stores and loads panel-of-normals data as HDF5 datasets, with one hdf5::File member doing the
 * actual reads and writes. Creating and opening share a routine that checks the library version
 * first and remembers the path, which later error text needs. The write methods do nothing for
 * null or empty input; otherwise they flatten matrices and target lists into temporary arrays that
 * live only for the call. The read methods report a dataset that cannot be opened through their
 * return value, and the matrix reader throws when the data has the wrong shape.
 */
#include "algo/cnv/PonFile.h"

#include "algo/cnv/CnvDebug.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace cnv {

void PonFile::checkLibrary()
{
    std::string version;
    if (!hdf5::libraryAtLeast(1, 8, 12, version))
        throw RuntimeError(formatError("CNV: the HDF5 library %s is older than 1.8.12\n", version.c_str()));
}

void PonFile::create(const std::string& path)
{
    open(path, true);
}

void PonFile::openReadOnly(const std::string& path)
{
    open(path, false);
}

void PonFile::open(const std::string& path, bool create)
{
    checkLibrary();
    // Cleared so that a value left by an earlier call cannot pass for the cause of this failure;
    // when errno is still 0 afterwards, the exception's own text is shown instead.
    errno = 0;
    path_ = path;
    try {
        if (create)
            file_.create(path);
        else
            file_.openReadOnly(path);
    } catch (const hdf5::OpenError& e) {
        const int saved = errno;
        throw InvalidArgument(formatError("%s: Failed to open file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                          saved ? strerror(saved) : e.what()));
    }
}

void PonFile::writeDoubles(const char* group, const char* dataset, const double* values, size_t count)
{
    if (!values || count == 0)
        return;
    file_.writeDoubles(group, dataset, values, {count});
}

void PonFile::writeStrings(const char* group, const char* dataset, const std::vector<const char*>& strings)
{
    if (strings.empty())
        return;
    file_.writeStrings(group, dataset, strings.data(), strings.size());
}

void PonFile::writeMatrix(const char* group, const char* dataset, const Matrix* m)
{
    if (!m)
        return;
    std::unique_ptr<double[]> data(m->toRowMajorArray());
    file_.writeDoubles(group, dataset, data.get(), {(uint64_t)m->nRows, (uint64_t)m->nCols});
}

void PonFile::writeMatrixTransposed(const char* group, const char* dataset, const Matrix* m)
{
    if (!m)
        return;
    // A 2 x 3 matrix goes out with extents {3, 2}: its column-major array, read row by row, is the
    // transpose.
    std::unique_ptr<double[]> data(m->toColumnMajorArray());
    file_.writeDoubles(group, dataset, data.get(), {(uint64_t)m->nCols, (uint64_t)m->nRows});
}

void PonFile::writeTargets(const char* group, const char* dataset, const TargetWeightMatrix::Targets& targets)
{
    if (targets.empty())
        return;
    const double width = 3.0;
    writeDoubles("/num_target_cols", "/num_target_cols/values", &width, 1);
    std::vector<std::string> texts;
    texts.reserve(targets.size() * 2);
    for (const IntervalList::Target* t : targets) {
        // Only the start gains 1, because a 0-based exclusive end equals the 1-based inclusive
        // one: start 99, end 200 is written as 100 and 200.
        texts.push_back(std::to_string(t->start + 1ul));
        texts.push_back(std::to_string(t->end));
    }
    // The table borrows pointers into texts, so it is filled only after texts has stopped growing;
    // a later push_back could move the strings.
    std::vector<const char*> table;
    table.reserve(targets.size() * 3);
    for (size_t i = 0; i < targets.size(); ++i) {
        table.push_back(targets[i]->contig);
        table.push_back(texts[2 * i].c_str());
        table.push_back(texts[2 * i + 1].c_str());
    }
    writeStrings(group, dataset, table);
}

bool PonFile::readDoubles(const char* dataset, std::vector<double>& values)
{
    std::vector<uint64_t> dims;
    return file_.readDoubles(dataset, values, dims);
}

RowMajorMatrix* PonFile::readMatrix(const char* dataset)
{
    std::vector<double> values;
    std::vector<uint64_t> dims;
    if (!file_.readDoubles(dataset, values, dims)) {
        report("Dataset at %s is not found.\n", dataset);
        return nullptr;
    }
    // Both extents are checked before the casts below narrow them to int32_t.
    if (dims.size() != 2 || dims[0] > INT32_MAX || dims[1] > INT32_MAX)
        throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file %s is not a matrix\n",
                                       dataset, redactSecrets(path_).c_str()));
    // Ownership passes to the caller, who must delete the matrix.
    auto* m = new RowMajorMatrix((int32_t)dims[0], (int32_t)dims[1]);
    std::copy(values.begin(), values.end(), m->data);
    return m;
}

bool PonFile::readStrings(const char* dataset, std::vector<std::string>& values)
{
    if (!file_.readStrings(dataset, values)) {
        report("Dataset at %s is not found.\n", dataset);
        return false;
    }
    return true;
}

} // namespace cnv
