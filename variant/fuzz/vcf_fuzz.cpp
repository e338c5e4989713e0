// VCF text: the header (with its contig lengths), then every data line with its INFO entries and
// sample values.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        MemoryIOHandle in(data, (int64_t)size);
        VCFHeader header;
        (void)header.read(&in);
        std::vector<int32_t> sampleMap;
        // Merging a header with its own copy makes every line and sample name meet its duplicate.
        VCFHeader other = header;
        (void)other.merge(header, sampleMap);
        (void)header.getContigs();
        std::string line;
        char* text = nullptr;
        size_t capacity = 0;
        ssize_t n;
        // The buffer is reused from line to line, so an event is valid only within its own pass.
        // It is released once, after the loop.
        while ((n = in.getline(text, capacity)) > 0) {
            if (text[n - 1] == '\n')
                text[n - 1] = 0;
            VcfEvent ev;
            if (VcfLine::parse(ev, text) != 0)
                continue;
            // Samples 0 to 2 are asked for whether or not the record has that many columns.
            for (int sample = -1; sample < 3; ++sample) {
                VcfFieldIter it;
                for (int r = it.init(ev, sample); r >= 0; r = it.next()) {
                }
            }
        }
        free(text);
        MallocIOHandle out;
        (void)header.write(&out);
    } catch (const Exception&) {
    }
    return 0;
}
