// Read streams: raw records handed out one at a time in a fixed order, each
// with the index of the input it came from. BamStream reads one open file;
// AggregateReadStream merges streams that are each in one order into a single
// stream in that order. The order is a comparator class (BamCoordLess,
// BamQnameLess, BamTagLess).
//
// Record hand-over: a null record pointer gets a new record, which the
// caller owns and frees (bam1_destroy). Merges swap the whole record with
// the caller's, taking back the caller's data buffer for a later record, so
// a record is valid only until the caller's next call of next. A stream is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace variant {
struct bam1_t;
struct bam_header_t;
}

class BAMHandle;
class ReadFileHeader;

class ReadStream {
public:
    // The cursor of one input inside a merge.
    class FetchState {
    public:
        explicit FetchState(ReadStream* input) : stream(input) {}
        // Frees rec with its data.
        virtual ~FetchState();
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;
        // Frees rec; stream and rec become null.
        virtual void release();
        // The input's next record into rec and src; false when stream is null
        // or the input has no more.
        virtual bool fetch();
        // fetch, then release when it delivered nothing.
        virtual void advance();

        ReadStream* stream;               // not owned; null once exhausted
        variant::bam1_t* rec = nullptr;   // owned
        int32_t src = -2;
    };

    virtual ~ReadStream();
    // Stops background reading; records already buffered may still come.
    virtual void close() = 0;
    // A one-file stream reads its header again; merges return 0.
    [[nodiscard]] virtual int readHeader() = 0;
    // A one-file stream's raw header; merges return null.
    virtual variant::bam_header_t* header() = 0;
    // The next record into b; false at the end. Throws RuntimeError on a
    // read error.
    virtual bool next(variant::bam1_t*& b) = 0;
    // The same, storing the index of the record's input in source.
    virtual bool next(variant::bam1_t*& b, int32_t& source) = 0;
};

// Comparators: operator() is true when a comes after b, so a max-heap over
// it hands out first the record nothing comes before.
class BamLess {
public:
    virtual ~BamLess();
    virtual bool operator()(const variant::bam1_t* a, const variant::bam1_t* b) const = 0;
};

// Coordinate order: bam1_compare at level 2 (contig as unsigned, so unplaced
// records come last; then the core fields, body and aux bytes).
class BamCoordLess : public BamLess {
public:
    bool operator()(const variant::bam1_t* a, const variant::bam1_t* b) const override;
};

// Read-name order (strcmp); for one name a last-of-pair record comes before
// a first-of-pair one, which comes before a record with neither bit.
class BamQnameLess : public BamLess {
public:
    bool operator()(const variant::bam1_t* a, const variant::bam1_t* b) const override;
};

// Order by the value of one aux tag, held from construction so that every
// merge of a tree compares by the same tag: records without the tag first
// (equal among themselves), then the value bytes after the type byte as
// text, then bam_qname_less.
class BamTagLess : public BamLess {
public:
    explicit BamTagLess(const char tag[2]);
    bool operator()(const variant::bam1_t* a, const variant::bam1_t* b) const override;

private:
    char tag_[2];
};

// True when a comes before b in name order (strcmp); for equal names, when
// a is first-of-pair (0x40).
bool bam_qname_less(const variant::bam1_t* a, const variant::bam1_t* b);

class BamStream : public ReadStream {
public:
    // Reads handle (not owned) from its current record boundary; every
    // record reports id as its source.
    BamStream(BAMHandle* handle, int32_t id) : handle(handle), id(id) {}
    void close() override {}
    [[nodiscard]] int readHeader() override;
    variant::bam_header_t* header() override;
    // Removes the record's "PG" tag. Throws RuntimeError "Failed to read %s:
    // %s off %ld\n" on a read error.
    bool next(variant::bam1_t*& b) override;
    bool next(variant::bam1_t*& b, int32_t& source) override;

    BAMHandle* handle;
    int32_t id;
};

template <class bam_less>
class AggregateReadStream : public ReadStream {
public:
    // Reads the first record of every input (null inputs are exhausted).
    // Records of inputs whose raw header lists another number of contigs
    // than header are renumbered into header's numbering (ReadFileHeader::
    // remapTids with the source index). header is not owned; the inputs are
    // owned when borrowed is 0.
    AggregateReadStream(ReadFileHeader* header, const std::vector<ReadStream*>& inputs, int32_t borrowed = 1,
                        bam_less less = bam_less());
    // Deletes the inputs unless borrowed; neither closes nor reads them.
    ~AggregateReadStream() override;
    // Closes every input in order.
    void close() override;
    [[nodiscard]] int readHeader() override { return 0; }
    variant::bam_header_t* header() override { return nullptr; }
    bool next(variant::bam1_t*& b) override;
    bool next(variant::bam1_t*& b, int32_t& source) override;
    // The source of the record the next call delivers; -2 when none is left.
    virtual int topSource();

    // The number of inputs whose records are renumbered.
    int32_t remapCount() const { return remapInputs; }

private:
    void push(FetchState* s);
    FetchState* pop();

    ReadFileHeader* mergedHeader;
    std::vector<ReadStream*> streams;
    std::vector<FetchState*> states;
    int32_t borrowed;
    int32_t remapInputs = 0;
    bam_less less;
    // A binary heap whose top holds the record that comes first; ties go to
    // the lower source, so equal records leave in the same order whatever
    // the shape of the merge tree.
    std::vector<FetchState*> heap;
};

extern template class AggregateReadStream<BamCoordLess>;
extern template class AggregateReadStream<BamQnameLess>;
extern template class AggregateReadStream<BamTagLess>;
