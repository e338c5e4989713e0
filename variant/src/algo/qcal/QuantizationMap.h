// Quality quantization: the map from a quality to the quality written out
// (identity unless quantized), its remapping to fixed static levels, and the
// quantization of a quality histogram into a number of levels that the
// Quantized table of a recalibration file records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QuantizationMap {
public:
    std::vector<int32_t> quantized;   // quality -> quantized quality
    std::vector<int64_t> counts;      // observations per quality (Quantized table)

    size_t size() const { return quantized.size(); }
    // quantized[q] = q for q = 0..maxQuality; counts 0.
    void setIdentity(int32_t maxQuality);
    // rows zero entries (the Quantized table's declared rows).
    void reset(size_t rows);

    // One "QualityScore\tCount\tQuantizedScore" row: a quality inside the map
    // sets its entry; a larger one prints why and is skipped. Throws
    // qcal::TableProblem for a wrong field count, a field that is not a
    // base-10 integer or a negative quality.
    void parseLine(const std::string& line);

    // Remaps every entry through static levels: none changes nothing, one
    // level L turns every entry above 5 into L, several split 6..253 into
    // ranges rounded down to the level below or to the nearer level in
    // error probability (ties down). Levels need not be sorted.
    void applyStaticLevels(std::vector<int32_t> levels, bool roundDown);

    // Counts and quantized qualities of a histogram over 0..maxQuality:
    // adjacent quality intervals are merged, least penalty first, until at
    // most levels remain (qualities up to minInteresting cost nothing).
    static QuantizationMap fromHistogram(const std::vector<int64_t>& histogram, int32_t levels,
                                         int32_t minInteresting, int32_t maxQuality);

    // The Quantized table: head, name and column lines, one row per entry,
    // the closing empty line.
    void appendTable(std::string& out) const;
};
