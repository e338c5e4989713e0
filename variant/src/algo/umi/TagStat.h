// Many short texts (barcodes, UMIs) kept for the whole of a run or a window:
// SmallStringStore copies them into large blocks that live until the store is
// cleared, so tables and records can hold plain pointers to them; TagStat
// counts texts (cell barcodes per engine and per stage, the barcode
// superlist) with its texts in its own store.
//
// A store and a table are used by one thread at a time; owners merge engine
// tables into the stage's under their own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>

class SmallStringStore {
public:
    explicit SmallStringStore(uint32_t blockSize = 1048576) : blockSize_(blockSize) {}
    virtual ~SmallStringStore();
    SmallStringStore(const SmallStringStore&) = delete;
    SmallStringStore& operator=(const SmallStringStore&) = delete;

    // A copy of n bytes inside the store (callers storing a text include its
    // NUL). A new block starts when the current one lacks room, so a copy
    // never straddles two blocks and earlier copies stay where they are.
    // n above the block size throws RuntimeError: no block could hold it.
    char* add(const void* bytes, size_t n);
    // Frees every block; every pointer into the store becomes invalid.
    void clear();
    // Takes over every block of other, which is left empty, so pointers into
    // other's blocks stay valid and now belong to this store. The block being
    // filled here does not change.
    void absorb(SmallStringStore& other);

    uint32_t blockSize() const { return blockSize_; }
    size_t blockCount() const { return blocks_.size(); }

private:
    std::deque<char*> blocks_;
    char* current_ = nullptr;
    char* cursor_ = nullptr;
    uint32_t blockSize_;
    uint32_t used_ = 0;
};

// Text -> 64-bit count; the table's texts live in its store (or in blocks it
// absorbed). The hash is h = h * 131 + byte over the unsigned bytes (64-bit,
// wrapping), computed once per look-up.
class TagStat : public SmallStringStore {
public:
    struct TextHash {
        size_t operator()(const char* text) const { return (size_t)TagStat::hash(text); }
    };
    struct TextEqual {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
    };
    using Table = std::unordered_map<const char*, int64_t, TextHash, TextEqual>;

    TagStat() = default;
    ~TagStat() override;

    static uint64_t hash(const char* text);

    // The entry of text, or null.
    Table::value_type* find(const char* text);
    const Table::value_type* find(const char* text) const;
    // Adds amount to text's count; a new text is copied into the store first.
    void count(const char* text, int64_t amount = 1);
    // Inserts a text that lives in a store this table owns or will absorb;
    // an existing entry's count grows by amount instead.
    void insert(const char* storedText, int64_t amount);
    // Adds other's counts here (new texts keep pointing at other's copies),
    // takes over other's blocks and empties other.
    void merge(TagStat& other);

    size_t size() const { return table_.size(); }
    Table::const_iterator begin() const { return table_.begin(); }
    Table::const_iterator end() const { return table_.end(); }

private:
    Table table_;
};
