// What the files of the recalibration folder share: the table file's fixed
// texts and strict number parsing of table fields.
#pragma once

#include <cstdint>
#include <string>

namespace qcal {

inline constexpr const char kTableMagic[] = "#:MIROVANE_QCAL_TABLE.V1:5";
inline constexpr const char kTablePrefix[] = "#:MIROVANE_QCAL_TABLE:";
inline constexpr int kTableCount = 5;
inline constexpr const char* kTableNames[kTableCount] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1",
                                                         "RecalTable2"};
inline constexpr int kTableColumns[kTableCount] = {2, 3, 6, 6, 8};
// Longest table line the reader accepts, newline included, minus one.
inline constexpr size_t kMaxTableLine = 4095;
// The Quantized table is sized from its declared rows.
inline constexpr int64_t kMaxQuantizedRows = 256;
inline constexpr int32_t kMaxContextSize = 8;

// A whole field as a base-10 integer (optional sign); false otherwise.
bool parseInt64(const std::string& text, int64_t& out);
bool parseInt32(const std::string& text, int32_t& out);
// A whole field as a real number (strtod syntax, "nan" and "inf" included).
bool parseReal(const std::string& text, double& out);

}  // namespace qcal
