// An indexed, coordinate-sorted VCF (plain or block-gzipped) read as a
// sliding window of parsed records of one contig. A stage opens one cache per
// file on the main thread; every engine makes its own copy (sharing the index,
// with its own stream), selects a contig, moves the window forward as it
// walks and takes the records overlapping a range. Record text lives in
// fixed-size blocks released whole once the window has passed them.
//
// Settings read once from the environment (optional K, M or G suffix):
// "MAX_VCF_RECORD_SIZE" (16 MiB), "VCFCACHE_BLOCKSIZE" (16384),
// "VCFCACHE_MINSKIP" (2000 bases), "VCFCACHE_DUMPSTAT" (statistics on stderr).
// Every failure throws RuntimeError naming the file.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/Contig.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VcfLine.h"

class FAHandle;
class IOHandle;
class VCFHeader;

// How a file's contig lines must agree with the reference. Every rule
// refuses a contig both name with different lengths. kStrict also refuses a
// contig the reference lacks, kLenient passes over it (with a warning), and
// kShared does so as long as the file shares a contig with the reference: a
// file of known sites may cover the whole genome, not a file of another one.
enum class ContigRule { kLenient, kShared, kStrict };

class VCFCache {
public:
    using Event = VcfEvent;

    struct Stats {
        uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
        uint64_t maxBlocks = 0;    // blocks held at once
        uint64_t maxBlockSize = 0; // largest non-standard block allocated
    };

    // Opens the file and loads its index.
    VCFCache(const std::string& path, const GenomeIndex::Param& param);
    // A copy for another thread: shares source's index (source must outlive
    // it), clones the stream, starts with no contig.
    VCFCache(const VCFCache& source);
    ~VCFCache();
    VCFCache& operator=(const VCFCache&) = delete;

    // Selects the contig whose records the window holds; null or unknown
    // names deselect.
    void seekContig(const char* name);
    // Moves the window to start and makes sure every record overlapping
    // [start, end) is in it; a smaller start than before resets the window.
    void setWindow(Locus start, Locus end);
    // Appends, in file order, the window's records with end > start among
    // those with pos < end; valid until the window passes them.
    void getEvents(Locus start, Locus end, std::vector<const Event*>& out);
    // Keeps only the window's records that end after start and the last one
    // read, copied into one block of their size (earlier events are no longer
    // valid). No later window may start before start.
    void compact(Locus start);
    // Frees the stream's buffers; the next read refills them, inflating the
    // block it stopped in again.
    void releaseStream();
    // The reading step of setWindow.
    void fill(Locus start, Locus end, Locus filledEnd);
    // The file's header; the stream returns to where it stood.
    void readHeader(VCFHeader& header);
    // The header and the first record, parsed into buffer (the event first,
    // its text after it); null when the file has no record.
    const Event* readFirstRecord(VCFHeader& header, std::vector<uint8_t>& buffer);
    // compareContigs of the file's header.
    bool checkContigs(const std::vector<Contig>& reference, const std::map<std::string, uint32_t>& names,
                      bool strict);
    bool checkContigs(const std::vector<Contig>& reference, const std::map<std::string, uint32_t>& names,
                      ContigRule rule);
    // Whether the header's contigs agree with the reference. A failed check
    // prints nothing and leaves its reason in contigProblem(); the contigs a
    // lenient check passes over are named in one warning line.
    bool compareContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                        const std::map<std::string, uint32_t>& names, bool strict);
    bool compareContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                        const std::map<std::string, uint32_t>& names, ContigRule rule);
    // Why the last contig check failed: its first contig that does not fit,
    // and how many more do not; empty after a check that passed.
    const std::string& contigProblem() const { return contigProblem_; }
    // The index's contigs, with lengths from the header when the index has none.
    std::vector<Contig> contigs();

    const std::string& path() const { return path_; }
    const Stats& stats() const { return stats_; }
    size_t windowSize() const { return window_.size(); }

    struct Block;

private:
    Block* takeBlock();
    void releaseBlock(Block* b);
    void appendBlock(Block* b);
    void clearWindow();
    void noteBlocks();
    void seekTo(int64_t offset);
    [[noreturn]] void readFailed();
    // Throws "Corrupted vcf file" for a line parse refused (length bytes,
    // its tabs cut by the parse), naming its line number and what is wrong.
    [[noreturn]] void corruptLine(const char* line, size_t length, VcfLine::Problem problem);

    // The steps of fill.
    struct FillCursor;
    enum class LineRead { kLine, kPartial, kEnd };
    // Puts a block not yet listed into the list, or back when it holds nothing.
    void keepOrRelease(Block* b, bool listed);
    void nextBlock(FillCursor& c);
    // Finds the chunks to read and seeks to the first; false when there is
    // nothing to read. continuation: the fill goes on where the last one ended.
    bool startFill(Locus start, Locus end, Locus filledEnd, bool& continuation);
    // Moves to the next line within the chunks; false past the last chunk.
    bool nextLineStart(FillCursor& c);
    // Reads one line into the block, growing the blocks for a long one
    // (kPartial: read on); a whole line ends in a 0 and counts total bytes.
    LineRead readLine(FillCursor& c, char*& line, uint32_t& total);
    // Refuses an index chunk that ends inside the line just read.
    void checkChunkEnd(const FillCursor& c);
    // Parses a record into the window; false when the fill is done.
    bool takeRecord(FillCursor& c, char* line, uint32_t total);

    std::string path_;
    std::string contigProblem_;
    GenomeIndex* index_ = nullptr;
    IOHandle* stream_ = nullptr;
    bool isCopy_ = false;
    GenomeIndex::ContigIndex* contig_ = nullptr;
    Locus windowStart_ = 0;
    Locus filledEnd_ = 0;
    std::deque<Event> window_;
    bool positioned_ = false;
    Stats stats_;
    Stats* parentStats_ = nullptr;
    Block* head_ = nullptr;
    Block* tail_ = nullptr;
    uint64_t blockCount_ = 0;
    uint32_t blockSize_ = 0;
    std::vector<Chunk> chunks_;
};

// True at once without a reference; otherwise checkContigs of the VCF against
// the reference's contigs, the reason of a failure going to problem if given.
bool checkVcfContigs(FAHandle* reference, const char* path, bool strict, std::string* problem = nullptr);
bool checkVcfContigs(FAHandle* reference, const char* path, ContigRule rule, std::string* problem);
