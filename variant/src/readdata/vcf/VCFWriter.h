// One VCF output (plain, or block-gzipped for names ending in ".gz") with its
// index, assembled from part files written in parallel: each engine writes the
// records of one shard into a part through a part writer (newResult), and the
// output thread appends the parts in shard order (mergeTemp), moving whole
// compressed blocks and translating the parts' index entries. The same writer
// concatenates complete outputs of earlier sharded runs (merge of a file).
//
// Every failure throws RuntimeError, the writer's tag first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class FAHandle;
class IOHandle;
class PendingOutput;
class VCFHeader;
class thread_coop;
struct VCFMergeInput;

class VCFWriter {
public:
    // The shard-result part every VCF-writing stage's result carries (stages
    // derive their Algo::Result from both): the part's contig index, owned.
    class Result {
    public:
        Result() = default;
        virtual ~Result();
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;
        GenomeIndex::ContigIndex* ci = nullptr;
    };

    // Index entries of records written through the writer. With asynchronous
    // compression an entry waits until its block has an address.
    class AsyncIndexCache {
    public:
        struct Entry {
            uint32_t start;
            uint32_t end;
            int64_t offset; // provisional virtual offset after the record
        };
        explicit AsyncIndexCache(VCFWriter& writer) : writer_(writer) {}
        // One record [start, end) just written; ignored between contigs.
        void add(uint32_t start, uint32_t end);
        // Makes every queued entry reach the contig index.
        void flush();
        // The block-gzip stream's callback: user is the cache.
        static void placed(uint64_t user, int64_t provisional, int64_t real);

        std::deque<Entry> q;
        thread_coop* pool = nullptr;

    private:
        VCFWriter& writer_;
    };

    explicit VCFWriter(const std::string& tag);
    // Releases memory only; an unclosed output is abandoned (its temporary
    // file removed), never left under the final name.
    virtual ~VCFWriter();
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;

    // Appends the part's bytes of ci to the output and ci's entries to cur.
    virtual void copy(IOHandle* part, GenomeIndex::ContigIndex* ci);
    // Appends one shard; a null r, or one without ci, finishes the current contig.
    virtual void merge(Result* r, IOHandle* part);
    // A part writer for one engine: same tag and param, shares the index, opens
    // its parts like the output.
    [[nodiscard]] virtual VCFWriter* newResult();
    // Opens the output ("-": standard output, no index saved). The main output
    // is written through PendingOutput and committed by close, index first.
    virtual void open(const std::string& path);
    // Finishes the last contig, closes, saves the index, then renames the data.
    virtual void close();
    // cur = a new contig index starting at the output's position.
    virtual void startContig(const char* name);
    // Flushes the index cache and hands the finished cur to r.
    virtual void endContig(Result* r);
    // Appends a whole earlier output with its index; headers must agree apart
    // from "##MirovaneCommandLine." lines.
    virtual void merge(const std::string& file);
    // Bounds the blocks of files merged later by the run's reference (its
    // longest contig): a file's own header may claim any contig length.
    void limitSitesTo(const FAHandle& reference);
    virtual void writeHeader(const VCFHeader& header);
    // Asks the output stream for asynchronous compression on pool.
    virtual void setAsync(thread_coop* pool);

    // Opens the part file through the output's kind and merges it; the caller
    // removes the file.
    void mergeTemp(Result* r, const std::string& partName);
    // The output's current offset; throws when it cannot be taken.
    int64_t tell();
    // The file the bytes go to before close commits them: the temporary
    // name of the main output, else path.
    const std::string& writePath() const;

    std::string tag;
    std::string path;
    // Named by write failures in place of path, when path is a working file
    // of the output the user gave (and so no name the user knows).
    std::string shown;
    const std::string& shownPath() const { return shown.empty() ? path : shown; }
    IOHandle* out = nullptr;
    IOHandle* templateHandle = nullptr; // not owned
    GenomeIndex* index = nullptr;       // owned unless is_clone
    GenomeIndex::ContigIndex* cur = nullptr;
    GenomeIndex::Param param;
    AsyncIndexCache indexCache;
    // Filtered header text of the first merged file (compared exactly).
    std::vector<std::string> headerDigests;
    bool is_clone = false;

    // Flushes the cache; cur goes to the index when it has entries or the
    // output is sharded, else it is destroyed. Whether it was handed over.
    bool finishContig();

protected:
    // Reads the header of a file to merge (copied when copyOut), checks it
    // against the first file's and returns the offset after it. gvcf: a
    // "#FGQB" line ends the header.
    int64_t mergeHeader(IOHandle* in, const std::string& file, bool copyOut, bool gvcf);
    // Loads the index of a file to merge; throws when it cannot be loaded.
    GenomeIndex* loadIndex(const std::string& file);
    // The start of merge of a file: loads its index (adopting its kind while
    // the output has no contigs), opens it and merges its header. False when
    // the file adds no records.
    bool beginMerge(const std::string& file, bool gvcf, VCFMergeInput& input);
    // Moves ci's start to its first record and its end to just after its
    // last record in the file being merged: a tabix index made by another
    // program may take the "#FGQB" lines around a contig's records into its
    // range, and those are no records to copy.
    void clipToRecords(IOHandle* in, GenomeIndex::ContigIndex* ci, const std::string& file);
    // Gives a new part writer the output's parameters and index; returns it.
    VCFWriter* initPart(VCFWriter* part);
    // Records a contig length of the output's header (written or merged).
    void noteContigLength(uint32_t length);
    // No record of the output may end past this: the longest contig its
    // header declares and the reference's (limitSitesTo), or 0xffffffff
    // when neither is known.
    uint32_t siteLimit() const;
    // No block read from a file to merge may hold more sites than this: its
    // per-site values would not fit in the memory the process may use. A
    // part's own header bounds nothing when the run has no reference.
    static uint32_t blockLengthLimit();
    [[noreturn]] void writeFailed();

    std::unique_ptr<PendingOutput> pending_; // the main output until it is committed by close
    bool noIndexFile_ = false; // standard output or a device: nothing to index beside it
    uint32_t longestContig_ = 0; // 0 while the header declares no length
    uint32_t referenceLimit_ = 0xffffffffu;
};

// Formats the text as IOHandle::printf does and writes it in one write to the
// writer's open output handle: no newline added, no index entry recorded,
// the writer left as it was. The write's result: the bytes written, or a
// negative value on failure (the handle keeps the error).
int writerPrintf(VCFWriter& writer, const char* format, ...) __attribute__((format(printf, 2, 3)));
