// The line reader of text tables, over a plain or a block-gzipped file, with
// and without carriage returns kept. The first byte chooses the way; the rest
// is the file.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/io/TextFileReader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t way = data[0];
    std::string_view text = inputText(data + 1, size - 1);
    const std::string path = way & 2 ? fuzzBgzfFile("table.txt.gz", text) : fuzzFile("table.txt", text);
    try {
        TextFileReader in("Fuzz", path);
        if (way & 1)
            in.keepCarriageReturns();
        size_t bytes = 0;
        for (std::string line; in.next(line);) {
            bytes += line.size() + 1;
            // Every line is a piece of the file and numbered in order.
            if (line.find('\0') != std::string::npos || bytes > text.size() + 1 || in.lineNumber() == 0)
                abort();
        }
    } catch (const Exception&) {
    }
    return 0;
}
