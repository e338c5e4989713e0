// The call-stats parts that TNsnv --merge_txt joins: the input is the parts
// separated by lines "@@@@", every second one block-gzipped; the merged
// table is written and committed as the stage does.
#include "FuzzSupport.h"

#include "algo/onco/tnsnv/TNsnv.h"
#include "base/Exception.h"
#include "readdata/io/TextFileWriter.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> texts = splitInput(inputText(data, size), "@@@@\n");
    if (texts.size() > 8)
        texts.resize(8);
    std::vector<std::string> parts;
    size_t bytes = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string name = "part" + std::to_string(i) + ".txt";
        parts.push_back(i % 2 ? fuzzBgzfFile(name + ".gz", texts[i]) : fuzzFile(name, texts[i]));
        bytes += texts[i].size() + 1;
    }
    const std::string out = fuzzDir() + "/merged.txt";
    try {
        TextFileWriter f;
        if (!f.tryOpen(out))
            abort();
        mergeTextParts("TNsnv", parts, f);
        f.commit("TNsnv");
        // Lines are only copied or left out, each given one line end.
        struct stat st;
        if (stat(out.c_str(), &st) != 0 || (size_t)st.st_size > bytes)
            abort();
    } catch (const Exception&) {
    }
    return 0;
}
