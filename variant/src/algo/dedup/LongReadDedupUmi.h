// The UMI side of long-read duplicate marking: the family split of the
// single-read clusters, and the "UB" tag and cell-barcode count of each
// output record.
#pragma once

#include "algo/dedup/DedupImpl.h"
#include "algo/umi/ReadCluster.h"
#include "base/Contig.h"

#include <cstdint>
#include <string>

namespace variant {
struct bam1_t;
}

class TagStat;
class UmiContext;
class thread_coop;

// Splits each cluster into UMI families and appends their records (the
// kept read of each family, the others flagged 0x400 unless duplicates are
// removed) to newRecords: the block consensus over single-read clusters.
void longReadUmiConsensus(UmiContext& umi, SingleReadClusterArray& clusters, Locus emitStart, Locus statStart,
                          Locus emitEnd, ConsensusQueue& newRecords, thread_coop* pool);

// What a record's UMI tag value carries after the cell barcode.
struct BarcodeSplit {
    int32_t cellBarcodeLen = 0;
    int32_t umiLen = 0;               // at most this many UMI characters when positive
    bool count = false;               // cell barcodes are counted
    const TagStat* superlist = nullptr;   // empty: every barcode counts
};

// Sets "UB" to the UMI part of the record's umiTag text (skipped when the
// record has no such tag or the text is not longer than the barcode) and,
// when counting and the record is not a duplicate, adds its barcode to
// counts unless a non-empty superlist lacks it. A tag that is not text
// throws RuntimeError "<stage>: Invalid <tag> tag value in read <name>".
void tagUmiAndCountBarcode(variant::bam1_t* record, const char* umiTag, const BarcodeSplit& split, TagStat& counts,
                           const char* stage);

// tagUmiAndCountBarcode on every record with the UMI context's tag, when
// the context has a correction model and both lengths are non-zero;
// barcodes are counted when countsPath is set.
void tagCellBarcodes(ConsensusQueue& records, const UmiContext& umi, int32_t cellBarcodeLen, int32_t umiLen,
                     const std::string& countsPath, const TagStat& superlist, TagStat& counts,
                     const std::string& stage);

// Writes "barcode TAB count" lines by decreasing count, then decreasing
// barcode bytes. RuntimeError "<stage>: Failed to open <path>: <reason>" or
// "<stage>: Failed to write to <path>: <reason>"; a failed write or close
// is a failure too.
void writeCellBarcodeCounts(const TagStat& counts, const std::string& path, const std::string& stage);
