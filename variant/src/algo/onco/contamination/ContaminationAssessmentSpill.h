// ContaminationAssessment's sites on disk while the run goes on: the estimate
// needs every site of a category, sorted by p, before it sums their
// likelihoods, but memory holds only an offset and p per site, not the
// counted bases.
#pragma once

#include "algo/onco/contamination/ContaminationAssessmentCore.h"

#include <cstdint>
#include <string>

class SiteSpill {
public:
    SiteSpill() = default;
    // Closes and removes the file.
    ~SiteSpill();
    SiteSpill(const SiteSpill&) = delete;
    SiteSpill& operator=(const SiteSpill&) = delete;

    bool isOpen() const { return writeFd_ >= 0 || readFd_ >= 0; }
    // A new scratch file in dir named after name (owner first in messages).
    // Throws RuntimeError naming the file when it cannot be made.
    void create(const std::string& owner, const std::string& dir, const std::string& name);
    // Appends d and returns where it starts. Throws RuntimeError on a write
    // error.
    uint64_t append(const ContaminationData& d);
    // Ends the writing; read may be called from any thread after it.
    // Throws RuntimeError on a write or open error.
    void finish();
    // The site appended at offset. Throws RuntimeError on a short read.
    void read(uint64_t offset, ContaminationData& d) const;

private:
    void flush();
    [[noreturn]] void fail(const char* what, int error) const;

    std::string owner_, path_;
    int writeFd_ = -1, readFd_ = -1;
    std::string buffer_;
    uint64_t size_ = 0;
};
