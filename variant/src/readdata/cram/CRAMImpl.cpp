#include "readdata/cram/CRAMImpl.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "external/openssl/Md5.h"
#include "readdata/bam/bam1.h"
#include "readdata/bam/RecordCheck.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramStream.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reference/FAHandle.h"

#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include <malloc.h>
#include <unistd.h>

namespace {

// htslib's range argument of CRAM_OPT_RANGE (stable since 1.10); its header
// keeps the type private.
struct CodecRange {
    int refid;
    hts_pos_t start;
    hts_pos_t end;
};

// Without REF_PATH the codec would fetch references named by a file's
// digests from a public server: a file must not make the program go online.
// This value names no place, so only a user's own REF_PATH opens look-ups.
const char kLocalReferencesOnly[] = "/nonexistent/reference-path-unset";

// The codec's own lines (a digest mismatch alone takes five) would stand
// beside the one error the handle reports for the same failure.
void quietCodec()
{
    static std::once_flag once;
    std::call_once(once, [] { hts_set_log_level(HTS_LOG_OFF); });
}

void keepReferenceLookupsLocal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* v = std::getenv("REF_PATH");
        if (!v || !*v)
            setenv("REF_PATH", kLocalReferencesOnly, 1);
    });
}

// Whether the codec opens name through our streams, registering them first.
// Local names skip the registration: it loads htslib's network plugins (an
// HTTP library and its TLS stack), a visible share of a short run's start.
bool streamsFor(const std::string& name) { return name.find("://") != std::string::npos && codecStreamsUsable(); }

const char* const kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
const char* const kIgnoredKeys[] = {"bam_compression", "async_pool_mem"};

bool isReadKey(const std::string& k)
{
    for (const char* r : kReadKeys)
        if (k == r)
            return true;
    for (const char* r : kIgnoredKeys)
        if (k == r)
            return true;
    return false;
}

// A non-negative decimal integer; empty text switches a setting on.
bool parseSetting(const std::string& text, int& out)
{
    if (text.empty()) {
        out = 1;
        return true;
    }
    int64_t v = 0;
    if (text[0] == '-' || text[0] == '+' || readWholeInteger(text.c_str(), 0, INT_MAX, v) != NumberText::kInRange)
        return false;
    out = (int)v;
    return true;
}

// The bytes of a decoded record in our layout (name without its padding),
// 0 when it cannot be represented.
size_t codecRecordLength(const bam1_t* src)
{
    const bam1_core_t& s = src->core;
    const int nameLength = (int)s.l_qname - (int)s.l_extranul;
    if (nameLength < 1 || nameLength > 255 || s.n_cigar > 0xffff || s.l_qseq < 0 || s.pos < INT32_MIN ||
        s.pos > INT32_MAX || s.mpos < INT32_MIN || s.mpos > INT32_MAX || s.isize < INT32_MIN ||
        s.isize > INT32_MAX || src->l_data < (int)s.l_qname)
        return 0;
    return (size_t)nameLength + ((size_t)src->l_data - s.l_qname);
}

// Copies a decoded record of codecRecordLength(src) bytes into ours, its
// data at where; false when it cannot be represented.
bool fromCodecRecord(const bam1_t* src, size_t length, uint8_t* where, variant::bam1_t* dst)
{
    const bam1_core_t& s = src->core;
    const int nameLength = (int)s.l_qname - (int)s.l_extranul;
    const size_t rest = length - (size_t)nameLength;
    dst->data = where;
    dst->m_data = (int32_t)length;
    std::memcpy(dst->data, src->data, (size_t)nameLength);
    dst->data[nameLength - 1] = 0;
    std::memcpy(dst->data + nameLength, src->data + s.l_qname, rest);
    variant::bam1_core_t& c = dst->core;
    c.tid = s.tid;
    c.pos = (int32_t)s.pos;
    c.bin = s.bin;
    c.qual = s.qual;
    c.l_read_name = (uint8_t)nameLength;
    c.flag = s.flag;
    c.n_cigar_op = (uint16_t)s.n_cigar;
    c.l_seq = s.l_qseq;
    c.mtid = s.mtid;
    c.mpos = (int32_t)s.mpos;
    c.isize = (int32_t)s.isize;
    dst->data_len = (int32_t)length;
    // The codec does not fill it: what is left after the fixed sections.
    const int64_t fixed = nameLength + 4 * (int64_t)c.n_cigar_op + c.l_seq + ((int64_t)c.l_seq + 1) / 2;
    if (fixed > (int64_t)length)
        return false;
    dst->aux_len = (int32_t)((int64_t)length - fixed);
    // The same reads as from BAM: backward steps folded.
    (void)variant::bam1_remove_back_ops(dst);
    dst->cached_end = c.n_cigar_op ? variant::bam1_calc_end(dst) : (uint32_t)c.pos + 1;
    return true;
}

variant::bam_header_t* toHeader(const sam_hdr_t* h)
{
    auto* out = (variant::bam_header_t*)std::calloc(1, sizeof(variant::bam_header_t));
    if (!out)
        return nullptr;
    const int n = sam_hdr_nref(h);
    const char* text = sam_hdr_str(const_cast<sam_hdr_t*>(h));
    const size_t textLength = text ? std::strlen(text) : 0;
    out->text = (char*)std::malloc(textLength + 1);
    out->ref_name = (char**)std::calloc((size_t)std::max(n, 1), sizeof(char*));
    out->ref_len = (uint32_t*)std::calloc((size_t)std::max(n, 1), sizeof(uint32_t));
    if (!out->text || !out->ref_name || !out->ref_len) {
        variant::bam_header_release(out);
        std::free(out);
        return nullptr;
    }
    if (textLength)
        std::memcpy(out->text, text, textLength);
    out->text[textLength] = 0;
    out->l_text = (uint32_t)textLength;
    for (int i = 0; i < n; ++i) {
        out->ref_name[i] = strdup(sam_hdr_tid2name(h, i));
        if (!out->ref_name[i]) {
            out->n_ref = i;
            variant::bam_header_release(out);
            std::free(out);
            return nullptr;
        }
        const hts_pos_t len = sam_hdr_tid2len(h, i);
        out->ref_len[i] = len < 0 || len > UINT32_MAX ? 0 : (uint32_t)len;
        out->n_ref = i + 1;
    }
    return out;
}

}  // namespace

struct CRAMImpl::Codec {
    htsFile* fp = nullptr;
    sam_hdr_t* hdr = nullptr;
    bam1_t* rec = nullptr;
    hts_idx_t* idx = nullptr;

    ~Codec()
    {
        if (idx)
            hts_idx_destroy(idx);
        if (rec)
            bam_destroy1(rec);
        if (hdr)
            sam_hdr_destroy(hdr);
        if (fp)
            (void)hts_close(fp);
    }
};

struct CRAMImpl::DecodedSlice {
    enum class End { Complete, Truncated, Failed };
    // The first count hold the slice, their data in blocks of at least
    // kBlock bytes kept allocated for the next slice (instead of a block per
    // record): records are only read and copied out, never grown.
    std::vector<variant::bam1_t> records;
    size_t count = 0;
    // A slice the codec ends early keeps what it gave and why it stopped.
    End end = End::Complete;
    int32_t errorCode = 0;
    std::string error;

    DecodedSlice() = default;
    DecodedSlice(const DecodedSlice&) = delete;
    DecodedSlice& operator=(const DecodedSlice&) = delete;

    void clear(int32_t expected)
    {
        count = 0;
        end = End::Complete;
        current_ = used_ = 0;
        // The header's count is the file's word: a guide, not a bound.
        if (records.size() < (size_t)expected)
            records.resize(std::min<size_t>((size_t)expected, 1 << 16));
    }
    // Room for the data of record count (length bytes), whose entry exists
    // on return; null when memory runs out.
    uint8_t* append(size_t length)
    {
        const size_t need = (length + 7) & ~(size_t)7;
        try {
            if (records.size() <= count)
                records.resize(count + count / 2 + 64);
            while (current_ == blocks_.size() || used_ + need > blocks_[current_].size) {
                if (current_ == blocks_.size()) {
                    const size_t size = std::max(need, kBlock);
                    blocks_.push_back({std::make_unique_for_overwrite<uint8_t[]>(size), size});
                    break;
                }
                ++current_;
                used_ = 0;
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        uint8_t* at = blocks_[current_].data.get() + used_;
        used_ += need;
        return at;
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size;
    };
    std::vector<Block> blocks_;
    size_t current_ = 0, used_ = 0;  // the block being filled and its bytes taken
};

struct CRAMImpl::SliceShare : std::enable_shared_from_this<CRAMImpl::SliceShare> {
    struct Entry {
        int64_t container;
        int32_t slice;
        std::shared_ptr<DecodedSlice> data;
    };
    std::mutex lock;
    int handles = 1;  // the handle and its open clones
    std::deque<Entry> entries;
    // Slices no handle holds any more, their records kept allocated: a new
    // slice's records would otherwise be allocated on one thread and freed
    // on another.
    std::vector<std::unique_ptr<DecodedSlice>> spares;

    std::shared_ptr<DecodedSlice> fresh()
    {
        std::unique_ptr<DecodedSlice> d;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!spares.empty()) {
                d = std::move(spares.back());
                spares.pop_back();
            }
        }
        if (!d)
            d = std::make_unique<DecodedSlice>();
        std::weak_ptr<SliceShare> owner = weak_from_this();
        return std::shared_ptr<DecodedSlice>(d.release(), [owner](DecodedSlice* done) {
            std::unique_ptr<DecodedSlice> kept(done);
            if (auto share = owner.lock()) {
                std::lock_guard<std::mutex> guard(share->lock);
                if (share->spares.size() < 2 * (size_t)std::max(share->handles, 1))
                    share->spares.push_back(std::move(kept));
            }
        });
    }

    void offer(int64_t container, int32_t slice, const std::shared_ptr<DecodedSlice>& data)
    {
        // Dropped after the lock: a slice's last release takes it.
        std::vector<Entry> dropped;
        std::lock_guard<std::mutex> guard(lock);
        for (const Entry& e : entries)
            if (e.container == container && e.slice == slice)
                return;
        entries.push_back({container, slice, data});
        // A slice offered is taken soon or never: a few per handle bound the memory.
        trim(dropped);
    }

    void trim(std::vector<Entry>& dropped)
    {
        while (entries.size() > 2 * (size_t)std::max(handles, 1)) {
            dropped.push_back(std::move(entries.front()));
            entries.pop_front();
        }
    }

    std::shared_ptr<DecodedSlice> take(int64_t container, int32_t slice)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->container == container && it->slice == slice) {
                std::shared_ptr<DecodedSlice> found = std::move(it->data);
                entries.erase(it);
                return found;
            }
        return nullptr;
    }

    void join()
    {
        std::lock_guard<std::mutex> guard(lock);
        ++handles;
    }

    void leave()
    {
        std::vector<Entry> dropped;
        std::lock_guard<std::mutex> guard(lock);
        --handles;
        trim(dropped);
        while (spares.size() > 2 * (size_t)std::max(handles, 1))
            spares.pop_back();
    }
};

int CRAMImpl::buildIndex()
{
    keepReferenceLookupsLocal();
    const std::string crai = path + ".crai";
    auto fail = [&](const char* why) {
        throw RuntimeError(formatError("Failed to build index for cram %s: %s\n", path.c_str(), why));
    };
    PendingOutput out;
    if (out.open(crai) < 0)
        fail(std::strerror(errno));
    ::close(out.releaseFd());
    errno = 0;
    const int r = sam_index_build2(path.c_str(), out.writePath().c_str(), 0);
    if (r < 0) {
        // Every failure is one: a half-written index must never pass.
        const int e = errno;
        fail(r == -2 ? (e ? std::strerror(e) : "cannot open file")
                     : r == -4 ? (e ? std::strerror(e) : "cannot write index") : "corrupted or truncated file");
    }
    if (out.commit() < 0)
        fail(std::strerror(errno));
    return 1;
}

// Decoding a slice frees and re-allocates blocks of hundreds of kilobytes,
// and encoding a container as many; glibc's default trimming hands the heap
// top back after each and the next one faults it in again (a third of the
// decode time). Freed memory is kept for reuse instead, up to a bound that
// caps what stays mapped.
void keepCodecBuffers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
        (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
}

void printCramOptionsHelp(bool write)
{
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", write ? "write" : "read");
    if (write) {
        fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
        fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
    } else {
        fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
    }
}

CRAMImpl::CRAMImpl(const std::string& p) : BAMHandle(p, "CRAM", nullptr) {}

CRAMImpl::~CRAMImpl() { (void)close(); }

void CRAMImpl::openCodec()
{
    keepReferenceLookupsLocal();
    keepCodecBuffers();
    quietCodec();
    auto fail = [&](const char* why) {
        codec_.reset();
        throw RuntimeError(formatError("Failed to open cram file %s: %s\n", path.c_str(), why));
    };
    auto* cramIndex = dynamic_cast<CramIndex*>(index);
    if (reference)
        (void)streamsFor(reference->path());
    if (cramIndex)
        (void)streamsFor(cramIndex->craiPath());
    // Remote files go through our streams; without them, through a local copy.
    if (!streamsFor(path) && !staged_ && IOHandle::isRemote(path.c_str()))
        staged_ = stageCramFile(path);
    codec_ = std::make_unique<Codec>();
    errno = 0;
    codec_->fp = hts_open(codecPath().c_str(), "r");
    if (!codec_->fp)
        fail(errno ? std::strerror(errno) : "corrupted or truncated file");
    if (hts_get_format(codec_->fp)->format != cram)
        fail("corrupted or invalid header");
    if (reference && hts_set_fai_filename(codec_->fp, reference->path().c_str()) != 0)
        fail("missing reference");
    for (const auto& [key, value] : settings_) {
        if (key == "decode_md")
            (void)hts_set_opt(codec_->fp, CRAM_OPT_DECODE_MD, value);
        else if (key == "ignore_md5")
            (void)hts_set_opt(codec_->fp, CRAM_OPT_IGNORE_MD5, value);
    }
    codec_->hdr = sam_hdr_read(codec_->fp);
    codec_->rec = bam_init1();
    if (!codec_->hdr || !codec_->rec)
        fail("corrupted or invalid header");
    if (cramIndex && codecReadsIndex())
        codec_->idx = sam_index_load2(codec_->fp, codecPath().c_str(), cramIndex->craiPath().c_str());
}

bool CRAMImpl::codecReadsIndex() const
{
    auto* cramIndex = dynamic_cast<CramIndex*>(index);
    // A staged copy is repositioned by reopening it: its CRAI stays remote.
    return cramIndex && !cramIndex->craiPath().empty() && !staged_;
}

void CRAMImpl::open(const char* mode)
{
    if (mode[0] != 'r')
        throw RuntimeError(
            formatError("Failed to open cram file %s: %s\n", path.c_str(), "CRAM is written by the CRAM writers; this handle only reads"));
    openCodec();
    layout_ = std::make_unique<CramLayout>(IOHandle::create(codecPath().c_str(), "r"));
    if (!layout_->open()) {
        std::string why = layout_->error();
        layout_.reset();
        codec_.reset();
        throw RuntimeError(formatError("Failed to open cram file %s: %s\n", path.c_str(), why.c_str()));
    }
    container_ = nullptr;
    slice_ = 0;
    next_ = 0;
    held_.reset();
    heldShared_ = false;
    codecContainer_ = layout_->firstContainer();
    codecSlice_ = 0;
    countedContainer_ = -1;
    if (!share_)
        share_ = std::make_shared<SliceShare>();
    atEnd_ = exhausted_ = false;
}

CRAMImpl::CodecStats CRAMImpl::codecStats() const
{
    CodecStats t = stats_;
    int64_t* f[6] = {&t.containers, &t.slices, &t.rewindSlices, &t.reads, &t.skipped, &t.dropped};
    for (int i = 0; i < 6; ++i)
        *f[i] += fromClones_[i].load();
    return t;
}

void CRAMImpl::finishStats()
{
    const CodecStats& s = stats_;
    const int64_t v[6] = {s.containers, s.slices, s.rewindSlices, s.reads, s.skipped, s.dropped};
    if (statParent_) {
        // Clones close on their own threads.
        for (int i = 0; i < 6; ++i)
            statParent_->fromClones_[i].fetch_add(v[i]);
    } else if (const char* e = std::getenv("cram_dumpstat"); e && std::strtol(e, nullptr, 10) != 0) {
        const CodecStats t = codecStats();
        fprintf(stderr,
                "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n",
                (long)t.containers, (long)t.slices, (long)t.rewindSlices, (long)t.reads, (long)t.skipped,
                (long)t.dropped, path.c_str());
    }
    stats_ = CodecStats();
    std::fill(std::begin(fromClones_), std::end(fromClones_), 0);
}

bool CRAMImpl::enterContainer()
{
    slice_ = 0;
    next_ = 0;
    if (container_->slices.empty()) {
        exhausted_ = true;
        return true;
    }
    return loadSlice();
}

size_t CRAMImpl::heldCount() const { return exhausted_ || !held_ ? 0 : held_->count; }

bool CRAMImpl::syncCodec()
{
    const int64_t at = container_->offset;
    if (codecContainer_ != at || codecSlice_ > slice_) {
        codecContainer_ = -1;
        if (!repositionCodec(at))
            return false;
        codecContainer_ = at;
        codecSlice_ = 0;
    }
    // Slices before this one were taken from another handle: the codec
    // still has to read through them.
    while (codecSlice_ < slice_) {
        const int32_t records = container_->slices[(size_t)codecSlice_].records;
        for (int32_t i = 0; i < records; ++i)
            if (sam_read1(codec_->fp, codec_->hdr, codec_->rec) < 0) {
                codecContainer_ = -1;
                return setError(64, "corrupted or truncated file") == 0;
            }
        stats_.reads += records;
        ++codecSlice_;
    }
    return true;
}

bool CRAMImpl::loadSlice()
{
    next_ = 0;
    if (auto found = share_ ? share_->take(container_->offset, slice_) : nullptr) {
        held_ = std::move(found);
        heldShared_ = true;
        return true;
    }
    // Records another handle may still read are left to it.
    if (!held_ || held_.use_count() > 1) {
        try {
            held_ = share_ ? share_->fresh() : std::make_shared<DecodedSlice>();
        } catch (const std::bad_alloc&) {
            return setError(ENOMEM, std::strerror(ENOMEM)) == 0;
        }
    }
    heldShared_ = false;
    DecodedSlice& d = *held_;
    d.clear(container_->slices[(size_t)slice_].records);
    if (!syncCodec())
        return false;
    if (countedContainer_ != container_->offset) {
        ++stats_.containers;
        countedContainer_ = container_->offset;
    }
    const int32_t records = container_->slices[(size_t)slice_].records;
    ++stats_.slices;
    stats_.reads += records;
    auto failed = [&](const char* why) {
        d.end = DecodedSlice::End::Failed;
        d.errorCode = 64;
        d.error = why;
        codecContainer_ = -1;
        return true;
    };
    for (int32_t i = 0; i < records; ++i) {
        errno = 0;
        const int r = sam_read1(codec_->fp, codec_->hdr, codec_->rec);
        if (r < -1) {
            const std::string mismatch = referenceMismatch();
            if (!mismatch.empty())
                return failed(mismatch.c_str());
            return failed(errno ? std::strerror(errno) : "cram read error");
        }
        if (r == -1) {
            // The codec takes a failed read at a container start for the end:
            // the stream's error state tells them apart.
            hFILE* stream = cram_fd_get_fp(codec_->fp->fp.cram);
            if (stream && herrno(stream))
                return failed(std::strerror(herrno(stream)));
            // Fewer records than the slice headers promise: the data ends here.
            d.end = DecodedSlice::End::Truncated;
            codecContainer_ = -1;
            return true;
        }
        const size_t length = codecRecordLength(codec_->rec);
        if (!length)
            return failed("corrupted or truncated file");
        uint8_t* where = d.append(length);
        if (!where)
            return setError(ENOMEM, std::strerror(ENOMEM)) == 0;
        if (!fromCodecRecord(codec_->rec, length, where, &d.records[d.count]))
            return failed("corrupted or truncated file");
        ++d.count;
    }
    if (slice_ + 1 < (int32_t)container_->slices.size()) {
        codecSlice_ = slice_ + 1;
    } else {
        codecContainer_ = container_->next();
        codecSlice_ = 0;
    }
    return true;
}

std::string CRAMImpl::referenceMismatch()
{
    const CramSlice& s = container_->slices[(size_t)slice_];
    if (s.md5.empty() || s.refId < 0 || s.start < 1 || s.span < 1 || !reference || !codec_ ||
        s.refId >= sam_hdr_nref(codec_->hdr))
        return {};
    const char* contig = sam_hdr_tid2name(codec_->hdr, s.refId);
    if (!contig)
        return {};
    std::string digest;
    try {
        // A copy: the primary handle's stream belongs to the main thread.
        FAHandle fa(*reference);
        Md5 md5;
        const uint32_t begin = (uint32_t)s.start - 1, end = begin + (uint32_t)s.span;
        std::vector<char> bases(4194304);
        for (uint32_t at = begin; at < end;) {
            const uint32_t upto = std::min<uint32_t>(end, at + (uint32_t)bases.size());
            std::string why;
            const int64_t n = fa.fetch(contig, at, upto, bases.data(), &why);
            if (n <= 0)
                break;
            md5.update(bases.data(), (size_t)n);
            at += (uint32_t)n;
        }
        digest = md5.hex();
    } catch (const std::exception&) {
        return {};
    }
    if (digest == s.md5)
        return {};
    return "the reference " + reference->path() + " (-r) does not match it at " + contig + ":" +
           std::to_string(s.start) + "-" + std::to_string((int64_t)s.start + s.span - 1) + ": MD5 " + digest +
           " there, the file expects " + s.md5;
}

void CRAMImpl::shareSlice()
{
    if (!share_ || heldShared_ || !held_ || exhausted_ || held_->end != DecodedSlice::End::Complete)
        return;
    share_->offer(container_->offset, slice_, held_);
    heldShared_ = true;
}

int CRAMImpl::close()
{
    if (codec_)
        finishStats();
    cache_ = nullptr;
    codec_.reset();
    layout_.reset();
    container_ = nullptr;
    held_.reset();
    heldShared_ = false;
    next_ = 0;
    if (share_)
        share_->leave();
    share_.reset();
    if (ownsHeader_ && header) {
        variant::bam_header_release(header);
        std::free(header);
        header = nullptr;
        ownsHeader_ = 0;
    }
    return 0;
}

void CRAMImpl::setReference(FAHandle* ref)
{
    reference = ref;
    cache_ = ref ? CramRef::forHandle(ref) : nullptr;
    if (ref)
        (void)streamsFor(ref->path());
    if (ref && codec_ && hts_set_fai_filename(codec_->fp, ref->path().c_str()) != 0)
        throw RuntimeError(formatError("Failed to open cram file %s: %s\n", path.c_str(), "missing reference"));
}

bool CRAMImpl::applyOptions(const std::map<std::string, std::string>& options)
{
    const char* name = "cram_read_options";
    std::string unknown;
    for (const auto& kv : options) {
        if (isReadKey(kv.first))
            continue;
        if (!unknown.empty())
            unknown += ", ";
        unknown += kv.first;
    }
    if (!unknown.empty()) {
        printCramOptionsHelp(false);
        throw InvalidArgument(formatError("%s: Unknown option keys: %s\n", name, unknown.c_str()));
    }
    for (const char* key : kReadKeys) {
        auto it = options.find(key);
        if (it == options.end())
            continue;
        int v;
        if (!parseSetting(it->second, v))
            throw InvalidArgument(formatError("%s: Invalid %s value %s\n", name, key, it->second.c_str()));
        settings_[key] = v;
        // Slices decoded under other settings are not this handle's.
        if (share_ && share_->handles > 1) {
            share_->leave();
            share_ = std::make_shared<SliceShare>();
        }
        if (!codec_)
            continue;
        int r = 0;
        if (std::strcmp(key, "decode_md") == 0)
            r = hts_set_opt(codec_->fp, CRAM_OPT_DECODE_MD, v);
        else if (std::strcmp(key, "ignore_md5") == 0)
            r = hts_set_opt(codec_->fp, CRAM_OPT_IGNORE_MD5, v);
        if (r < 0)
            throw InvalidArgument(formatError("%s: Invalid %s value %s\n", name, key, it->second.c_str()));
    }
    return true;
}

BAMHandle* CRAMImpl::clone()
{
    if (!codec_)
        return nullptr;
    std::unique_ptr<CRAMImpl> c(new CRAMImpl(path));
    c->settings_ = settings_;
    c->staged_ = staged_;
    c->reference = reference;
    c->index = index;
    c->ownsIndex = 0;
    c->parentCounters = &counters;
    c->statParent_ = this;
    c->share_ = share_;
    if (share_)
        share_->join();
    try {
        c->open("r");
    } catch (const std::exception& e) {
        throw RuntimeError(formatError("Failed to clone cram file %s: %s\n", path.c_str(), e.what()));
    }
    return c.release();
}

void CRAMImpl::setAsync(thread_coop*, IOHandle::BlockCallback, uint64_t, IOHandle::BudgetCallback) {}

BAMHandle::FetchState* CRAMImpl::newFetchState() { return new FetchState(this); }

int CRAMImpl::FetchState::seek(uint64_t offset)
{
    auto* h = static_cast<CRAMImpl*>(handle);
    const uint64_t old = h->tell();
    forgetPrevious();
    ++h->stats().seeks;
    if (h->seek(offset) < 0)
        failRead("corrupted or truncated");
    if ((h->tell() >> 16) != (old >> 16))
        ++h->stats().fseeks;
    // A region inside a slice that spans many regions (few reads over a long
    // stretch) rewinds it for every region: the records it passes over are
    // stepped over here instead of being copied out one by one.
    size_t n = 0;
    while (h->next_ + n < h->heldCount() && classify(&h->held_->records[h->next_ + n]) == Region::Skip)
        ++n;
    h->next_ += n;
    h->stats().records += (int64_t)n;
    h->stats().skipped += (int64_t)n;
    return 0;
}

int CRAMImpl::readHeader()
{
    if (!codec_)
        return setError(EBADF, std::strerror(EBADF));
    variant::bam_header_t* h = toHeader(codec_->hdr);
    if (!h)
        return setError(ENOMEM, std::strerror(ENOMEM));
    if (ownsHeader_ && header) {
        variant::bam_header_release(header);
        std::free(header);
    }
    header = h;
    ownsHeader_ = 1;
    return 0;
}

int CRAMImpl::writeHeader() { return setError(EBADF, "cram write error"); }
int CRAMImpl::writeRecord(variant::bam1_t*) { return setError(EBADF, "cram write error"); }
int CRAMImpl::flush() { return 0; }

// The codec read the header at open; nothing moves.
int CRAMImpl::skipHeader() { return codec_ ? 0 : setError(EBADF, std::strerror(EBADF)); }

void CRAMImpl::setIndex(BamIndexBase* idx)
{
    BAMHandle::setIndex(idx);
    auto* cramIndex = dynamic_cast<CramIndex*>(idx);
    if (codec_ && !codec_->idx && codecReadsIndex()) {
        (void)streamsFor(cramIndex->craiPath());
        codec_->idx = sam_index_load2(codec_->fp, codecPath().c_str(), cramIndex->craiPath().c_str());
    }
}

bool CRAMImpl::advance()
{
    if (exhausted_ || !layout_)
        return true;
    if (!container_) {
        container_ = layout_->at(layout_->firstContainer());
        if (!container_)
            return setError(64, layout_->error().c_str()) == 0;
        if (!enterContainer())
            return false;
    }
    for (;;) {
        if (exhausted_ || next_ < held_->count)
            return true;
        if (held_->end == DecodedSlice::End::Truncated) {
            exhausted_ = true;
            return true;
        }
        if (held_->end == DecodedSlice::End::Failed)
            return setError(held_->errorCode, held_->error.c_str()) == 0;
        if (slice_ + 1 < (int32_t)container_->slices.size()) {
            ++slice_;
            if (!loadSlice())
                return false;
            continue;
        }
        const CramContainer* next = layout_->at(container_->next());
        if (!next)
            return setError(64, layout_->error().c_str()) == 0;
        container_ = next;
        if (!enterContainer())
            return false;
    }
}

int CRAMImpl::readRecord()
{
    if (!codec_)
        return setError(EBADF, std::strerror(EBADF));
    if (!advance())
        return -1;
    if (exhausted_)
        return 0;
    ++next_;
    return 1;
}

int CRAMImpl::bam_read1(variant::bam1_t*& b)
{
    if (atEnd_)
        return 0;
    if (!b) {
        b = variant::bam1_init();
        if (!b)
            return setError(ENOMEM, std::strerror(ENOMEM));
    }
    const int r = readRecord();
    if (r <= 0)
        return r;
    if (!variant::bam1_assign(b, &held_->records[next_ - 1]))
        return setError(ENOMEM, std::strerror(ENOMEM));
    std::string misplaced = variant::bam1_placement_error(b, header);
    if (!misplaced.empty())
        return setError(512, misplaced.c_str());
    return 56;
}

uint64_t CRAMImpl::tell()
{
    if (!layout_)
        return 0;
    // Past the last record of a container the offset still names that
    // container: a cursor's chunk end must not see the last record as beyond it.
    if (!container_)
        return (uint64_t)layout_->firstContainer() << 16;
    if (exhausted_)
        return (uint64_t)container_->offset << 16;
    const int32_t records = container_->slices[(size_t)slice_].records;
    return ((uint64_t)container_->offset << 16) + (uint64_t)slice_ + 1 - ((int64_t)next_ < records ? 1 : 0);
}

bool CRAMImpl::discardTo(int slice)
{
    const CramContainer* c = container_;
    while (!exhausted_ && container_ == c && slice_ < slice) {
        stats_.skipped += (int64_t)(heldCount() - next_);
        next_ = heldCount();
        if (!advance())
            return false;
    }
    return true;
}

bool CRAMImpl::repositionCodec(int64_t offset)
{
    if (codec_->idx) {
        // Rewinding through the index is the codec's one public way to drop
        // its current container; the seek then names the one wanted.
        CodecRange all{HTS_IDX_START, 0, 0};
        if (hts_set_opt(codec_->fp, CRAM_OPT_RANGE, &all) == 0 &&
            cram_seek(codec_->fp->fp.cram, (off_t)offset, SEEK_SET) == 0)
            return true;
    }
    try {
        codec_.reset();
        openCodec();
    } catch (const std::exception&) {
        setError(64, "corrupted or truncated file");
        return false;
    }
    if (cram_seek(codec_->fp->fp.cram, (off_t)offset, SEEK_SET) != 0) {
        setError(64, "corrupted or truncated file");
        return false;
    }
    return true;
}

int CRAMImpl::seek(uint64_t offset)
{
    atEnd_ = false;
    if (!layout_ || !codec_)
        return setError(EBADF, std::strerror(EBADF));
    const int64_t at = (int64_t)(offset >> 16);
    int slice = (int)(offset & 0xffff);
    if (container_ && !exhausted_ && container_->offset == at) {
        if (slice == slice_) {
            ++stats_.rewindSlices;
            next_ = 0;
            return 0;
        }
        if (slice > slice_)
            return discardTo(slice) ? 0 : -1;
    }
    const CramContainer* c = layout_->at(at);
    if (!c)
        return setError(64, layout_->error().c_str());
    if (container_ && !exhausted_ && slice_ < (int32_t)container_->slices.size()) {
        const int64_t left = container_->slices[(size_t)slice_].records - (int64_t)next_;
        stats_.dropped += std::max<int64_t>(0, left);
        // Left half read: the walker whose shard starts inside it may want it.
        if (left > 0)
            shareSlice();
    }
    container_ = c;
    exhausted_ = false;
    countedContainer_ = -1;
    if (!enterContainer())
        return -1;
    if (exhausted_)
        return 0;
    const int n = (int)c->slices.size();
    if (slice >= n) {
        fprintf(stderr, "Cram seek to container (@%ld) slice %d, beyond the number of slices %d. Seek to slice %d instead.\n",
                (long)at, slice, n, n - 1);
        slice = n - 1;
    }
    if (!discardTo(slice))
        return -1;
    // Where a shard starts: the walker whose shard ends in it may want it.
    shareSlice();
    return 0;
}

int CRAMImpl::seekNoCoor()
{
    if (!index || !codec_)
        return -1;
    BamChunkList chunks;
    index->query(-1, UINT32_MAX, UINT32_MAX, chunks);
    if (chunks.empty()) {
        atEnd_ = true;
        return 0;
    }
    ++counters.seeks;
    ++counters.fseeks;
    if (seek(chunks[0].first) < 0) {
        failIfIndexStale();
        throw RuntimeError(formatError("Failed to read %s: %s\n", path.c_str(), "corrupted or truncated"));
    }
    for (;;) {
        int r = readRecord();
        if (r <= 0)
            return r;
        if (held_->records[next_ - 1].core.tid < 0) {
            --next_;  // the next bam_read1 hands it out
            return 0;
        }
    }
}
