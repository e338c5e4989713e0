/*
 * Packs alignment records into flat bytes (core, aux_len, data_len, then the data) and gathers
 * them into batches. A batch holds one raw address per record, pointing either into its own chunks
 * or into storage that came with an owner entry, and a span at the same index. Reading a record
 * back builds a view over those bytes, so views from a batch's own chunks last only until it is
 * cleared.
 */
#include "readdata/cram/CramEncoder.h"

#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

void appendPartRecord(std::string& out, const variant::bam1_t* b)
{
    const size_t at = out.size();
    out.resize(at + sizeof b->core + 2 * sizeof(int32_t) + (size_t)b->data_len);
    storePartRecord((uint8_t*)out.data() + at, b);
}

void storePartRecord(uint8_t* out, const variant::bam1_t* b)
{
    std::memcpy(out, &b->core, sizeof b->core);
    out += sizeof b->core;
    std::memcpy(out, &b->aux_len, sizeof b->aux_len);
    std::memcpy(out + sizeof(int32_t), &b->data_len, sizeof b->data_len);
    std::memcpy(out + 2 * sizeof(int32_t), b->data, (size_t)b->data_len);
}

// Returns the bytes consumed, 0 when the input ends before the record does, or -1 when the lengths
// contradict each other, such as aux_len 10 with data_len 8. The view borrows the input buffer,
// which must outlive it.
int64_t readPartRecord(const char* data, size_t size, variant::bam1_t& view)
{
    constexpr size_t fixed = sizeof view.core + 2 * sizeof(int32_t);
    if (size < fixed)
        return 0;
    std::memcpy(&view.core, data, sizeof view.core);
    std::memcpy(&view.aux_len, data + sizeof view.core, sizeof(int32_t));
    std::memcpy(&view.data_len, data + sizeof view.core + sizeof(int32_t), sizeof(int32_t));
    if (view.data_len < 0 || view.aux_len < 0 || view.aux_len > view.data_len)
        return -1;
    // Subtracting cannot wrap, because size is at least fixed here.
    if (size - fixed < (size_t)view.data_len)
        return 0;
    view.data = (uint8_t*)const_cast<char*>(data + fixed);
    view.m_data = view.data_len;
    view.cached_end = 0;
    return (int64_t)(fixed + (size_t)view.data_len);
}

void CramBatch::add(const variant::bam1_t* b)
{
    constexpr size_t kChunk = size_t(1) << 20;
    const size_t size = sizeof b->core + 2 * sizeof(int32_t) + (size_t)b->data_len;
    if (chunks_.empty())
        chunks_.emplace_back();
    // A chunk must not reallocate, since offsets_ points into it. With 100 bytes left, a 300-byte
    // record goes to a later chunk and the tail stays unused.
    while (chunks_[filling_].capacity() - chunks_[filling_].size() < size) {
        if (chunks_[filling_].capacity() == 0) {
            chunks_[filling_].reserve(std::max(kChunk, size));
            continue;
        }
        if (++filling_ == chunks_.size())
            chunks_.emplace_back();
    }
    std::vector<uint8_t>& chunk = chunks_[filling_];
    const size_t at = chunk.size();
    chunk.resize(at + size);
    storePartRecord(chunk.data() + at, b);
    offsets_.push_back(chunk.data() + at);
    addSpan(*b);
}

void CramBatch::addStored(const uint8_t* data, const variant::bam1_t& view, const CramStoredRecords& owner)
{
    if (owners_.empty() || owners_.back() != owner)
        owners_.push_back(owner);
    offsets_.push_back(data);
    addSpan(view);
}

void CramBatch::addSpan(const variant::bam1_t& b)
{
    // Start positions become 1-based: pos 99 is stored as 100.
    spans_.push_back({b.core.tid, b.core.pos + 1, baiRecordEnd(&b)});
    bases_ += b.core.l_seq;
}

void CramBatch::endContainer()
{
    if (openCount() == 0)
        return;
    // Ends are exclusive and cumulative: containers of 3 and 2 records give 3, 5.
    ends_.push_back(offsets_.size());
    bases_ = 0;
}

void CramBatch::copy(const CramBatch& from, size_t first, size_t last)
{
    for (size_t i = first; i < last; ++i) {
        variant::bam1_t view{};
        add(&from.record(i, view));
    }
}

void CramBatch::clear()
{
    // Chunks keep their capacity for the next fill.
    for (std::vector<uint8_t>& chunk : chunks_)
        chunk.clear();
    filling_ = 0;
    offsets_.clear();
    owners_.clear();
    spans_.clear();
    ends_.clear();
    bases_ = 0;
}

const variant::bam1_t& CramBatch::record(size_t i, variant::bam1_t& view) const
{
    (void)readPartRecord((const char*)offsets_[i], SIZE_MAX, view);
    return view;
}
