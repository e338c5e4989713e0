// One VCF data line cut in place, as the cached reader holds its records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/VcfLine.h"

namespace vcftest {

struct Line {
    std::vector<char> text;
    VcfEvent event;
    explicit Line(const std::string& s) : text(s.begin(), s.end())
    {
        text.push_back(0);
        EXPECT_EQ(VcfLine::parse(event, text.data()), 0) << s;
    }
};

} // namespace vcftest
