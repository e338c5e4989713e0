// Fuzz target of the binary partial recalibration table reader: counts and
// lengths are checked against the bytes left, so no input makes it read or
// allocate past the file.
#include "algo/qcal/AlignQualBase.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qcal_partial_fuzz_" + std::to_string(getpid()) + ".part";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // A small geometry, so that a file with cells stays small.
    static AlignQualBase* accumulator = [] {
        AlignQualBase* a = new AlignQualBase;
        a->setCycleValMax(1);
        return a;
    }();
    std::unique_ptr<AlignQualBase::PartialTable> table = accumulator->load(path);
    if (table) {
        AlignQualBase target;
        target.setCycleValMax(1);
        target.merge(*table);
    }
    return 0;
}
