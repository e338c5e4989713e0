#include "readdata/cram/CramEncoder.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramCodecFiles_internal.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramOutput_internal.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramStream.h"
#include "readdata/cram/ReferenceDigests.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/reference/FAHandle.h"

#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

struct CramEncoder::Setting {
    int option;        // hts_fmt_option
    bool text;         // passed as a C string, else as an int
    int value;
    std::string textValue;
};

// A codec file writing into memory (bytes, or an anonymous memory file when
// htslib's stream interface is unusable), with the header it was given (the
// codec keeps a copy).
struct CramEncoder::CodecFile {
    std::shared_ptr<std::string> bytes;
    int mem = -1;
    htsFile* fp = nullptr;
    sam_hdr_t* header = nullptr;

    ~CodecFile()
    {
        if (fp)
            (void)hts_close(fp);
        if (header)
            sam_hdr_destroy(header);
        if (mem >= 0)
            ::close(mem);
    }
};

// The reference bases every encode of one output shares: holder loaded them
// and keeps them alive. The codec counts the files sharing them without a
// lock of its own, so joining and leaving happen under lock.
struct CramEncoder::SharedReference {
    CodecFile holder;
    refs_t* refs = nullptr;
    std::mutex lock;
};

// A codec file kept open over the batches of one lane (see the header). The
// codec holds a batch's last container until a record arrives that cannot
// join it: a full one (pending) leaves with the lane's next batch. Any other
// is pushed out by a closing record, whose own container leaves with the
// next batch and is dropped there (it makes the codec try every compression
// again, so it is kept rare).
struct CramLane {
    const CramEncoder* encoder = nullptr;
    CramEncoder::CodecFile file;
    bam1_t* record = nullptr;
    bool joined = false;
    bool started = false;  // the header container is taken
    bool closing = false;  // a closing record waits in the codec
    int64_t pending = 0;   // records of the last batch the codec holds
    bool broken = false;   // the lane takes no more batches
    // The bytes last taken from the codec; it and the codec's buffer trade
    // places, so both keep their memory from batch to batch.
    std::string taken;
    std::mutex busy;

    ~CramLane()
    {
        if (file.fp && joined) {
            std::lock_guard<std::mutex> lock(encoder->shared_->lock);
            (void)hts_close(file.fp);
            file.fp = nullptr;
        }
        if (record)
            bam_destroy1(record);
    }
};

namespace {

const char kOptionName[] = "cram_write_options";

const char* const kWriteKeys[] = {"verbose",  "prefix",     "reads_per_slice",     "slices_per_container",
                                  "bases_per_container", "embed_ref", "no_ref", "compressor",
                                  "version",  "multi_ref_per_slice", "compression_level"};
const char* const kIgnoredKeys[] = {"bam_compression", "async_pool_mem"};

bool known(const std::string& key)
{
    for (const char* k : kWriteKeys)
        if (key == k)
            return true;
    for (const char* k : kIgnoredKeys)
        if (key == k)
            return true;
    return false;
}

[[noreturn]] void invalid(const char* key, const std::string& value)
{
    throw InvalidArgument(formatError("%s: Invalid %s value %s\n", kOptionName, key, value.c_str()));
}

// Our record as the codec's: the name padded with NULs to a multiple of 4,
// as htslib keeps it.
bool toCodecRecord(const variant::bam1_t& src, bam1_t* dst)
{
    const variant::bam1_core_t& c = src.core;
    const int nameLength = c.l_read_name;
    const int pad = (4 - nameLength % 4) % 4;
    const size_t length = (size_t)src.data_len + (size_t)pad;
    if (length > INT32_MAX || nameLength < 1 || src.data_len < nameLength)
        return false;
    if ((size_t)dst->m_data < length) {
        uint8_t* grown = (uint8_t*)std::realloc(dst->data, length);
        if (!grown)
            return false;
        dst->data = grown;
        dst->m_data = (uint32_t)length;
    }
    std::memcpy(dst->data, src.data, (size_t)nameLength);
    std::memset(dst->data + nameLength, 0, (size_t)pad);
    std::memcpy(dst->data + nameLength + pad, src.data + nameLength, (size_t)(src.data_len - nameLength));
    dst->l_data = (int)length;
    bam1_core_t& d = dst->core;
    d.tid = c.tid;
    d.pos = c.pos;
    d.bin = c.bin;
    d.qual = c.qual;
    d.l_extranul = (uint8_t)pad;
    d.flag = c.flag;
    d.l_qname = (uint16_t)(nameLength + pad);
    d.n_cigar = c.n_cigar_op;
    d.l_qseq = c.l_seq;
    d.mtid = c.mtid;
    d.mpos = c.mpos;
    d.isize = c.isize;
    return true;
}

std::string codecError(const char* what)
{
    return errno ? std::string(what) + ": " + std::strerror(errno) : std::string(what);
}

// An unplaced record: the codec encodes the container before it at once.
bool writeClosing(htsFile* fp, sam_hdr_t* header, bam1_t* b)
{
    return bam_set1(b, 1, "*", BAM_FUNMAP, -1, -1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0) >= 0 &&
           sam_write1(fp, header, b) >= 0;
}

std::mutex registryLock;
std::map<std::string, std::weak_ptr<CramEncoder>>& registry()
{
    static std::map<std::string, std::weak_ptr<CramEncoder>> r;
    return r;
}

}  // namespace


CramEncoder::CramEncoder() = default;

CramEncoder::~CramEncoder()
{
    if (preloader_.joinable())
        preloader_.join();
}

std::shared_ptr<CramEncoder> CramEncoder::forOutput(const std::string& fileId, const variant::bam_header_t* header,
                                                    FAHandle* reference, const WriterOptions& options)
{
    std::string key = fileId + '\n' + (reference ? reference->path() : std::string()) + '\n';
    for (const auto& [k, v] : options)
        key += k + '=' + v + '\n';
    if (header && header->text)
        key.append(header->text, header->l_text);
    keepCodecBuffers();
    std::lock_guard<std::mutex> lock(registryLock);
    auto& r = registry();
    for (auto it = r.begin(); it != r.end();)
        it = it->second.expired() ? r.erase(it) : std::next(it);
    if (auto found = r[key].lock())
        return found;
    std::shared_ptr<CramEncoder> made(new CramEncoder);
    made->settle(fileId, header, reference, options);
    r[key] = made;
    return made;
}

void CramEncoder::settle(const std::string& fileId, const variant::bam_header_t* header, FAHandle* reference,
                         const WriterOptions& options)
{
    fileId_ = fileId;
    std::string unknown;
    for (const auto& kv : options) {
        if (known(kv.first))
            continue;
        if (!unknown.empty())
            unknown += ", ";
        unknown += kv.first;
    }
    if (!unknown.empty()) {
        printCramOptionsHelp(true);
        throw InvalidArgument(formatError("%s: Unknown option keys: %s\n", kOptionName, unknown.c_str()));
    }
    int64_t perSlice = 10000, slices = 1;
    bool noRef = false;
    // The system's containers hold one slice unless the options say otherwise.
    settings_.push_back({CRAM_OPT_SLICES_PER_CONTAINER, false, 1, {}});
    for (const char* key : kWriteKeys) {
        auto it = options.find(key);
        if (it == options.end())
            continue;
        const std::string& v = it->second;
        const std::string k = key;
        if (k == "bases_per_container")
            invalid(key, v);  // the writers' own key; it has no codec setting
        if (k == "compressor") {
            std::vector<std::string> items;
            split(v, "+", items);
            for (const std::string& item : items) {
                if (item == "bzip2")
                    settings_.push_back({CRAM_OPT_USE_BZIP2, false, 1, {}});
                else if (item == "lzma")
                    settings_.push_back({CRAM_OPT_USE_LZMA, false, 1, {}});
                else if (item == "rans")
                    settings_.push_back({CRAM_OPT_USE_RANS, false, 1, {}});
                else if (item != "gzip")
                    invalid(key, item);
            }
            continue;
        }
        if (k == "prefix") {
            settings_.push_back({CRAM_OPT_PREFIX, true, 0, v});
            continue;
        }
        if (k == "version") {
            const bool shape = v.size() >= 3 && v[1] == '.' && (v[0] == '2' || v[0] == '3');
            if (!shape)
                invalid(key, v);  // the container reader here knows majors 2 and 3
            settings_.push_back({CRAM_OPT_VERSION, true, 0, v});
            major_ = v[0] - '0';
            continue;
        }
        const int n = (int)cramWriteInteger(options, k, 0);
        static const std::map<std::string, int> kInteger = {
            {"verbose", CRAM_OPT_VERBOSITY},          {"reads_per_slice", CRAM_OPT_SEQS_PER_SLICE},
            {"slices_per_container", CRAM_OPT_SLICES_PER_CONTAINER}, {"embed_ref", CRAM_OPT_EMBED_REF},
            {"no_ref", CRAM_OPT_NO_REF},              {"multi_ref_per_slice", CRAM_OPT_MULTI_SEQ_PER_SLICE},
            {"compression_level", HTS_OPT_COMPRESSION_LEVEL}};
        settings_.push_back({kInteger.at(k), false, n, {}});
        if (k == "reads_per_slice")
            perSlice = n;
        else if (k == "slices_per_container")
            slices = n;
        else if (k == "no_ref")
            noRef = n != 0;
        else if (k == "multi_ref_per_slice" && n != 0)
            grouped_ = false;
    }
    recordsPerContainer_ = std::max<int64_t>(1, perSlice * slices);
    // The codec's own limit of a slice, as it derives it.
    basesPerSlice_ = perSlice * 500;
    // Slices cut by bases would end several-slice containers early.
    if (slices != 1)
        grouped_ = false;
    if (!reference && !noRef)
        throw InvalidArgument(lookupErrorFormat("CramWriter: cram output requires reference"));
    if (reference)
        referencePath_ = reference->path();

    if (!header || !header->text)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", fileId.c_str(), "no header"));
    sam_hdr_t* h = sam_hdr_parse(header->l_text, header->text);
    if (!h)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", fileId.c_str(), "corrupted or invalid header"));
    struct Free {
        sam_hdr_t* h;
        ~Free() { sam_hdr_destroy(h); }
    } freeHeader{h};
    if (sam_hdr_nref(h) != header->n_ref)
        throw RuntimeError(
            formatError("Failed to write to %s: %s\n", fileId.c_str(), "the header text does not list its contigs"));
    // The codec digests every contig that lacks an M5 whenever it writes a
    // header: done once here, so each container's encode reads only its span.
    if (reference && !noRef) {
        std::vector<std::pair<std::string, int64_t>> missing;
        kstring_t ks = KS_INITIALIZE;
        for (int i = 0; i < header->n_ref; ++i)
            if (sam_hdr_find_tag_id(h, "SQ", "SN", header->ref_name[i], "M5", &ks) < 0)
                missing.emplace_back(header->ref_name[i], (int64_t)header->ref_len[i]);
        ks_free(&ks);
        if (!missing.empty()) {
            const std::vector<std::string> digests = referenceDigests(CramRef::forHandle(reference), missing);
            for (size_t i = 0; i < missing.size(); ++i)
                if (sam_hdr_update_line(h, "SQ", "SN", missing[i].first.c_str(), "M5", digests[i].c_str(), NULL) < 0)
                    throw RuntimeError(formatError("Failed to write to %s: %s\n", fileId.c_str(), "header update"));
        }
    }
    const char* text = sam_hdr_str(h);
    headerText_ = text ? text : "";

    std::string file, error;
    if (!run(nullptr, false, file, error))
        throw RuntimeError(formatError("Failed to write to %s: %s\n", fileId.c_str(), error.c_str()));
    std::vector<Piece> pieces;
    if (!splitFile(file, major_, pieces) || pieces.size() < 2)
        throw RuntimeError(formatError("Failed to write to %s: %s\n", fileId.c_str(), "cram write error"));
    prefix_ = file.substr(0, pieces.front().offset + pieces.front().size);
    eof_ = file.substr(pieces.back().offset);
    shareReference(header, reference);
}

bool CramEncoder::open(CodecFile& file, std::string& error, bool lane) const
{
    // The codec writes through an hFILE; the bytes stay readable after the
    // close that finishes them.
    hFILE* hf = nullptr;
    if (codecStreamsUsable()) {
        file.bytes = std::make_shared<std::string>();
        MemoryIOHandle* io = lane ? newLaneFile(file.bytes) : newKeptBytesFile(file.bytes);
        hf = openCodecStream(io, "w");
        if (!hf) {
            delete io;
            errno = ENOMEM;
            error = codecError("cram write error");
            return false;
        }
    } else {
        file.mem = memfd_create("cram-container", MFD_CLOEXEC);
        if (file.mem < 0) {
            error = codecError("cram write error");
            return false;
        }
        const int w = dup(file.mem);
        hf = w >= 0 ? hdopen(w, "w") : nullptr;
        if (!hf) {
            if (w >= 0)
                ::close(w);
            error = codecError("cram write error");
            return false;
        }
    }
    file.fp = hts_hopen(hf, fileId_.c_str(), "wc");
    if (!file.fp) {
        if (hclose(hf) != 0) {
            // Reported as the failed open below.
        }
        error = codecError("cram write error");
        return false;
    }
    if (!referencePath_.empty() && hts_set_fai_filename(file.fp, referencePath_.c_str()) != 0) {
        error = "missing reference";
        return false;
    }
    for (const Setting& s : settings_) {
        const int r = s.text ? hts_set_opt(file.fp, (enum hts_fmt_option)s.option, s.textValue.c_str())
                             : hts_set_opt(file.fp, (enum hts_fmt_option)s.option, s.value);
        if (r < 0) {
            error = "option rejected by the codec";
            return false;
        }
    }
    file.header = sam_hdr_parse(headerText_.size(), headerText_.c_str());
    if (!file.header || sam_hdr_write(file.fp, file.header) < 0) {
        error = codecError("cram write error");
        return false;
    }
    return true;
}

void CramEncoder::shareReference(const variant::bam_header_t* header, FAHandle* reference)
{
    if (referencePath_.empty())
        return;
    for (const Setting& s : settings_)
        if ((s.option == CRAM_OPT_NO_REF && s.value) || (s.option == CRAM_OPT_MULTI_SEQ_PER_SLICE && s.value > 0))
            return;
    CodecFile file;
    std::string error;
    if (!open(file, error))
        return;  // each encode then reads the reference itself, and reports the failure
    refs_t* refs = cram_get_refs(file.fp);
    if (!refs)
        return;
    shared_ = std::make_unique<SharedReference>();
    shared_->refs = refs;
    std::swap(shared_->holder.fp, file.fp);
    std::swap(shared_->holder.mem, file.mem);
    std::swap(shared_->holder.bytes, file.bytes);
    std::swap(shared_->holder.header, file.header);
    if (!reference)
        return;
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    reference->getContigs(contigs, positions);
    preloadable_.assign((size_t)header->n_ref, 0);
    for (int i = 0; i < header->n_ref; ++i) {
        auto it = positions.find(header->ref_name[i]);
        preloadable_[(size_t)i] = it != positions.end() && contigs[it->second].end == header->ref_len[i];
    }
}

void CramEncoder::preload(int32_t tid) const
{
    if (preloadAsked_.load(std::memory_order_relaxed) || preloadAsked_.exchange(true))
        return;
    if (!shared_ || tid < 0 || (size_t)tid >= preloadable_.size() || !preloadable_[(size_t)tid])
        return;
    try {
        preloader_ = std::thread([this, tid] { warm(tid); });
    } catch (const std::system_error&) {
        // The encodes load the contig themselves.
    }
}

void CramEncoder::warm(int32_t tid) const
{
    CodecFile file;
    std::string error;
    bam1_t* b = bam_init1();
    bool joined = false;
    if (b && open(file, error)) {
        {
            std::lock_guard<std::mutex> lock(shared_->lock);
            joined = hts_set_opt(file.fp, CRAM_OPT_SHARED_REF, shared_->refs) == 0;
        }
        // The unplaced record makes the placed one's container encode here,
        // outside the lock that closing takes.
        const uint32_t match = 1u << BAM_CIGAR_SHIFT | BAM_CMATCH;
        if (joined && bam_set1(b, 1, "*", 0, tid, 0, 0, 1, &match, -1, -1, 0, 1, "N", nullptr, 0) >= 0 &&
            sam_write1(file.fp, file.header, b) >= 0)
            (void)writeClosing(file.fp, file.header, b);
    }
    if (file.fp) {
        if (joined) {
            std::lock_guard<std::mutex> lock(shared_->lock);
            (void)hts_close(file.fp);
        } else {
            (void)hts_close(file.fp);
        }
        file.fp = nullptr;
    }
    if (b)
        bam_destroy1(b);
}

bool CramEncoder::canContinue(size_t records, int64_t bases) const
{
    // After two slices of fewer records than this the codec packs the next
    // contigs into one slice.
    const int64_t small = recordsPerContainer_ / 4 + 10;
    return grouped_ && (int64_t)records >= small && bases < basesPerSlice_;
}

bool CramEncoder::canShare(const CramBatch& batch) const
{
    if (!shared_)
        return false;
    // The closing record is unplaced: it ends a container of placed reads only.
    for (size_t i = 0; i < batch.count(); ++i)
        if (batch.span(i).tid < 0)
            return false;
    return true;
}

bool CramEncoder::run(const CramBatch* batch, bool share, std::string& out, std::string& error) const
{
    CodecFile file;
    bam1_t* b = nullptr;
    bool ok = false;
    bool joined = false;
    do {
        if (!open(file, error))
            break;
        if (share) {
            std::lock_guard<std::mutex> lock(shared_->lock);
            if (hts_set_opt(file.fp, CRAM_OPT_SHARED_REF, shared_->refs) != 0) {
                error = "cram write error";
                break;
            }
            joined = true;
        }
        b = bam_init1();
        if (!b) {
            error = "out of memory";
            break;
        }
        size_t i = 0;
        const size_t n = batch ? batch->count() : 0;
        for (; i < n; ++i) {
            variant::bam1_t view{};
            if (!toCodecRecord(batch->record(i, view), b)) {
                error = "out of memory";
                break;
            }
            if (sam_write1(file.fp, file.header, b) < 0) {
                error = codecError("cram write error");
                break;
            }
        }
        if (i != n)
            break;
        // The codec encodes a container when a record of another contig
        // arrives, or when it closes. Closing must hold the lock (it leaves
        // the shared reference), so an unplaced record makes the batch's
        // last container encode here, in parallel, and the close encodes
        // only that record, which cut() drops.
        if (joined && !writeClosing(file.fp, file.header, b)) {
            error = codecError("cram write error");
            break;
        }
        ok = true;
    } while (false);
    if (file.fp) {
        errno = 0;
        int closed;
        if (joined) {
            std::lock_guard<std::mutex> lock(shared_->lock);
            closed = hts_close(file.fp);
        } else {
            closed = hts_close(file.fp);
        }
        file.fp = nullptr;
        if (ok && closed != 0) {
            ok = false;
            error = codecError("cram write error");
        }
    }
    if (b)
        bam_destroy1(b);
    if (ok && file.bytes) {
        out.swap(*file.bytes);
    } else if (ok && !slurp(file.mem, out)) {
        ok = false;
        error = codecError("cram write error");
    }
    return ok;
}


bool CramEncoder::cut(const CramBatch& batch, const std::string& file, bool closed, EncodedContainers& out) const
{
    std::vector<Piece> pieces;
    // The header container first, the end-of-file container last, and the
    // closing record's container before it.
    const size_t around = closed ? 3 : 2;
    if (!splitFile(file, major_, pieces) || pieces.size() < around)
        return false;
    const size_t end = pieces.size() - (closed ? 2 : 1);
    // Alone in its container, or the codec put it with the batch's records.
    if (closed && !isClosing(pieces[end].header))
        return false;
    out.bytes.clear();
    out.entries.clear();
    out.containers.clear();
    return cutPieces(batch, file, pieces, 1, end, major_, out);
}

int CramEncoder::encodeTogether(const CramBatch& batch, EncodedContainers& out, std::string& error) const
{
    std::string file;
    if (canShare(batch)) {
        if (!run(&batch, true, file, error))
            return -1;
        if (cut(batch, file, true, out))
            return 1;
        // The codec kept the closing record with the batch (a container of
        // several contigs): encode it again the plain way.
    }
    if (!run(&batch, false, file, error))
        return -1;
    return cut(batch, file, false, out) ? 1 : 0;
}

bool CramEncoder::encode(const CramBatch& batch, EncodedContainers& out, std::string& error) const
{
    out.headBytes = out.headEntries = out.headContainers = 0;
    out.deferred = false;
    const int together = encodeTogether(batch, out, error);
    if (together != 0)
        return together > 0;
    const std::vector<size_t>& ends = batch.ends();
    if (ends.size() < 2) {
        error = "cram write error";
        return false;
    }
    // Each container alone, as the codec did not end them all where the
    // batch does.
    out.bytes.clear();
    out.entries.clear();
    out.containers.clear();
    CramBatch part;
    EncodedContainers one;
    size_t first = 0;
    for (size_t last : ends) {
        part.clear();
        part.copy(batch, first, last);
        if (encodeTogether(part, one, error) <= 0) {
            if (error.empty())
                error = "cram write error";
            return false;
        }
        appendContainers(out, one);
        first = last;
    }
    return true;
}

void CramLaneDeleter::operator()(CramLane* lane) const { delete lane; }

CramLanePtr CramEncoder::newLane() const
{
    CramLanePtr lane(new CramLane);
    lane->encoder = this;
    return lane;
}

bool CramEncoder::laneBytes(CramLane& lane, bool close, std::string& bytes, std::vector<CramPiece>& pieces,
                            std::string& error) const
{
    CodecFile& file = lane.file;
    if ((close && !writeClosing(file.fp, file.header, lane.record)) || hflush(cram_fd_get_fp(file.fp->fp.cram)) != 0) {
        lane.broken = true;
        error = codecError("cram write error");
        return false;
    }
    bytes.clear();
    bytes.swap(*file.bytes);
    pieces.clear();
    size_t at = 0;
    if (!lane.started) {
        // The file definition and the header container come first.
        std::vector<Piece> head;
        if (bytes.size() < kDefinitionSize || std::memcmp(bytes.data(), "CRAM", 4) != 0 ||
            !splitFrom(bytes, kDefinitionSize, major_, head) || head.empty()) {
            lane.broken = true;
            error = "cram write error";
            return false;
        }
        at = head.front().offset + head.front().size;
        lane.started = true;
    }
    if (!splitFrom(bytes, at, major_, pieces)) {
        lane.broken = true;
        error = "cram write error";
        return false;
    }
    return true;
}

bool CramEncoder::laneHead(CramLane& lane, const std::string& bytes, std::vector<CramPiece>& pieces, size_t& next,
                           EncodedContainers& out, std::string& error) const
{
    next = 0;
    if (lane.closing) {
        if (pieces.empty() || !isClosing(pieces.front().header)) {
            lane.broken = true;
            error = "cram write error";
            return false;
        }
        next = 1;
        lane.closing = false;
    }
    if (lane.pending > 0) {
        std::vector<Piece> rest(pieces.begin() + (long)next, pieces.end());
        const long used = cutHead(bytes, rest, lane.pending, major_, out);
        if (used < 0) {
            lane.broken = true;
            error = "cram write error";
            return false;
        }
        next += (size_t)used;
        lane.pending = 0;
    }
    out.headBytes = out.bytes.size();
    out.headEntries = out.entries.size();
    out.headContainers = out.containers.size();
    return true;
}

bool CramEncoder::finish(CramLane& lane, EncodedContainers& out, std::string& error) const
{
    std::lock_guard<std::mutex> busy(lane.busy);
    out = EncodedContainers();
    if (lane.pending == 0)
        return true;
    std::string& bytes = lane.taken;
    std::vector<Piece> pieces;
    size_t next = 0;
    if (!laneBytes(lane, true, bytes, pieces, error) || !laneHead(lane, bytes, pieces, next, out, error))
        return false;
    lane.closing = true;
    return true;
}

int CramEncoder::encodeInLane(const CramBatch& batch, EncodedContainers& out, std::string& error, CramLane& lane) const
{
    out = EncodedContainers();
    bool fits = grouped_ && !lane.broken && canShare(batch) && codecStreamsUsable();
    // A small container lets the codec pack the next contigs into one slice
    // (see canContinue), which would follow the lane into its next batches.
    const int64_t small = recordsPerContainer_ / 4 + 10;
    std::vector<size_t> ends = batch.ends();
    if (ends.empty() || ends.back() != batch.count())
        ends.push_back(batch.count());
    size_t start = 0;
    for (size_t k = 0; k < ends.size(); ++k) {
        const size_t end = ends[k];
        fits = fits && (int64_t)(end - start) >= small;
        // The codec ends a container itself only when it is full or the
        // contig changes.
        if (k + 1 < ends.size())
            fits = fits && ((int64_t)(end - start) == recordsPerContainer_ ||
                            batch.span(end).tid != batch.span(end - 1).tid);
        start = end;
    }
    if (!fits) {
        // The lane's held container leaves first.
        if (lane.broken)
            return 0;
        return finish(lane, out, error) ? 0 : -1;
    }
    std::lock_guard<std::mutex> busy(lane.busy);
    CodecFile& file = lane.file;
    if (!file.fp) {
        if (!open(file, error, true)) {
            lane.broken = true;
            return -1;
        }
        std::lock_guard<std::mutex> lock(shared_->lock);
        if (hts_set_opt(file.fp, CRAM_OPT_SHARED_REF, shared_->refs) != 0) {
            lane.broken = true;
            error = "cram write error";
            return -1;
        }
        lane.joined = true;
    }
    if (!lane.record && !(lane.record = bam_init1())) {
        lane.broken = true;
        error = "out of memory";
        return -1;
    }
    for (size_t i = 0; i < batch.count(); ++i) {
        variant::bam1_t view{};
        if (!toCodecRecord(batch.record(i, view), lane.record) ||
            sam_write1(file.fp, file.header, lane.record) < 0) {
            lane.broken = true;
            error = codecError("cram write error");
            return -1;
        }
    }
    std::string& bytes = lane.taken;
    std::vector<Piece> pieces;
    size_t next = 0;
    if (!laneBytes(lane, false, bytes, pieces, error) || !laneHead(lane, bytes, pieces, next, out, error))
        return -1;
    // Containers the codec ended elsewhere (cut by bases): the lane is
    // given up, the batch encoded as encode() does.
    auto giveUp = [&] {
        lane.broken = true;
        out.bytes.resize(out.headBytes);
        out.entries.resize(out.headEntries);
        out.containers.resize(out.headContainers);
        out.deferred = false;
        return 0;
    };
    size_t covered = 0;
    if (!cutPieces(batch, bytes, pieces, next, pieces.size(), major_, out, &covered))
        return giveUp();
    const size_t lastStart = ends.size() >= 2 ? ends[ends.size() - 2] : 0;
    const int64_t held = (int64_t)(batch.count() - covered);
    if (held == recordsPerContainer_ && covered == lastStart) {
        // A full container: the codec ends it at the next record.
        lane.pending = held;
        out.deferred = true;
        return 1;
    }
    if (held > 0) {
        // Pushed out now; the closing record's container leaves next time.
        if (!laneBytes(lane, true, bytes, pieces, error)) 
            return -1;
        lane.pending = held;
        EncodedContainers tail;
        size_t used = 0;
        if (!laneHead(lane, bytes, pieces, used, tail, error) || used != pieces.size()) {
            error.clear();
            return giveUp();
        }
        appendContainers(out, tail);
        lane.closing = true;
    }
    return 1;
}

bool CramEncoder::encode(const CramBatch& batch, EncodedContainers& out, std::string& error, CramLane& lane) const
{
    const int inLane = encodeInLane(batch, out, error, lane);
    if (inLane != 0)
        return inLane > 0;
    // out holds the lane's last container, if any: the batch follows it.
    EncodedContainers body;
    if (!encode(batch, body, error))
        return false;
    appendContainers(out, body);
    return true;
}
