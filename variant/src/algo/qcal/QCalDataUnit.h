// One recalibration cell, and the argument record a recalibration table
// carries (the Arguments table of the file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Errors are fixed point with 24 fraction bits, so that accumulators filled
// on different threads add up exactly in any order.
constexpr double kErrorScale = 16777216.0;

struct QCalDataUnit {
    double reported = 0.0;     // reported quality (parsed rows); 0 in collection cells
    double empirical = -1.0;   // -1 until computed
    int64_t observations = 0;
    int64_t errors = 0;        // errors x 2^24

    double realErrors() const { return (double)errors / kErrorScale; }

    // reported = the first text as a real number, observations = the second
    // as a base-10 integer, errors = the third x 2^24 rounded to nearest
    // (ties to even); empirical -1. False when a text is not such a number
    // (the cell is then unchanged).
    bool parse(const std::string& reported, const std::string& observations, const std::string& errors);
};
static_assert(sizeof(QCalDataUnit) == 32, "cells are stored raw in partial files");

// Errors x 2^24 rounded to nearest, ties to even (the current rounding mode,
// which the program never changes).
int64_t toFixedErrors(double errors);

struct QCalArguments {
    int32_t maximumQuality = 93;
    std::string binary_tag_name;
    std::vector<std::string> covariate;
    std::string default_platform;
    int8_t deletions_default_quality = 45;
    std::string force_platform;
    int32_t indels_context_size = 3;
    int8_t insertions_default_quality = 45;
    int8_t low_quality_tail = 2;
    int32_t maximum_cycle_value = 500;
    int32_t mismatches_context_size = 2;
    int8_t mismatches_default_quality = -1;
    bool no_standard_covs = false;
    int32_t quantizing_levels = 16;
    double prior = -1.0;
    bool run_without_dbsnp = false;
    int32_t min_qual = 6;
    int32_t table_quantization = 0;
    int8_t context_low_quality_tail = 2;

    bool operator==(const QCalArguments&) const = default;

    // One "Argument\tValue" row of a table file: exactly two fields; "null"
    // keeps the field; unknown arguments are ignored. Throws
    // qcal::TableProblem for a wrong field count, a value that
    // is not a number or a boolean, and a context size outside 1..8, a
    // maximum cycle outside 1..kMaxCycleValue or quantizing levels outside
    // 1..94 (sizes of tables built from the file).
    void parseLine(const std::string& line);

    // The Arguments table: its head, name and column lines, the 17 rows and
    // the closing empty line.
    void appendTable(std::string& out) const;
};

// The largest maximum cycle accepted from a table file or an option.
constexpr int32_t kMaxCycleValue = 100000;
