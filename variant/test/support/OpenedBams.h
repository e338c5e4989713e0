// Read inputs opened for the read cache and the merged header, which take
// them as plain pointers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"

struct OpenedBams {
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> handles;
    explicit OpenedBams(const std::vector<std::string>& paths)
    {
        for (const std::string& p : paths) {
            owned.emplace_back(openBAMHandle(p, nullptr, true));
            handles.push_back(owned.back().get());
        }
    }
};
