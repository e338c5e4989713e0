/*
 * Turns single-read clusters into UMI family output records, then tags those records and tallies
 * their cell barcodes. The consensus call fills a queue, tagging walks that queue and adds to a
 * shared TagStat, and the tally is finally sorted and written as text. Tagging has to precede
 * writing, since the writer sees only what the tally holds by then.
 */
#include "algo/dedup/LongReadDedupUmi.h"

#include "algo/umi/TagStat.h"
#include "algo/umi/UmiContext.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/bam/bam1.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

void longReadUmiConsensus(UmiContext& umi, SingleReadClusterArray& clusters, Locus emitStart, Locus statStart,
                          Locus emitEnd, ConsensusQueue& newRecords, thread_coop* pool)
{
    const PairedReadClusterArray noPairs;
    // Only erased from, so it stays empty: the records are the whole answer.
    std::set<Read*> none;
    umi.consensus(noPairs, clusters, emitStart, statStart, emitEnd, none, newRecords, pool);
}

void tagUmiAndCountBarcode(variant::bam1_t* record, const char* umiTag, const BarcodeSplit& split, TagStat& counts,
                           const char* stage)
{
    const uint8_t* type = variant::bam1_aux_find(record, umiTag);
    if (!type)
        return;
    if (*type != 'Z')
        throw RuntimeError(std::string(stage) + ": Invalid " + umiTag + " tag value in read " +
                           variant::bam1_qname(record));
    // The type character comes first, so the text starts one byte later.
    const char* value = (const char*)type + 1;
    const size_t length = std::strlen(value);
    const size_t barcodeLength = (size_t)split.cellBarcodeLen;
    if (length <= barcodeLength)
        return;
    // With a barcode length of 16, a umiLen of 10 and 28 characters of text, 12 remain and are cut
    // to 10. A umiLen of 0 keeps all 12.
    size_t umiLength = length - barcodeLength;
    if (split.umiLen > 0 && umiLength > (size_t)split.umiLen)
        umiLength = (size_t)split.umiLen;
    // Copied out first: setting the tag may move the record's tags.
    const std::string barcode(value, barcodeLength);
    std::string umi(value + barcodeLength, umiLength);
    // The length passed includes the terminating NUL.
    if (!variant::bam1_aux_set(record, "UB", 'Z', (int32_t)umi.size() + 1, umi.c_str()))
        throw RuntimeError(std::string(stage) + ": out of memory");
    // Duplicates leave only here, after "UB" is set, so they carry the tag without adding to the
    // tally.
    if (!split.count || (record->core.flag & 0x400))
        return;
    if (split.superlist && split.superlist->size() > 0) {
        // An entry listed with the value 0 is treated like a missing one.
        const auto* listed = split.superlist->find(barcode.c_str());
        if (!listed || listed->second == 0)
            return;
    }
    counts.count(barcode.c_str(), 1);
}

void tagCellBarcodes(ConsensusQueue& records, const UmiContext& umi, int32_t cellBarcodeLen, int32_t umiLen,
                     const std::string& countsPath, const TagStat& superlist, TagStat& counts,
                     const std::string& stage)
{
    if (!umi.eccModel || cellBarcodeLen == 0 || umiLen == 0)
        return;
    BarcodeSplit split;
    split.cellBarcodeLen = cellBarcodeLen;
    split.umiLen = umiLen;
    split.count = !countsPath.empty();
    split.superlist = &superlist;
    for (auto& entry : records)
        tagUmiAndCountBarcode(entry.first, umi.param.umi_tag.c_str(), split, counts, stage.c_str());
}

void writeCellBarcodeCounts(const TagStat& counts, const std::string& path, const std::string& stage)
{
    const std::string shown = redactSecrets(path);
    // The rows point at the barcode text inside counts, so counts must stay unchanged until the
    // last row is printed.
    std::vector<std::pair<int64_t, const char*>> rows;
    for (const auto& [barcode, count] : counts)
        rows.emplace_back(count, barcode);
    // Counts A=5, C=5 and G=9 come out as G, C, A. The tie rule makes the output independent of
    // the map's iteration order.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return std::strcmp(a.second, b.second) > 0;
    });
    PendingOutput pending;
    if (pending.open(path) != 0)
        throw RuntimeError(formatError("%s: Failed to open %s: %s\n", stage.c_str(), shown.c_str(), std::strerror(errno)));
    const int fd = pending.releaseFd();
    FILE* out = fdopen(fd, "w");
    if (!out) {
        // close may overwrite errno, so the reason is saved first.
        const int saved = errno;
        close(fd);
        throw RuntimeError(formatError("%s: Failed to open %s: %s\n", stage.c_str(), shown.c_str(), std::strerror(saved)));
    }
    for (const auto& [count, barcode] : rows)
        fprintf(out, "%s\t%ld\n", barcode, (long)count);
    // An earlier fprintf failure survives in ferror but its errno is cleared here, so it is
    // reported as EIO unless fflush sets a new reason.
    errno = 0;
    bool failed = fflush(out) != 0 || ferror(out);
    int saved = errno ? errno : EIO;
    // The stream is closed even after a failure, but the first failure's reason is kept.
    if (fclose(out) != 0 && !failed) {
        failed = true;
        saved = errno;
    }
    // Commit comes last, so output that failed to flush or close is never committed.
    if (!failed && pending.commit() != 0) {
        failed = true;
        saved = errno;
    }
    if (failed)
        throw RuntimeError(
            formatError("%s: Failed to write to %s: %s\n", stage.c_str(), shown.c_str(), std::strerror(saved)));
}
