// GTF annotations of arbitrary bytes loaded against a one-contig reference:
// loading ends with true or false, never a crash, and a loaded annotation
// labels a read over the whole contig.
#include "FuzzSupport.h"
#include "readdata/filters/AssignGene.h"
#include "readdata/reference/FAHandle.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 100-base chr1 with its index, written once.
const std::string& referencePath()
{
    static const std::string path = [] {
        const std::string fa = fuzzFile("ref.fa", ">chr1\n" + std::string(100, 'A') + "\n");
        (void)fuzzFile("ref.fa.fai", "chr1\t100\t6\t100\t101\n");
        return fa;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FAHandle reference(referencePath().c_str());
    int fd = memfd_create("gtf", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    AssignGene gene("AssignGeneReadTransform");
    const std::string options = "gtf=/proc/self/fd/" + std::to_string(fd);
    if (gene.setOptions(options.c_str()) && gene.init(&reference)) {
        variant::bam1_t b{};
        const uint32_t cigar = 100u << 4;
        if (variant::bam1_build(&b, "r", 1, 0, 0, 0, 100, 60, 1, &cigar, -1, -1, 0, 100,
                                std::string(100, 'A').data(), nullptr, 0, nullptr) == 0) {
            gene.processRecord(&b);
            if (!variant::bam1_aux_find(&b, "GN"))
                abort();
        }
        free(b.data);
    }
    close(fd);
    return 0;
}
