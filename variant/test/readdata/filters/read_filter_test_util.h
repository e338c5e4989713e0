// Builds a read filter from its option text, keeping what it printed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

struct Created {
    std::unique_ptr<ReadFilter> filter;
    std::string err;
};

inline Created create(const std::string& text)
{
    testing::internal::CaptureStderr();
    Created c;
    c.filter.reset(createReadFilter(text.c_str()));
    c.err = testing::internal::GetCapturedStderr();
    return c;
}
