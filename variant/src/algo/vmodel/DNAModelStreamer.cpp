/*
 * Applies the model to a VCF stream on a worker pool and keeps the output in input order. run
 * reads blocks, scan splits them into lines grouped by contig, and dispatch cuts each contig into
 * windows that go to the workers through a ring of slots. The calling thread drains the ring from
 * its oldest slot, writes the text and releases blocks no later window needs. Windows hold
 * pointers to lines, and lines point into blocks, so both must outlive the windows that use them.
 */
#include "algo/vmodel/DNAModelStreamer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "algo/vmodel/DNAModelFile.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

constexpr size_t kBlockBytes = 1 << 20;
// The text capacity of the 1 MiB block less its 24-byte head; one byte stays
// free, so a line with its newline may have 1,048,551 bytes.
constexpr size_t kBlockCapacity = kBlockBytes - 24;
constexpr size_t kReadLimit = kBlockCapacity - 1;
constexpr uint64_t kWindow = 10000;
constexpr uint64_t kContext = 1000;
// Serves both as the position of an end-of-contig marker and as the upper limit of a window's end.
constexpr uint32_t kMarkerEnd = UINT32_MAX;

// Group flags: the start marker is still to be queued; scan has seen the contig's last line;
// dispatch has queued the end marker.
constexpr int32_t kStartPending = 1, kAllRead = 2, kFinished = 4;
// Slot states. A window goes from queued to done to free; a marker has no task and goes straight
// to free when written.
constexpr int32_t kFree = 0, kQueued = 1, kDone = 2, kMarker = 3;

// "&N" or "&N.gz": the descriptor N; -1 for any other text.
int descriptorOf(const std::string& path)
{
    if (path.size() < 2 || path[0] != '&')
        return -1;
    const size_t digitsEnd = path.ends_with(".gz") ? path.size() - 3 : path.size();
    // Refuses "&.gz", which has no digits, and more than nine digits: 999,999,999 still fits an
    // int, so the sum below cannot overflow.
    if (digitsEnd <= 1 || digitsEnd - 1 > 9)
        return -1;
    int fd = 0;
    for (size_t i = 1; i < digitsEnd; ++i) {
        if (path[i] < '0' || path[i] > '9')
            return -1;
        fd = fd * 10 + (path[i] - '0');
    }
    return fd;
}

std::string shownInput(const std::string& path)
{
    if (path.empty())
        return "standard input";
    const int fd = descriptorOf(path);
    return fd >= 0 ? "descriptor " + std::to_string(fd) : redactSecrets(path);
}

// Takes the error number as an argument because building the message may change errno.
[[noreturn]] void openFailed(const std::string& name, const std::string& path, int err)
{
    throw RuntimeError(name + ": Failed to open vcf file " + redactSecrets(path) + ": " + std::strerror(err));
}

// The caller owns the returned handle.
IOHandle* openInput(const std::string& path, const std::string& name)
{
    IOHandle* in = nullptr;
    const int fd = descriptorOf(path);
    if (path.empty()) {
        // A copy of standard input, so that closing the stream leaves it open.
        const int copy = dup(0);
        if (copy < 0)
            openFailed(name, path, errno);
        in = new POSIXIOHandle(copy, false);
    } else if (fd >= 0) {
        // A copy too: the caller keeps its descriptor and closes it.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            openFailed(name, path, errno);
        in = new POSIXIOHandle(copy, false);
    } else {
        in = IOHandle::create(path.c_str(), "r");
        if (!in)
            openFailed(name, path, errno);
    }
    // The suffix alone decides: "&5.gz" is unpacked, while standard input, with its empty path, is
    // read as it comes.
    if (path.ends_with(".gz"))
        in = new BGZFHandle(in, -1);
    return in;
}

} // namespace

// The state of one run. Its destructor waits for every queued window before
// the blocks and lines those windows read are freed, also when a failure
// unwinds run.
struct DNAModelApply::Streamer::RunState {
    RunState(Streamer& streamer, thread_coop* p, int ringSize) : s(streamer), pool(p), ring((size_t)ringSize) {}
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    Block* takeBlock();
    void releaseBlock(Block* b);
    void appendBlock(ContigGroup& g, Block* b);
    void openGroup(const char* contig);
    void takeLine(const VcfEvent& ev);
    // Scans the unscanned bytes of the current block up to filled.
    void scan(bool eof);
    void dispatch();
    void queueWindow(size_t group, uint64_t w, std::vector<const VcfEvent*>& lines);
    void queueMarker(size_t group, uint32_t mark);
    void drain();
    void drainAll();
    void release(const Slot& slot);

    Streamer& s;
    thread_coop* pool;
    std::vector<Slot> ring;
    size_t next = 0;
    // A deque, because slots keep pointers to the contig names: emplace_back leaves existing
    // elements where they are, which a vector would not.
    std::deque<ContigGroup> groups;
    size_t dispatching = 0; // the group being dispatched; groups.back() is being read
    std::set<std::string> contigs;
    Block* freeList = nullptr;
    size_t freeCount = 0;
    Block* cur = nullptr;
    size_t filled = 0;    // bytes in cur
    size_t lineStart = 0; // start of the first line not yet complete
    size_t scanned = 0;   // bytes searched for a newline
    bool firstLine = true;
};

DNAModelApply::Streamer::RunState::~RunState()
{
    for (Slot& slot : ring)
        if (slot.future.valid())
            slot.future.wait();
    // A failure may leave the current block in a group's list too: each
    // block is freed once.
    std::set<Block*> blocks;
    auto collect = [&](Block* b) {
        for (; b; b = b->next)
            blocks.insert(b);
    };
    for (ContigGroup& g : groups)
        collect(g.firstBlock);
    collect(freeList);
    if (cur)
        blocks.insert(cur);
    for (Block* b : blocks)
        std::free(b);
    // Comes after the waits above, since running tasks use the predictors.
    s.predictors.clear();
    // Compression returns to the writing thread: the pool may go before
    // the output is closed.
    if (s.writer) {
        // An exception leaving a destructor during unwinding would end the program. On the normal
        // path run has already made this call, where a failure is still reported.
        try {
            s.writer->setAsync(nullptr);
        } catch (const std::exception&) {
        }
    }
}

DNAModelApply::Streamer::Block* DNAModelApply::Streamer::RunState::takeBlock()
{
    Block* b = freeList;
    if (b) {
        freeList = b->next;
        --freeCount;
    } else {
        b = static_cast<Block*>(std::malloc(sizeof(Block) + kBlockCapacity));
        if (!b)
            throw std::bad_alloc();
    }
    // Resets the links and counts of a reused block, so the free list has to be advanced before
    // this line.
    new (b) Block();
    b->capacity = (int32_t)kBlockCapacity;
    return b;
}

void DNAModelApply::Streamer::RunState::releaseBlock(Block* b)
{
    b->next = freeList;
    freeList = b;
    ++freeCount;
}

// Blocks join in reading order, the order of g.lines; release depends on the two matching.
void DNAModelApply::Streamer::RunState::appendBlock(ContigGroup& g, Block* b)
{
    b->next = nullptr;
    if (g.lastBlock)
        g.lastBlock->next = b;
    else
        g.firstBlock = b;
    g.lastBlock = b;
    ++g.blockCount;
}

void DNAModelApply::Streamer::RunState::openGroup(const char* contig)
{
    // A contig that comes back would reuse released blocks and break the
    // index: the input must be sorted.
    if (!contigs.insert(contig).second)
        throw RuntimeError(s.name + ": Unsorted vcf input " + s.source);
    groups.emplace_back();
    groups.back().contig = contig;
}

// The block's line count and g.lines grow together, because release later pops exactly that many
// lines. Equal begins are accepted; a smaller one is an error.
void DNAModelApply::Streamer::RunState::takeLine(const VcfEvent& ev)
{
    ContigGroup& g = groups.back();
    if (ev.pos < g.lastBegin)
        throw RuntimeError(s.name + ": Unsorted vcf input " + s.source);
    g.lastBegin = ev.pos;
    cur->minBegin = std::min(cur->minBegin, ev.pos);
    cur->maxEnd = std::max(cur->maxEnd, ev.end);
    ++cur->lines;
    g.lines.push_back(ev);
}

// On return cur begins with the unfinished line, if there is one, and a block that holds parsed
// lines has gone to its group.
void DNAModelApply::Streamer::RunState::scan(bool eof)
{
    char* t = cur->text();
    for (;;) {
        // Starts at scanned, so a line that arrives over several reads is not searched from its
        // beginning each time.
        char* nl = static_cast<char*>(std::memchr(t + scanned, '\n', filled - scanned));
        if (!nl) {
            scanned = filled;
            break;
        }
        const size_t lineEnd = (size_t)(nl - t);
        *nl = 0;
        char* line = t + lineStart;
        if (*line != '#') {
            VcfEvent ev;
            if (VcfLine::parse(ev, line) < 0)
                throw RuntimeError(s.name + ": Corrupted vcf input " + s.source);
            if (firstLine) {
                // Set before dispatch queues the first window, because the workers compare each
                // record with model.ploidy.
                s.model.ploidy = detectPloidy(ev, s.header, s.model.data, s.name, s.source);
                firstLine = false;
                openGroup(ev.text);
            } else if (std::strcmp(ev.text, groups.back().contig.c_str()) != 0) {
                // A block holds lines of one contig: the line moves, whole
                // again, to a fresh block and is read there.
                cur->used = (int32_t)lineStart;
                appendBlock(groups.back(), cur);
                groups.back().flags |= kAllRead;
                openGroup(ev.text);
                // Parsing left zero bytes between the fields; they become tabs again, and the
                // newline returns, so that the line can be parsed a second time.
                for (size_t q = lineStart; q < lineEnd; ++q)
                    if (t[q] == 0)
                        t[q] = '\t';
                t[lineEnd] = '\n';
                Block* fresh = takeBlock();
                std::memcpy(fresh->text(), t + lineStart, filled - lineStart);
                filled -= lineStart;
                cur = fresh;
                t = cur->text();
                // The next pass finds the same line at the front of the fresh block. It now
                // matches the new group's contig, and its event points into the block that group
                // will own.
                lineStart = scanned = 0;
                continue;
            }
            takeLine(ev);
        }
        lineStart = scanned = lineEnd + 1;
    }
    cur->used = (int32_t)lineStart;
    // No line was completed. The call at the end of input comes here too, since earlier calls
    // moved their remainder to the front; bytes left then are a last line without its newline.
    if (lineStart == 0) {
        if (filled >= kReadLimit)
            throw RuntimeError(s.name + ": Very long line in vcf input " + s.source);
        if (eof) {
            if (filled > 0)
                throw RuntimeError(s.name + ": Truncated vcf input " + s.source);
            if (!groups.empty())
                groups.back().flags |= kAllRead;
        }
        return;
    }
    Block* target = cur;
    // Events point into a block with parsed lines, so it stays as it is and the unfinished rest
    // moves to a new one. A block that held just '#' lines is reused, and there source and target
    // may overlap, hence memmove.
    if (cur->lines > 0) {
        appendBlock(groups.back(), cur);
        target = takeBlock();
    }
    const size_t rest = filled - lineStart;
    std::memmove(target->text(), t + lineStart, rest);
    cur = target;
    filled = scanned = rest;
    lineStart = 0;
}

// Markers travel through the ring so that startContig and endContig take their turn among the
// windows. drain leaves ring[next] free.
void DNAModelApply::Streamer::RunState::queueMarker(size_t group, uint32_t mark)
{
    drain();
    Slot& slot = ring[next];
    slot.group = (int32_t)group;
    slot.contig = groups[group].contig.c_str();
    slot.begin = slot.end = mark;
    slot.state.store(kMarker, std::memory_order_relaxed);
    next = (next + 1) % ring.size();
}

void DNAModelApply::Streamer::RunState::queueWindow(size_t group, uint64_t w, std::vector<const VcfEvent*>& lines)
{
    drain();
    Slot& slot = ring[next];
    slot.group = (int32_t)group;
    slot.contig = groups[group].contig.c_str();
    slot.begin = (uint32_t)w;
    slot.end = (uint32_t)std::min<uint64_t>(w + kWindow, kMarkerEnd);
    // Passes the list over without copying and gives the caller the slot's old storage for the
    // next window.
    slot.lines.swap(lines);
    slot.entries.clear();
    slot.formatted.clear();
    slot.state.store(kQueued, std::memory_order_relaxed);
    Streamer* streamer = &s;
    // The task keeps a reference to the slot. That holds because the ring is never resized and a
    // slot is not filled again before writeSlot has waited for its task.
    slot.future = pool->submit([streamer, &slot] {
        // The worker number picks a predictor that no other worker uses, so its buffers and
        // boosters need no lock.
        const int worker = thread_coop::index();
        if (worker < 0 || (size_t)worker >= streamer->predictors.size())
            throw RuntimeError(streamer->name + ": window task outside the pool's workers");
        Predictor& predictor = *streamer->predictors[(size_t)worker];
        predictor.process(slot.contig, slot.begin, slot.end, slot.lines, slot.entries);
        // Formatting here keeps the writing thread to copying bytes.
        predictor.formatRecords(slot.lines, slot.entries, slot.formatted);
        // Stored last with release, so that a drain which reads kDone also sees the finished text.
        // A task that throws leaves kQueued, and its exception comes out of future.get in
        // writeSlot.
        slot.state.store(kDone, std::memory_order_release);
    });
    next = (next + 1) % ring.size();
}

void DNAModelApply::Streamer::RunState::dispatch()
{
    std::vector<const VcfEvent*> lines;
    while (dispatching < groups.size()) {
        ContigGroup& g = groups[dispatching];
        if (g.flags & kStartPending) {
            queueMarker(dispatching, 0);
            g.flags &= ~kStartPending;
        }
        for (;;) {
            if (g.lines.empty())
                break;
            const uint64_t w = g.nextWindow;
            const VcfEvent& last = g.lines.back();
            // Lines are sorted by begin, so once the last one begins at w + 11000 or later, no
            // unread line can belong to this window or its context. For w = 10000 that is position
            // 21000.
            if (last.pos < w + kWindow + kContext && !(g.flags & kAllRead))
                return;
            // The last line has the highest begin, so a window starting at or past its end has no
            // record to output.
            if (w >= last.end)
                break;
            g.nextWindow = w + kWindow;
            // For w = 20000 the window takes lines that end after 19000 and begin before 31000.
            // The test avoids wrapping below 0 for the first window.
            const uint64_t from = w > kContext ? w - kContext : 0;
            lines.clear();
            for (const VcfEvent& ev : g.lines) {
                if (ev.pos >= w + kWindow + kContext)
                    break;
                if (ev.end > from)
                    lines.push_back(&ev);
            }
            // A stretch without lines takes no slot.
            if (!lines.empty())
                queueWindow(dispatching, w, lines);
        }
        if (!(g.flags & kAllRead))
            return;
        // Queued behind the contig's last window, so endContig runs after its records are written.
        queueMarker(dispatching, kMarkerEnd);
        g.flags = (g.flags | kFinished) & ~kAllRead;
        ++dispatching;
    }
}

void DNAModelApply::Streamer::RunState::release(const Slot& slot)
{
    ContigGroup& g = groups[(size_t)slot.group];
    // Later windows start at slot.end or beyond and look back 1000 bases. After the window from
    // 10000 to 20000, a block whose lines all end by 19000 can go. A start marker gives 0, and an
    // end marker gives a limit near the 32-bit maximum.
    const uint32_t limit = slot.end > kContext ? slot.end - (uint32_t)kContext : 0;
    while (g.firstBlock && g.firstBlock->maxEnd <= limit) {
        Block* b = g.firstBlock;
        g.firstBlock = b->next;
        if (!g.firstBlock)
            g.lastBlock = nullptr;
        --g.blockCount;
        // The block's lines are the oldest in the list, so they leave from the front with it.
        for (uint32_t i = 0; i < b->lines; ++i)
            g.lines.pop_front();
        releaseBlock(b);
    }
}

// Walks from next, the oldest slot once the ring is full: with 4 slots and next = 2 the order is
// 2, 3, 0, 1. It waits for a task only when that first slot is still queued; later on it stops at
// the first unfinished window, even if newer ones are done, to keep the order. On return
// ring[next] is free.
void DNAModelApply::Streamer::RunState::drain()
{
    bool first = true;
    for (size_t k = 0; k < ring.size(); ++k) {
        Slot& slot = ring[(next + k) % ring.size()];
        const int32_t state = slot.state.load(std::memory_order_acquire);
        if (state == kFree) {
            first = false;
            continue;
        }
        if (state == kQueued && !first)
            break;
        first = false;
        s.writeSlot(slot);
        release(slot);
    }
}

// Unlike drain it waits for unfinished windows too, so nothing is left unwritten at the end of
// input.
void DNAModelApply::Streamer::RunState::drainAll()
{
    for (size_t k = 0; k < ring.size(); ++k) {
        Slot& slot = ring[(next + k) % ring.size()];
        if (slot.state.load(std::memory_order_acquire) == kFree)
            continue;
        s.writeSlot(slot);
        release(slot);
    }
}

DNAModelApply::Streamer::Streamer(const std::string& vcfPath, const std::string& outputPath,
                                  const std::string& modelPath, const std::string& name_,
                                  const std::string& commandLine)
    : name(name_), source(shownInput(vcfPath))
{
    input.reset(openInput(vcfPath, name));
    if (!header.read(input.get())) {
        const int err = input->error();
        throw RuntimeError(name + ": Failed to load vcf header of " + source + ": " +
                           (err ? input->strerror() : "incomplete"));
    }
    // The model is checked against the header as read, before lines are added to it, and the
    // output is opened last, so a bad input or model fails before any output exists.
    loadApplyModel(model, modelPath, header, name);
    addApplyHeaderLines(header, model, name, commandLine);
    writer = std::make_unique<VCFWriter>(name);
    writer->open(outputPath);
    writer->writeHeader(header);
}

DNAModelApply::Streamer::~Streamer()
{
    if (failed)
        return; // the writer removes the incomplete output
    try {
        close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// Each handle moves to a local before closing, so a second call, or the destructor after a failed
// close, does not close it again.
void DNAModelApply::Streamer::close()
{
    if (writer) {
        std::unique_ptr<VCFWriter> w = std::move(writer);
        w->close();
    }
    if (input) {
        std::unique_ptr<IOHandle> in = std::move(input);
        (void)in->close();
    }
}

void DNAModelApply::Streamer::writeSlot(Slot& slot)
{
    if (slot.state.load(std::memory_order_acquire) == kMarker) {
        if (slot.begin == kMarkerEnd) {
            VCFWriter::Result piece;
            writer->endContig(&piece);
            if (piece.ci && writer->index) {
                // The index receives the finished contig's part, and piece lets go of the pointer
                // afterwards.
                writer->index->addContigIndex(piece.ci);
                piece.ci = nullptr;
            }
        } else {
            writer->startContig(slot.contig);
        }
    } else {
        // Waits if the window is unfinished and rethrows an exception from its task on this
        // thread.
        slot.future.get();
        // writeFormatted reads just the predictor's name and the arguments, so it can run while
        // worker 0 is using the same predictor.
        predictors[0]->writeFormatted(writer.get(), slot.formatted);
        slot.lines.clear();
        slot.entries.clear();
        slot.formatted.clear();
    }
    // Relaxed order is enough, since the calling thread is the one that reads kFree and refills
    // the slot.
    slot.state.store(kFree, std::memory_order_relaxed);
}

void DNAModelApply::Streamer::run(thread_coop* pool, int ringSize)
{
    if (!pool || pool->threadCount() == 0)
        throw RuntimeError(name + ": no worker threads to apply the model");
    if (!writer || !input)
        throw RuntimeError(name + ": the output is already closed");
    // Stays true until the last step has succeeded, so that an exception on the way makes the
    // destructor skip close.
    failed = true;
    // At least one slot, because positions are taken modulo the ring's size.
    RunState st(*this, pool, std::max(ringSize, 1));
    predictors.clear();
    for (size_t i = 0; i < pool->threadCount(); ++i)
        predictors.push_back(std::make_unique<Predictor>(&name, &header, &model, &source));
    // Output blocks are compressed on the pool beside the window tasks.
    writer->setAsync(pool);
    st.cur = st.takeBlock();
    for (;;) {
        // The request is never for 0 bytes: scan throws at a full block without a newline and
        // otherwise leaves less than the limit. A result of 0 therefore means the end of input.
        const ssize_t n = input->read(st.cur->text() + st.filled, kReadLimit - st.filled);
        if (n < 0)
            throw RuntimeError(name + ": Error reading vcf " + source + ": " + input->strerror());
        st.filled += (size_t)n;
        st.scan(n == 0);
        st.dispatch();
        if (n == 0)
            break;
    }
    // At the end of input cur holds no lines, so no window refers to it.
    st.releaseBlock(st.cur);
    st.cur = nullptr;
    st.drainAll();
    // Called here rather than left to RunState's destructor, which swallows exceptions, so that a
    // late compression failure still fails the run.
    writer->setAsync(nullptr);
    failed = false;
}
