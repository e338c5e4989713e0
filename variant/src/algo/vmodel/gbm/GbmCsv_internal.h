// The CSV training tables of the boosting trainer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CsvTable {
    std::vector<float> features;   // rows x cols, row-major
    std::vector<float> labels;
    size_t rows = 0, cols = 0;     // cols: the feature columns
};

// A CSV file of numbers ("na", "nan" or an empty field: missing) with the
// label in column labelColumn (labelColumnText as given) and a first line
// skipped when header is set, read whole and parsed in slices on threads.
// Every line must have the same number of fields. Throws RuntimeError naming
// the path, and the line of the first fault in file order.
CsvTable readCsvTable(const std::string& path, double labelColumn, const std::string& labelColumnText, int threads,
                      bool header);
