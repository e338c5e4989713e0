// The reference and alternate read counts of one heterozygous site, as the
// tumor/normal copy-number stage counts them and its models read them.
#pragma once

#include <cstdint>
#include <string>

struct HetSiteCount {
    std::string contig;
    uint32_t position = 0;   // 0-based
    int32_t refCount = 0;
    int32_t altCount = 0;
};
