// Fuzz target of the binary partial recalibration table reader: counts and
// lengths are checked against the bytes left, so no input makes it read or
// allocate past the file.
#include "FuzzSupport.h"
#include "algo/qcal/AlignQualBase.h"

#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("table.part", inputText(data, size));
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
