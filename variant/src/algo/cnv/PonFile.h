// The panel-of-normals file layer: the datasets of the panel's HDF5 layout
// (doubles, variable-length strings, matrices with the target axis fastest,
// target tables of three strings) over the one HDF5 wrapper.
#pragma once

#include "algo/cnv/TargetWeightMatrix.h"
#include "external/hdf5/Hdf5File.h"

#include <string>
#include <vector>

namespace cnv {

class PonFile {
public:
    // Checks the library version (at least 1.8.12, RuntimeError otherwise),
    // then creates (replacing) or opens read-only. InvalidArgument when the
    // file cannot be opened.
    void create(const std::string& path);
    void openReadOnly(const std::string& path);
    void close() { file_.close(); }

    // Nothing for null or empty data; the dataset is written only when missing.
    void writeDoubles(const char* group, const char* dataset, const double* values, size_t count);
    void writeStrings(const char* group, const char* dataset, const std::vector<const char*>& strings);
    // {nRows, nCols} from toRowMajorArray; nothing for a null matrix.
    void writeMatrix(const char* group, const char* dataset, const Matrix* m);
    // {nCols, nRows} from toColumnMajorArray: the row-major transpose.
    void writeMatrixTransposed(const char* group, const char* dataset, const Matrix* m);
    // /num_target_cols/values (3) first, then contig, 1-based start and end
    // per target. Nothing for an empty list.
    void writeTargets(const char* group, const char* dataset, const TargetWeightMatrix::Targets& targets);

    // False when the dataset cannot be opened (silently).
    [[nodiscard]] bool readDoubles(const char* dataset, std::vector<double>& values);
    // A new matrix of the dataset's two extents; null, after "Dataset at %s
    // is not found.\n" on standard error, when it cannot be opened.
    // RuntimeError naming the dataset when it is not two-dimensional.
    [[nodiscard]] RowMajorMatrix* readMatrix(const char* dataset);
    // False, after the same line, when the dataset cannot be opened.
    [[nodiscard]] bool readStrings(const char* dataset, std::vector<std::string>& values);

    hdf5::File& file() { return file_; }

private:
    void checkLibrary();
    void open(const std::string& path, bool create);

    std::string path_;
    hdf5::File file_;
};

} // namespace cnv
