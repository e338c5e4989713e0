// TrimPrimerReadTransform: as reads load, finds the amplicon a read's
// fragment came from (TrimPrimer), masks the primer bases' qualities or
// soft- or hard-clips them, tags the read with the amplicon id and returns
// the rebuilt read; reads without a match are dropped unless
// discard_unmatched=0 keeps them unchanged.
//
// Each read is judged alone: hard clipping can unmap one read of a pair
// while its mate still carries the mate-mapped flag and the old mate
// position. Callers needing consistent mates trim whole templates
// (TrimPrimerAndFixmate).
#pragma once

#include "readdata/filters/TrimPrimer.h"
#include "readdata/reads/ReadFilter.h"

#include <memory>

class TrimPrimerReadTransform : public ReadFilter {
public:
    explicit TrimPrimerReadTransform(std::string name);
    TrimPrimerReadTransform(std::string name, TrimPrimer* trim) : ReadFilter(std::move(name)), trim_(trim) {}
    bool setOptions(const char* options) override;
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    TrimPrimer& trim() { return *trim_; }

private:
    Read* trimRead(Read* read, const Amplicon* amplicon, int mask);
    Read* unmatched(Read* read) const;

    std::unique_ptr<TrimPrimer> trim_;
};
