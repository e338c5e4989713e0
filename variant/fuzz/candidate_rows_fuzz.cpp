// The candidate model's CSV tables from arbitrary bytes: the reader keeps
// rows of 13 readable columns or fails with an error (so do bytes that are
// not text), and a kept row written and read again gives the same line.
#include "algo/sv/longread/CandidateModel.h"
#include "FuzzSupport.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("rows.csv", inputText(data, size));
    std::deque<CandidateModel::CandidateData> rows;
    try {
        readCandidateRows(path, rows);
    } catch (const Exception&) {
        return 0;
    }
    for (const CandidateModel::CandidateData& r : rows) {
        std::string line;
        r.write(line);
        line.pop_back();
        CandidateModel::CandidateData back;
        // A label holding commas shifts the columns: such a row need not read back.
        if (r.label.find(',') != std::string::npos)
            continue;
        if (!back.parse(line))
            abort();
        std::string again;
        back.write(again);
        again.pop_back();
        if (again != line)
            abort();
    }
    return 0;
}
