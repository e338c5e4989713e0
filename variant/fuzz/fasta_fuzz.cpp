// A FASTA reference with its ".fai" index: the input is the index text, a
// line "@@@@", then the sequence file.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"

#include <map>
#include <string>
#include <vector>

// Writes the two parts as a sequence file and its index, opens them through one FAHandle, and
// fetches short ranges of each listed contig, then one base through a copy of the handle.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts = splitInput(inputText(data, size), "@@@@\n");
    if (parts.size() != 2)
        return 0;
    std::string path = fuzzFile("ref.fa", parts[1]);
    fuzzFile("ref.fa.fai", parts[0]);
    try {
        FAHandle ref(path.c_str());
        std::vector<Contig> contigs;
        std::map<std::string, uint32_t> positions;
        ref.getContigs(contigs, positions);
        std::string buf;
        for (const Contig& c : contigs) {
            for (uint32_t start : {0u, 1u, 59u, 61u, 1000u}) {
                // The end is clipped to the contig: with c.end 100, start 61 gives 61 to 100 and a
                // 39-byte buffer, while start 1000 is skipped.
                uint32_t end = std::min<uint64_t>((uint64_t)start + 200, c.end);
                if (start >= end)
                    continue;
                buf.resize(end - start);
                (void)ref.fetch(c.name, start, end, buf.data());
            }
            FAHandle copy(ref);
            // This fetch is not clipped, so a contig with c.end 0 reaches it too.
            buf.resize(1);
            (void)copy.fetch(c.name, 0, 1, buf.data());
        }
    } catch (const Exception&) {
    }
    return 0;
}
