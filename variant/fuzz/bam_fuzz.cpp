// BAM header and records: the input is the uncompressed BAM stream.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/bam1.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzBgzfFile("in.bam", inputText(data, size));
    try {
        BAMImpl h(path);
        h.open("r");
        if (h.readHeader() < 0)
            return 0;
        variant::bam1_t* b = nullptr;
        for (int n = 0; n < 10000 && h.bam_read1(b) > 0; ++n) {
            (void)variant::bam1_aux_find(b, "RG");
            (void)variant::bam1_calc_end(b);
        }
        variant::bam1_destroy(b);
        (void)h.close();
    } catch (const Exception&) {
        // A clear error is the expected outcome of a hostile file.
    }
    return 0;
}
