// Shared helpers of the VCF tests: write through an IOHandle, read back.
#pragma once

#include "readdata/io/IOHandle.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Opens path for writing ("w", block gzip for ".gz"), runs body, closes.
inline void writeVia(const std::string& path, const std::function<void(IOHandle*)>& body)
{
    std::unique_ptr<IOHandle> out(IOHandle::createGz(path.c_str(), "w"));
    ASSERT_TRUE(out);
    body(out.get());
    ASSERT_EQ(out->error(), 0);
    ASSERT_EQ(out->close(), 0);
}

inline std::unique_ptr<IOHandle> openRead(const std::string& path)
{
    return std::unique_ptr<IOHandle>(IOHandle::createGz(path.c_str(), "r"));
}

inline void writeText(IOHandle* out, const std::string& text)
{
    ASSERT_EQ(out->write(text.data(), text.size()), (ssize_t)text.size());
}
