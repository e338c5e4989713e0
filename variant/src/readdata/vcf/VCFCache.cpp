/*
 * Serves the records of one contig in an indexed VCF file that overlap a moving window. setWindow
 * frees text the window has passed and calls fill, which reads on from the stream's position or
 * lets the index pick a place to seek to. Lines stay as text in a linked list of blocks, and the
 * events in window_, from which getEvents selects, point into it. seekContig has to choose a
 * contig first, since fill does nothing without one. Copies share their source's index, so the
 * source must outlive them. Further functions compare the header's contigs with a reference.
 */
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <cerrno>

#include "base/ErrorFormat.h"
#include "base/NumberFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

// Header and text share one allocation, so capacity is the allocated size less sizeof(Block).
// minStart and maxEnd span the records kept in the text, and maxEnd tells setWindow when the block
// can go.
struct VCFCache::Block {
    Block* next;
    uint32_t used;
    uint32_t capacity; // text bytes
    uint32_t minStart;
    uint32_t maxEnd;
    char text[];

    // An event has no link to its block except its text pointer; setWindow uses this test to find
    // the events that must go with a block.
    bool holds(const char* p) const { return p >= text && p < text + capacity; }
};

namespace {

// The stream buffer of every cache and thread copy: a compressed block then
// takes a few reads instead of one, but hundreds of open inputs times the
// walker threads would otherwise hold 64 KiB each.
constexpr size_t kStreamBuffer = 16384;

struct Settings {
    uint32_t maxRecord = 16777216;
    uint32_t blockSize = 16384;
    uint32_t minSkip = 2000;
    bool dumpStats = false;
};

const Settings& settings()
{
    // The environment is read on the first call, and its values then hold for the whole process.
    static const Settings s = [] {
        Settings r;
        r.maxRecord = sizeFromEnv("MAX_VCF_RECORD_SIZE", r.maxRecord);
        // The floor of 256 bytes leaves room for text after the block's own header.
        r.blockSize = std::max<uint32_t>(sizeFromEnv("VCFCACHE_BLOCKSIZE", r.blockSize), 256);
        r.minSkip = sizeFromEnv("VCFCACHE_MINSKIP", r.minSkip);
        r.dumpStats = getenv("VCFCACHE_DUMPSTAT") != nullptr;
        return r;
    }();
    return s;
}

std::atomic<uint64_t> standardBlocks{0};
std::mutex statsMutex;

// Released standard blocks of this thread, freed when the thread ends.
struct FreeList {
    // Chained through Block::next. The list belongs to one thread, so taking and returning blocks
    // needs no lock.
    VCFCache::Block* head = nullptr;
    ~FreeList()
    {
        while (head) {
            VCFCache::Block* b = head;
            head = b->next;
            free(b);
        }
    }
};
thread_local FreeList freeList;

} // namespace

VCFCache::VCFCache(const std::string& path, const GenomeIndex::Param& param) : path_(path)
{
    settings();
    stream_ = IOHandle::createGz(path.c_str(), "r");
    if (!stream_)
        throw RuntimeError(formatError("Failed to open vcf file %s: %s\n", path.c_str(), strerror(errno)));
    // A constructor that throws does not run the destructor, so guard owns the stream until the
    // last step that can fail is done.
    std::unique_ptr<IOHandle> guard(stream_);
    // A reader's setbuf only replaces its buffer.
    (void)stream_->setbuf(kStreamBuffer);
    char head[1024];
    ssize_t n = stream_->read(head, sizeof head - 1);
    if (n < 0)
        throw RuntimeError(formatError("Failed to read vcf file %s: %s\n", path.c_str(), stream_->strerror()));
    if (n == 0)
        throw RuntimeError(formatError("Empty vcf file %s\n", path.c_str()));
    // The read left one byte free for this zero, which sscanf needs as its end.
    head[n] = 0;
    int major = 0, minor = 0;
    if (sscanf(head, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
        throw RuntimeError(formatError("Unrecognized format for vcf file %s\n", path.c_str()));
    if (major != 4)
        throw RuntimeError(formatError("Unsupported format v%d.%d for vcf file %s\n", major, minor, path.c_str()));
    std::unique_ptr<GenomeIndex> index(GenomeIndex::create(path.c_str(), param));
    if (!index->load(path.c_str()))
        throw RuntimeError(index->failure());
    index_ = index.release();
    guard.release();
}

// Opens a stream of its own but borrows the index, which the destructor deletes for the original
// alone. An enlarged block size is taken over, so a copy need not find out about long lines again.
VCFCache::VCFCache(const VCFCache& source)
    : path_(source.path_), index_(source.index_), isCopy_(true), blockSize_(source.blockSize_)
{
    stream_ = source.stream_->clone();
    if (!stream_)
        throw RuntimeError(formatError("Failed to open vcf file %s: %s\n", path_.c_str(), strerror(errno)));
    (void)stream_->setbuf(kStreamBuffer);
    parentStats_ = const_cast<Stats*>(&source.stats_);
}

VCFCache::~VCFCache()
{
    // Has to come before the index is deleted, because it gives contig_ back to the index.
    seekContig(nullptr);
    delete stream_;
    if (!isCopy_)
        delete index_;
    noteBlocks();
    const Settings& s = settings();
    if (s.dumpStats) {
        if (parentStats_) {
            // Copies can end on several threads at once and add to the same source counters.
            std::lock_guard<std::mutex> lock(statsMutex);
            parentStats_->fills += stats_.fills;
            parentStats_->seeks += stats_.seeks;
            parentStats_->records += stats_.records;
            parentStats_->skipped += stats_.skipped;
            parentStats_->dropped += stats_.dropped;
            parentStats_->fetched += stats_.fetched;
            parentStats_->maxBlocks = std::max(parentStats_->maxBlocks, stats_.maxBlocks);
            parentStats_->maxBlockSize = std::max(parentStats_->maxBlockSize, stats_.maxBlockSize);
        } else {
            fprintf(stderr,
                    "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                    "cbs/cbn/cbz %s\n",
                    (unsigned long)stats_.fills, (unsigned long)stats_.seeks, (unsigned long)stats_.records,
                    (unsigned long)stats_.skipped, (unsigned long)stats_.dropped, (unsigned long)stats_.fetched,
                    (unsigned long)std::max<uint64_t>(s.blockSize, stats_.maxBlockSize),
                    (unsigned long)stats_.maxBlocks, (unsigned long)standardBlocks.load(), redactSecrets(path_).c_str());
        }
    }
    // seekContig returns before clearing the window when no contig is set, so leftover blocks are
    // freed here.
    while (head_) {
        Block* b = head_;
        head_ = b->next;
        releaseBlock(b);
    }
}

// ---- blocks ----

VCFCache::Block* VCFCache::takeBlock()
{
    const Settings& s = settings();
    Block* b;
    uint32_t size;
    // blockSize_ is set once a line has outgrown a block. From then on the free list is bypassed,
    // since its blocks have the standard size.
    if (blockSize_) {
        size = blockSize_;
        b = static_cast<Block*>(malloc(size));
        stats_.maxBlockSize = std::max<uint64_t>(stats_.maxBlockSize, size);
    } else if (freeList.head) {
        b = freeList.head;
        freeList.head = b->next;
        size = s.blockSize;
    } else {
        size = s.blockSize;
        b = static_cast<Block*>(malloc(size));
        ++standardBlocks;
    }
    if (!b)
        throw std::bad_alloc();
    b->next = nullptr;
    b->used = 0;
    b->capacity = size - (uint32_t)sizeof(Block);
    // Neutral start values: the first record kept replaces both through min and max.
    b->minStart = 0xffffffffu;
    b->maxEnd = 0;
    return b;
}

void VCFCache::releaseBlock(Block* b)
{
    // takeBlock assumes the standard size for whatever is on the free list, so blocks of another
    // size are freed. The original cache frees its blocks as well.
    if (isCopy_ && b->capacity + sizeof(Block) == settings().blockSize) {
        b->next = freeList.head;
        freeList.head = b;
        return;
    }
    free(b);
}

void VCFCache::appendBlock(Block* b)
{
    b->next = nullptr;
    if (tail_)
        tail_->next = b;
    else
        head_ = b;
    tail_ = b;
    ++blockCount_;
}

void VCFCache::noteBlocks() { stats_.maxBlocks = std::max(stats_.maxBlocks, blockCount_); }

void VCFCache::clearWindow()
{
    // The peak has to be noted before the count falls back to 0.
    noteBlocks();
    // Events at or past filledEnd_ were read ahead and did not fall inside a window asked for so
    // far.
    for (const Event& e : window_)
        if (e.pos >= filledEnd_)
            ++stats_.dropped;
    while (head_) {
        Block* b = head_;
        head_ = b->next;
        releaseBlock(b);
    }
    tail_ = nullptr;
    blockCount_ = 0;
    window_.clear();
}

// ---- contig and window ----

void VCFCache::seekContig(const char* name)
{
    // What getContigIndex returns has to be given back: at once when the contig stays the same,
    // otherwise when the next change or the destructor lets go of it.
    GenomeIndex::ContigIndex* found = name ? index_->getContigIndex(name) : nullptr;
    if (found && found == contig_) {
        index_->releaseContigIndex(found);
        return;
    }
    if (!found && !contig_)
        return;
    clearWindow();
    positioned_ = false;
    windowStart_ = filledEnd_ = 0;
    if (contig_)
        index_->releaseContigIndex(contig_);
    // An unknown name leaves this null, and later fills then find nothing.
    contig_ = found;
}

void VCFCache::setWindow(Locus start, Locus end)
{
    // Text behind the window has been freed, so a step back starts from nothing. positioned_ must
    // be false here, or a fill from 0 would be taken for a continuation.
    if (start < windowStart_) {
        clearWindow();
        positioned_ = false;
        windowStart_ = start;
        filledEnd_ = 0;
        if (end == 0)
            return;
        fill(start, end, 0);
    } else {
        if (start > windowStart_) {
            noteBlocks();
            // Blocks go from the front until one still reaches past start. Blocks behind it wait,
            // even if their own records are all passed.
            while (head_ && head_->maxEnd <= start) {
                Block* b = head_;
                head_ = b->next;
                if (!head_)
                    tail_ = nullptr;
                --blockCount_;
                // Events and blocks are both in file order, so the events of the first block stand
                // at the front of window_.
                while (!window_.empty() && b->holds(window_.front().text))
                    window_.pop_front();
                releaseBlock(b);
            }
            if (!head_)
                window_.clear();
            windowStart_ = start;
        }
        if (end <= filledEnd_)
            return;
        // A short gap is cheaper to read through than to seek over. With minSkip 2000 and
        // filledEnd_ 10000, a start of 11500 reads on and a start of 15000 asks the index.
        if (filledEnd_ != 0 && start < filledEnd_ + settings().minSkip)
            fill(filledEnd_, end, filledEnd_);
        else
            fill(start, end, filledEnd_);
    }
    Locus last = window_.empty() ? end : window_.back().pos;
    // fill keeps the first record at or past end, so the stretch up to that record is known as
    // well. With end 5000 and that record at 5200, a later window ending at 5200 needs no reading.
    filledEnd_ = std::max(end, last);
}

// Packs the events still needed into one block of fitting size and frees the rest. Pointers handed
// out by getEvents no longer hold afterwards, because window_ is rebuilt.
void VCFCache::compact(Locus start)
{
    noteBlocks();
    size_t bytes = 0;
    // The last event is kept even when the window has passed it: fill takes the previous position
    // from it for its order check. Both loops must select the same events, or the block would not
    // fit them.
    for (size_t k = 0; k < window_.size(); ++k)
        if (window_[k].end > start || k + 1 == window_.size())
            bytes += window_[k].offsets[8];
    Block* kept = nullptr;
    std::deque<Event> events;
    if (!window_.empty()) {
        // One byte to spare: a fill must find the block full, not overfull.
        kept = static_cast<Block*>(malloc(sizeof(Block) + bytes + 1));
        if (!kept)
            throw std::bad_alloc();
        kept->next = nullptr;
        kept->used = 0;
        kept->capacity = (uint32_t)bytes + 1;
        kept->minStart = 0xffffffffu;
        kept->maxEnd = 0;
        for (size_t k = 0; k < window_.size(); ++k) {
            Event e = window_[k];
            if (e.end <= start && k + 1 != window_.size())
                continue;
            char* text = kept->text + kept->used;
            memcpy(text, e.text, e.offsets[8]);
            // The offsets go along unchanged; only the pointer to the text moves.
            e.text = text;
            kept->used += e.offsets[8];
            kept->minStart = std::min(kept->minStart, e.pos);
            kept->maxEnd = std::max(kept->maxEnd, e.end);
            events.push_back(e);
        }
    }
    // The old blocks can go only now, since the text was copied out of them.
    while (head_) {
        Block* b = head_;
        head_ = b->next;
        releaseBlock(b);
    }
    head_ = tail_ = nullptr;
    blockCount_ = 0;
    if (kept)
        appendBlock(kept);
    window_.swap(events);
}

void VCFCache::releaseStream()
{
    if (auto* bgzf = dynamic_cast<BGZFHandle*>(stream_)) {
        bgzf->releaseBuffers();
    } else {
        // A later fill continues from the stream's position, so it is noted first and sought again
        // after the buffer change.
        const int64_t here = stream_->seek(0, SEEK_CUR);
        if (here < 0 || stream_->setbuf(0) < 0 || stream_->seek(here, SEEK_SET) < 0)
            readFailed();
    }
}

void VCFCache::getEvents(Locus start, Locus end, std::vector<const Event*>& out)
{
    // window_ is ordered by position, so the first event at or past end stops the walk. The start
    // side allows no such cut, because an early long record may still reach in. An event that ends
    // exactly at start is left out. The pointers refer to window_ itself and last only while it
    // keeps those events.
    for (const Event& e : window_) {
        if (e.pos >= end)
            break;
        if (e.end > start) {
            out.push_back(&e);
            ++stats_.fetched;
        }
    }
}

namespace {

// The 1-based number of the first line of the file that reads text, 0 when
// none does (the file changed, or cannot be read again).
uint64_t lineNumberOf(const std::string& path, const std::string& text)
{
    // A second handle leaves the cache's own stream where it stands. The scan starts at the top of
    // the file, so of several equal lines the first is reported.
    std::unique_ptr<IOHandle> in(IOHandle::createGz(path.c_str(), "r"));
    if (!in)
        return 0;
    std::vector<char> buffer(1 << 16);
    std::string current;
    uint64_t number = 0;
    for (;;) {
        const ssize_t n = in->read_until(buffer.data(), buffer.size(), '\n');
        if (n < 0)
            return 0;
        // A last line without a line end is still waiting in current when the data runs out.
        if (n == 0)
            return !current.empty() && current == text ? number + 1 : 0;
        current.append(buffer.data(), (size_t)n);
        // A line longer than the buffer arrives in pieces and is compared once it is complete.
        if (current.back() != '\n')
            continue;
        ++number;
        current.pop_back();
        if (current == text)
            return number;
        current.clear();
    }
}

// The column i (0 = CHROM) of a tab-separated line, "" when it has fewer.
std::string columnOf(const std::string& line, int i)
{
    size_t begin = 0;
    for (; i > 0; --i) {
        begin = line.find('\t', begin);
        if (begin == std::string::npos)
            return "";
        ++begin;
    }
    // Without a further TAB the count is npos less begin, which substr cuts to the rest of the
    // line.
    return line.substr(begin, line.find('\t', begin) - begin);
}

} // namespace

void VCFCache::corruptLine(const char* line, size_t length, VcfLine::Problem problem)
{
    std::string text(line, length);
    // Parsing leaves zeros where the TABs were. They are put back so that the text equals the line
    // in the file, which lineNumberOf looks for.
    std::replace(text.begin(), text.end(), '\0', '\t');
    std::string reason;
    switch (problem) {
    case VcfLine::Problem::kNoPos:
        reason = "no POS column after CHROM";
        break;
    case VcfLine::Problem::kBadPos:
        reason = "POS '" + columnOf(text, 1) + "' is not a whole number from 1 to 4294967295";
        break;
    case VcfLine::Problem::kBadEnd: {
        std::string end;
        const std::string info = columnOf(text, 7);
        // A match counts at the start of INFO or after a ';', so END= inside a longer key is
        // passed over.
        for (size_t at = info.find("END="); at != std::string::npos; at = info.find("END=", at + 1))
            if (at == 0 || info[at - 1] == ';') {
                end = info.substr(at + 4, info.find(';', at) - at - 4);
                break;
            }
        reason = "END=" + end + " is not a whole number at or after POS " + columnOf(text, 1);
        break;
    }
    default:
        reason = "the record cannot be read";
    }
    const uint64_t number = lineNumberOf(path_, text);
    const std::string where = number ? formatText("line %llu: ", (unsigned long long)number) : std::string();
    throw RuntimeError(formatError("Corrupted vcf file %s: %s%s\n", redactSecrets(path_).c_str(), where.c_str(),
                                   reason.c_str()));
}

void VCFCache::readFailed()
{
    throw RuntimeError(formatError("Failed to read vcf file %s, %s\n", path_.c_str(), stream_->strerror()));
}

void VCFCache::seekTo(int64_t offset)
{
    if (stream_->seek(offset, SEEK_SET) < 0)
        readFailed();
    ++stats_.seeks;
}

// What a fill carries from one line to the next.
struct VCFCache::FillCursor {
    Locus start, end;
    Block* blk;
    bool inList;              // blk is in the block list already
    bool indexChunks;         // chunks_ are the index's, not the sequential one
    bool firstOfContinuation; // the next record is the first after the last fill
    // Records come in file order: a start below the one before means an
    // unsorted file, whose records the window would otherwise lose.
    int64_t previousPos;
    size_t ci = 0;
    uint32_t partial = 0; // bytes of an unfinished line at blk->text + blk->used
    int64_t lineStart = 0;
};

// A block already in the list stays there, one with kept records joins it, and an unused one is
// released, so no empty block gets into the list.
void VCFCache::keepOrRelease(Block* b, bool listed)
{
    if (listed)
        return;
    if (b->used > 0)
        appendBlock(b);
    else
        releaseBlock(b);
}

void VCFCache::nextBlock(FillCursor& c)
{
    keepOrRelease(c.blk, c.inList);
    c.blk = takeBlock();
    c.inList = false;
}

bool VCFCache::startFill(Locus start, Locus end, Locus filledEnd, bool& continuation)
{
    // Reading on works when the request begins where the last fill stopped and the stream still
    // stands behind the last line read. One chunk from here to the contig's end then replaces an
    // index query.
    continuation = start == filledEnd && positioned_;
    if (continuation) {
        int64_t here = stream_->seek(0, SEEK_CUR);
        if (here < 0)
            readFailed();
        chunks_.push_back(Chunk{here, contig_->lastOffset});
    } else {
        positioned_ = false;
        // Held events that still reach into the new window are found again through the index, so
        // keeping them would list them twice.
        clearWindow();
        if (!contig_->query(start, end, chunks_) || chunks_.empty())
            return false;
        seekTo(chunks_[0].begin);
    }
    return start < end;
}

bool VCFCache::nextLineStart(FillCursor& c)
{
    int64_t pos = stream_->seek(0, SEEK_CUR);
    if (pos < 0)
        readFailed();
    // Chunks already passed are skipped, and the stream seeks forward but not back, so overlapping
    // chunks do not deliver a line twice.
    while (c.ci < chunks_.size() && pos >= chunks_[c.ci].end)
        ++c.ci;
    if (c.ci == chunks_.size())
        return false;
    if (pos < chunks_[c.ci].begin) {
        seekTo(chunks_[c.ci].begin);
        pos = chunks_[c.ci].begin;
    }
    c.lineStart = pos;
    return true;
}

VCFCache::LineRead VCFCache::readLine(FillCursor& c, char*& line, uint32_t& total)
{
    // A tail block left full by the last fill has no room: reading
    // into it would look like the end of the file.
    if (c.partial == 0 && c.blk->capacity - c.blk->used - 1 == 0)
        nextBlock(c);
    // One byte of the block is left unused, which is why the tests for a full block also subtract
    // 1.
    uint32_t room = c.blk->capacity - c.blk->used - c.partial - 1;
    line = c.blk->text + c.blk->used;
    ssize_t n = stream_->read_until(line + c.partial, room, '\n');
    if (n < 0)
        readFailed();
    if (n == 0) {
        if (c.partial)
            throw RuntimeError(formatError("Truncated vcf file %s\n", path_.c_str()));
        return LineRead::kEnd;
    }
    total = c.partial + (uint32_t)n;
    if (line[total - 1] != '\n') {
        // Fewer bytes than asked for and no line end mean that the data stopped in the middle of a
        // line.
        if ((uint32_t)n < room)
            throw RuntimeError(formatError("Truncated vcf file %s\n", path_.c_str()));
        c.partial = total;
        // The line began at the block's first byte, so this size cannot hold it and is doubled;
        // otherwise a fresh block of the same size may do. A line of 40000 bytes takes the default
        // of 16384 over 32768 to 65536.
        if (c.blk->used == 0) {
            const Settings& s = settings();
            uint32_t current = blockSize_ ? blockSize_ : s.blockSize;
            if (current >= s.maxRecord)
                throw RuntimeError(formatError("Cannot handle vcf lines longer than %d in file %s\n", (int)total,
                                               path_.c_str()));
            blockSize_ = (uint32_t)std::min<uint64_t>(2ull * current, s.maxRecord);
        }
        Block* next = takeBlock();
        // An event needs its text in one piece, so the unfinished line moves as a whole. The old
        // block's used does not count it, and its records stay as they are.
        memcpy(next->text, line, c.partial);
        keepOrRelease(c.blk, c.inList);
        c.blk = next;
        c.inList = false;
        return LineRead::kPartial;
    }
    // The zero takes the place of the line end. used is not advanced here, so a header line or a
    // record that is not kept is overwritten by the next line.
    line[total - 1] = 0;
    c.partial = 0;
    return LineRead::kLine;
}

void VCFCache::checkChunkEnd(const FillCursor& c)
{
    // Chunks should end between lines, so an end inside the line just read shows that the index
    // does not fit the file. The low 16 bits of a BGZF offset give the place within a block, and 0
    // there is the start of a block.
    int64_t after = stream_->seek(0, SEEK_CUR);
    int64_t chunkEnd = chunks_[c.ci].end;
    // A line ending a block ends where the next block starts: an
    // index may name that end either way.
    if (auto* bgzf = dynamic_cast<BGZFHandle*>(stream_); bgzf && chunkEnd == bgzf->usedUpBlockEnd())
        chunkEnd = after;
    // Otherwise only an end inside a block's data is surely inside
    // this line.
    if (c.lineStart < chunkEnd && chunkEnd < after && (chunkEnd & 0xffff) != 0)
        throw RuntimeError(formatError("Corrupted index for %s\n", path_.c_str()));
}

// Checks one line and adds it to the window; false ends the fill. The order of the checks matters:
// contig and position are tested before the event can reach window_.
bool VCFCache::takeRecord(FillCursor& c, char* line, uint32_t total)
{
    Event ev;
    VcfLine::Problem problem = VcfLine::Problem::kNone;
    if (VcfLine::parse(ev, line, &problem) < 0)
        corruptLine(line, total - 1, problem);
    if (contig_->name != ev.text)
        throw RuntimeError(formatError("Corrupted index for %s\n", path_.c_str()));
    ++stats_.records;
    if ((int64_t)ev.pos < c.previousPos)
        throw RuntimeError(formatError("Unsorted vcf file %s\n", path_.c_str()));
    c.previousPos = ev.pos;
    if (!positioned_) {
        // The first record found already lies past the request. It is not kept and positioned_
        // stays false, so the next fill goes through the index again.
        if (ev.pos >= c.end) {
            ++stats_.dropped;
            return false;
        }
        // The index has served its purpose once the first record is found. From that line on the
        // rest of the contig is read as one chunk, which is what lets a later fill continue.
        chunks_.assign(1, Chunk{c.lineStart, contig_->lastOffset});
        c.ci = 0;
        c.indexChunks = false;
        positioned_ = true;
    } else if (c.firstOfContinuation) {
        // The last fill read up to c.start, so a following record that ends at or before it is out
        // of order. This also covers the case where window_ is empty and gives no previous
        // position.
        if (ev.end <= c.start)
            throw RuntimeError(formatError("Unsorted vcf file %s\n", path_.c_str()));
    }
    c.firstOfContinuation = false;
    // Records from the index's chunk may end before the window. Leaving used alone for them lets
    // the next line reuse their space.
    if (ev.end > windowStart_) {
        c.blk->used += total;
        c.blk->minStart = std::min(c.blk->minStart, ev.pos);
        c.blk->maxEnd = std::max(c.blk->maxEnd, ev.end);
        window_.push_back(ev);
    } else {
        ++stats_.skipped;
    }
    // This record is kept although it starts past the request: the stream has moved beyond it, and
    // a continued fill would not read it again.
    if (ev.pos >= c.end)
        return false;
    if (c.blk->capacity - c.blk->used - 1 == 0)
        nextBlock(c);
    return true;
}

void VCFCache::fill(Locus start, Locus end, Locus filledEnd)
{
    if (!contig_)
        return;
    ++stats_.fills;
    chunks_.clear();
    bool continuation = false;
    if (!startFill(start, end, filledEnd, continuation))
        return;
    // The cursor goes on in the tail block when there is one, so many short fills do not cost a
    // block each. Without a known last record the previous position starts at -1, below the
    // position of any record.
    FillCursor c{start,
                 end,
                 tail_ ? tail_ : takeBlock(),
                 tail_ != nullptr,
                 // Only a chunk boundary the index gave may fall inside a line
                 // by mistake; the sequential chunk starts where the last line ended.
                 !continuation,
                 continuation,
                 continuation && !window_.empty() ? (int64_t)window_.back().pos : -1};
    try {
        for (;;) {
            // Chunk limits are looked at only between lines; a line that came in part is read to
            // its end first.
            if (c.partial == 0 && !nextLineStart(c))
                break;
            char* line = nullptr;
            uint32_t total = 0;
            const LineRead got = readLine(c, line, total);
            if (got == LineRead::kEnd)
                break;
            if (got == LineRead::kPartial)
                continue;
            if (c.indexChunks && c.ci < chunks_.size())
                checkChunkEnd(c);
            if (line[0] == '#')
                continue;
            if (!takeRecord(c, line, total))
                break;
        }
    } catch (...) {
        // Events in window_ may already point into the current block, so it has to join the list
        // even when an error ends the fill.
        keepOrRelease(c.blk, c.inList);
        throw;
    }
    keepOrRelease(c.blk, c.inList);
}

// ---- header, first record, contigs ----

void VCFCache::readHeader(VCFHeader& header)
{
    // The window's next fill may read on from the current position, so the trip to the start of
    // the file is undone at the end.
    int64_t here = stream_->seek(0, SEEK_CUR);
    if (here < 0 || stream_->seek(0, SEEK_SET) < 0)
        readFailed();
    (void)header.read(stream_);
    if (stream_->seek(here, SEEK_SET) < 0)
        readFailed();
}

// The event is built at the front of buffer with its text right behind it, so the result lasts
// only as long as the caller leaves buffer alone. It is null when no record follows the header.
// The stream returns to its old position, and the window is not touched.
const VCFCache::Event* VCFCache::readFirstRecord(VCFHeader& header, std::vector<uint8_t>& buffer)
{
    const Settings& s = settings();
    int64_t here = stream_->seek(0, SEEK_CUR);
    if (here < 0 || stream_->seek(0, SEEK_SET) < 0)
        readFailed();
    (void)header.read(stream_);
    int64_t lineStart = stream_->seek(0, SEEK_CUR);
    if (lineStart < 0)
        readFailed();
    const Event* result = nullptr;
    uint32_t size = s.blockSize;
    while (size <= s.maxRecord) {
        buffer.resize(size);
        char* text = reinterpret_cast<char*>(buffer.data() + sizeof(Event));
        size_t room = size - sizeof(Event);
        ssize_t n = stream_->read_until(text, room - 1, '\n');
        if (n < 0)
            readFailed();
        if (n == 0)
            break;
        if (text[n - 1] == '\n') {
            text[n - 1] = 0;
            if (text[0] == '#') {
                // Moves past the skipped line, so that a retry with a larger buffer starts at the
                // right one.
                lineStart = stream_->seek(0, SEEK_CUR);
                continue;
            }
            // Built only once the line is complete, because an earlier resize could have moved the
            // storage.
            Event* ev = new (buffer.data()) Event;
            VcfLine::Problem problem = VcfLine::Problem::kNone;
            if (VcfLine::parse(*ev, text, &problem) < 0)
                corruptLine(text, (size_t)n - 1, problem);
            result = ev;
            break;
        }
        if ((size_t)n < room - 1)
            throw RuntimeError(formatError("Truncated vcf file %s\n", path_.c_str()));
        if (size >= s.maxRecord)
            throw RuntimeError(
                formatError("Cannot handle vcf lines longer than %d in file %s\n", (int)room, path_.c_str()));
        // A line that did not fit is read again from its start with twice the room, until the
        // largest record size is reached.
        size = (uint32_t)std::min<uint64_t>(2ull * size, s.maxRecord);
        if (stream_->seek(lineStart, SEEK_SET) < 0)
            readFailed();
    }
    if (stream_->seek(here, SEEK_SET) < 0)
        readFailed();
    return result;
}

namespace {

// The header's contig group that best matches the index's names.
const std::vector<Contig>* chooseGroup(const std::map<std::string, std::vector<Contig>>& groups,
                                       const std::vector<Contig>& indexContigs)
{
    if (groups.empty())
        return nullptr;
    // A single group is taken without comparing names, so a mismatch shows up in compareContigs
    // instead.
    if (groups.size() == 1)
        return &groups.begin()->second;
    const std::vector<Contig>* best = nullptr;
    size_t bestCount = 0;
    for (const auto& [assembly, list] : groups) {
        size_t count = 0;
        for (const Contig& c : list)
            for (const Contig& i : indexContigs)
                if (strcmp(c.name, i.name) == 0) {
                    ++count;
                    break;
                }
        // Only a higher count replaces the choice, so on a tie the group that comes first in the
        // map's key order stays.
        if (!best || count > bestCount) {
            best = &list;
            bestCount = count;
        }
    }
    return best;
}

} // namespace

bool VCFCache::compareContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                              const std::map<std::string, uint32_t>& names, bool strict)
{
    return compareContigs(header, reference, names, strict ? ContigRule::kStrict : ContigRule::kLenient);
}

// Strict counts a contig unknown to the reference as a problem, while the other rules merely note
// it. A differing size fails under each rule. kShared also fails when no contig matches, where
// kLenient prints a warning. A header without contigs passes, as there is nothing to compare.
bool VCFCache::compareContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                              const std::map<std::string, uint32_t>& names, ContigRule rule)
{
    const bool strict = rule == ContigRule::kStrict;
    contigProblem_.clear();
    std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    const std::vector<Contig>* group = chooseGroup(groups, index_->contigs());
    if (!group || group->empty())
        return true;
    const std::string shown = redactSecrets(path_);
    // One line for the whole file: a whole-genome file against a one-contig
    // reference would otherwise print a line per contig.
    std::string firstProblem, firstMissing;
    size_t problems = 0, missing = 0;
    bool matched = false;
    for (const Contig& c : *group) {
        auto it = names.find(c.name);
        if (it == names.end()) {
            if (strict && problems++ == 0)
                firstProblem = formatText("Contig %s from the vcf file %s is not present in the reference", c.name,
                                          shown.c_str());
            if (!strict && missing++ == 0)
                firstMissing = c.name;
            continue;
        }
        // An end of 0xffffffff fits any reference size, so such a contig matches by name alone.
        if (c.end == 0xffffffffu || (it->second < reference.size() && c.end == reference[it->second].end)) {
            matched = true;
        } else if (problems++ == 0) {
            firstProblem = formatText("Contig %s has a different size in the vcf file %s than in the reference "
                                      "(%u bases in the vcf file, %u in the reference)",
                                      c.name, shown.c_str(), c.end,
                                      it->second < reference.size() ? reference[it->second].end : 0u);
        }
    }
    // The first missing contig is named in the warning itself, so 24 missing ones are reported as
    // that one and 23 more.
    const std::string more = missing > 1 ? formatText(" (nor are %zu more of its contigs)", missing - 1) : "";
    // A failed check says only why, in the caller's one error line.
    if (problems) {
        contigProblem_ = firstProblem;
        if (problems > 1)
            contigProblem_ += formatText(" (and %zu more of its contigs)", problems - 1);
        return false;
    }
    // Reached without size problems, so what is left is that the reference knows none of the
    // contigs.
    if (!matched && rule == ContigRule::kShared) {
        contigProblem_ = formatText("Contigs in the vcf file %s do not match any contigs in the reference", shown.c_str());
        if (missing == 1)
            contigProblem_ += formatText(" (its contig %s is not present in the reference)", firstMissing.c_str());
        else if (missing > 1)
            contigProblem_ += formatText(" (none of its %zu contigs, the first %s, is present in the reference)",
                                         missing, firstMissing.c_str());
        return false;
    }
    if (missing)
        fprintf(stderr, "Warning: Contig %s from the vcf file %s is not present in the reference%s\n",
                firstMissing.c_str(), shown.c_str(), more.c_str());
    // Under the strict rule this cannot be reached unmatched, since a contig that does not match
    // has already counted as a problem.
    if (!matched)
        fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                shown.c_str());
    return true;
}

bool VCFCache::checkContigs(const std::vector<Contig>& reference, const std::map<std::string, uint32_t>& names,
                            bool strict)
{
    return checkContigs(reference, names, strict ? ContigRule::kStrict : ContigRule::kLenient);
}

bool VCFCache::checkContigs(const std::vector<Contig>& reference, const std::map<std::string, uint32_t>& names,
                            ContigRule rule)
{
    VCFHeader header;
    readHeader(header);
    return compareContigs(header, reference, names, rule);
}

std::vector<Contig> VCFCache::contigs()
{
    std::vector<Contig> list = index_->contigs();
    // An end of 0 in the first entry is taken to mean that the index has no lengths, and they are
    // filled in from the header. Copies leave this out because they share the index and would
    // change it for the others.
    if (!isCopy_ && !list.empty() && list[0].end == 0) {
        VCFHeader header;
        readHeader(header);
        std::map<std::string, std::vector<Contig>> groups = header.getContigs();
        if (const std::vector<Contig>* group = chooseGroup(groups, list)) {
            // A contig the header does not name keeps the end it had.
            for (Contig& c : list)
                for (const Contig& h : *group)
                    if (strcmp(c.name, h.name) == 0)
                        c.end = h.end;
            index_->setContigs(list);
            list = index_->contigs();
        }
    }
    return list;
}

bool checkVcfContigs(FAHandle* reference, const char* path, bool strict, std::string* problem)
{
    return checkVcfContigs(reference, path, strict ? ContigRule::kStrict : ContigRule::kLenient, problem);
}

bool checkVcfContigs(FAHandle* reference, const char* path, ContigRule rule, std::string* problem)
{
    // With no reference there is nothing to check; the file is not opened and problem stays as it
    // was.
    if (!reference)
        return true;
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> names;
    reference->getContigs(contigs, names);
    // The constructor throws when the file or its index cannot be loaded, so false means a contig
    // mismatch and not an unreadable file.
    VCFCache cache(path, GenomeIndex::Param{"vcf"});
    const bool fits = cache.checkContigs(contigs, names, rule);
    // Written on success too, which replaces whatever text the caller's string held before.
    if (problem)
        *problem = cache.contigProblem();
    return fits;
}
