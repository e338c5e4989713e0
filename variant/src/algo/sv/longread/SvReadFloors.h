// Where a fetch of the calling run may start reading: per input and contig,
// the virtual offset of the first read reaching each window of 4 kb, noted
// from the reads the walk handed to the stage (each once). The index's
// linear part knows this only per 16 kb and from the window's start, which
// long reads put tens of kilobases before the region.
#pragma once

#include "base/Contig.h"
#include "readdata/reads/ReadCache.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Read;

class SvReadFloors : public ReadFloorHint {
public:
    static constexpr int kShift = 12;

    // Windows for every contig of the merged header, for inputs inputs.
    void setUp(const std::vector<Contig>& contigs, size_t inputs);
    // A read the walk handed out (on the merged contig numbering); from any thread.
    void note(const Read& read);
    // The walk went through [begin, end) of contig tid; from one thread.
    void walked(int32_t tid, Locus begin, Locus end);
    // After the walk: contigs the walk did not go through whole keep no floor.
    void finish();
    uint64_t floor(int32_t input, int32_t tid, Locus pos) const override;

private:
    struct Windows {
        std::unique_ptr<std::atomic<uint64_t>[]> first;
        size_t count = 0;
    };
    std::vector<std::vector<Windows>> byInput_;   // [input][tid]
    std::vector<std::vector<std::pair<Locus, Locus>>> walked_;
    std::vector<Locus> lengths_;
    std::vector<bool> whole_;
    bool finished_ = false;
};
