// CRAM files as a BAMHandle (CRAMImpl): records decoded by htslib's CRAM codec
// and converted to our raw record, positions as CRAM virtual offsets
// ((container offset << 16) + slice number) so that the region cursors,
// the CRAI and BAI chunk lists and the read cache treat CRAM like BAM.
//
// The codec reads the reference from the FASTA file of the FAHandle set with
// setReference. Without one it looks a reference up by the M5 digests of the
// header only in the places REF_PATH and REF_CACHE name; remote look-ups
// happen only when REF_PATH names them.
//
// Remote files ("http://", "https://", "s3://", "oss://") and their CRAI are
// read through IOHandle (CramStream.h); where htslib's stream interface is
// unusable, a remote file is copied into the staging directory at open.
//
// Reading only: opening for writing throws. A handle belongs to one thread;
// clones read the same file on their own streams and share the index, and a
// slice one of them decoded after a seek or left half read, which another
// may need next (shards meet inside slices).
#pragma once

#include <atomic>

#include "readdata/bam/BAMHandle.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CramLayout;
class CramRef;
struct CramContainer;

class CRAMImpl : public BAMHandle {
public:
    class FetchState : public BAMHandle::FetchState {
    public:
        using BAMHandle::FetchState::FetchState;
        // Always repositions: positions name slices, so the current position
        // may lie behind records already read (a look-ahead among them).
        // Records at the start of the slice that the region passes over are
        // stepped over in place (counted as read and skipped).
        int seek(uint64_t offset) override;
    };

    explicit CRAMImpl(const std::string& path);
    ~CRAMImpl() override;

    // Throws RuntimeError "Failed to open cram file %s: %s\n".
    void open(const char* mode) override;
    [[nodiscard]] int close() override;
    // Registers the reference's cache and hands its FASTA file to the codec.
    void setReference(FAHandle* reference) override;
    // Keys "verbose", "decode_md", "ignore_md5", "ignore_crc32" (and
    // "bam_compression", "async_pool_mem", accepted and ignored). Unknown
    // keys print the help and throw InvalidArgument "%s: Unknown option keys:
    // %s\n"; a value that is not a non-negative integer throws InvalidArgument
    // "%s: Invalid %s value %s\n". An empty value means 1. Returns true.
    bool applyOptions(const std::map<std::string, std::string>& options) override;
    // Throws RuntimeError "Failed to clone cram file %s: %s\n".
    [[nodiscard]] BAMHandle* clone() override;
    void setAsync(thread_coop* pool, IOHandle::BlockCallback block, uint64_t user,
                  IOHandle::BudgetCallback budget) override;
    [[nodiscard]] BAMHandle::FetchState* newFetchState() override;
    [[nodiscard]] int readHeader() override;
    [[nodiscard]] int writeHeader() override;
    [[nodiscard]] int skipHeader() override;
    // Positions before the first record without coordinates (by the index);
    // without any, the next bam_read1 reports the end.
    [[nodiscard]] int seekNoCoor() override;
    [[nodiscard]] int bam_read1(variant::bam1_t*& b) override;
    [[nodiscard]] int writeRecord(variant::bam1_t* b) override;
    // The slice of the next record: (container offset << 16) + slice number.
    uint64_t tell() override;
    // Moves to a slice: a seek to the slice being read rewinds it in memory;
    // a seek to a later slice of the current container decodes and drops
    // the records before it; a slice number past the container's last slice
    // means its last slice (with a message). 0 or -1.
    [[nodiscard]] int seek(uint64_t offset) override;
    [[nodiscard]] int flush() override;
    // A CramIndex also gives the codec its CRAI, for repositioning.
    void setIndex(BamIndexBase* index) override;
    int eofSize() override { return 38; }
    // Writes path + ".crai" with the codec's index builder (a multi-reference
    // slice gets one line per reference), committed under a temporary name.
    // Returns 1; throws RuntimeError "Failed to build index for cram %s: %s\n".
    int buildIndex();

    // Decoding counters, in the order printed at close: containers and
    // slices decoded, slices rewound in memory, records of the decoded
    // slices, records read to reach a seek's slice (skipped), records left
    // unread by a seek elsewhere (dropped).
    struct CodecStats {
        int64_t containers = 0, slices = 0, rewindSlices = 0, reads = 0, skipped = 0, dropped = 0;
    };
    // This handle's counters plus those its closed clones added.
    CodecStats codecStats() const;
    std::string indexSuffix() override { return ".crai"; }

private:
    struct Codec;
    struct DecodedSlice;
    struct SliceShare;

    void openCodec();
    // The file the codec opens: the path, or its staged local copy.
    const std::string& codecPath() const { return staged_ ? *staged_ : path; }
    // Whether the codec may load the CRAI itself (not through a staged copy).
    bool codecReadsIndex() const;
    // Moves past an exhausted slice or container; false with the error set.
    bool advance();
    // Takes the next record of the slice (held_->records[next_ - 1]); >0, 0 at the
    // end, -1 with the error set.
    int readRecord();
    // Drops records until slice number slice of the current container.
    bool discardTo(int slice);
    // Restarts the codec's container state at byte offset.
    bool repositionCodec(int64_t offset);
    // Makes container_ current at its first slice.
    bool enterContainer();
    // Makes slice slice_ current: taken from the family's shared slices, or
    // decoded into held_; false when memory runs out or the codec cannot be
    // moved there (a codec failure while decoding is kept for when it is
    // reached).
    bool loadSlice();
    // Why the current slice failed to decode when its reference digest
    // differs from the digest of the reference's bases there; empty otherwise.
    std::string referenceMismatch();
    // Moves the codec to the first record of slice slice_ of container_.
    bool syncCodec();
    // Offers the current slice to the handle's family.
    void shareSlice();
    // Records of the current slice; 0 past the end.
    size_t heldCount() const;
    // At close: a clone adds its counters to its parent's; a handle without
    // parent prints the totals when "cram_dumpstat" is non-zero.
    void finishStats();

    std::unique_ptr<Codec> codec_;
    std::unique_ptr<CramLayout> layout_;
    const CramContainer* container_ = nullptr;  // null: before the first container
    int32_t slice_ = 0;
    bool atEnd_ = false;
    bool exhausted_ = false;  // past the last container
    // The decoded records of the current slice (kept allocated for the next
    // slice unless another handle holds them too), next_ the one to hand out.
    std::shared_ptr<DecodedSlice> held_;
    bool heldShared_ = false;  // offered to or taken from the family
    size_t next_ = 0;
    // Where the codec's next record lies: container offset and slice
    // number; -1 when unknown.
    int64_t codecContainer_ = -1;
    int32_t codecSlice_ = 0;
    int64_t countedContainer_ = -1;  // counted as decoded since the last seek
    // Slices decoded by one handle that another of its clones may read next
    // (a shard boundary inside a slice is read by the walkers on both sides).
    std::shared_ptr<SliceShare> share_;
    int32_t ownsHeader_ = 0;
    CramRef* cache_ = nullptr;
    std::map<std::string, int> settings_;  // codec settings, kept for clones
    CodecStats stats_;
    std::atomic<int64_t> fromClones_[6] = {};  // closed clones' counters, CodecStats order
    CRAMImpl* statParent_ = nullptr;
    // A remote file copied locally because htslib's streams are unusable;
    // shared with clones, removed with the last.
    std::shared_ptr<const std::string> staged_;
};

// Sets glibc's mmap and trim thresholds for the codec's buffers, once per
// process (the first CRAM read or write).
void keepCodecBuffers();

// Prints the keys of "cram_read_options" (write false) or
// "cram_write_options" (write true) to standard error.
void printCramOptionsHelp(bool write);
