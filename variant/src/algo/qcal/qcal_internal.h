// What the files of the recalibration folder share: the table file's fixed
// texts, strict number parsing of table fields, and the output of table and
// plot files.
#pragma once

#include "readdata/io/TextFileWriter.h"

#include <cstdint>
#include <cstdio>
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

// Why a table file is refused. The table reader's checks throw it and
// ReadQualCal::loadTable keeps its text, so a failed load is reported once,
// with the file's name, by whoever loaded it.
struct TableProblem {
    std::string text;
};
[[noreturn]] void refuseTable(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void wrongTableFormat();

// A whole field as a base-10 integer (one optional sign, no blank); false otherwise.
bool parseInt64(const std::string& text, int64_t& out);
bool parseInt32(const std::string& text, int32_t& out);
// A whole field as a real number (strtod syntax, "nan" and "inf" included).
bool parseReal(const std::string& text, double& out);

// An output file under a temporary name, renamed over its final name when
// complete and removed when abandoned (on a failure or an exception).
class TableOutput {
public:
    // Throws "Failed to open file %s: %s\n" (formatError) as RuntimeError
    // when runtimeError is set, else as InvalidArgument.
    TableOutput(const std::string& path, bool runtimeError);

    // Each throws RuntimeError "Failed to write to file %s: %s\n" on failure.
    void put(const void* data, size_t n);
    void put(const std::string& text) { put(text.data(), text.size()); }
    template <class T>
    void putValue(T v)
    {
        put(&v, sizeof v);
    }
    // int32 length, then the bytes.
    void putString(const std::string& s);
    // Flushes, closes and renames the file into place.
    void commit();

private:
    [[noreturn]] void fail(int error);

    TextFileWriter out_;
};

}  // namespace qcal
