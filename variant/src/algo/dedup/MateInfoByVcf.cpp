/*
 * Turns one window's score records into a map that a read can search for its mate's record. load
 * cuts the events into chunks, parses each into its own ScoreInfoTaskData, on the pool when there
 * is one, and merges them on the calling thread. Map keys point at name bytes owned by a chunk's
 * store, so those buffers move into names_ along with the records. Parsing and lookup meet in the
 * name key: the bit kept with a record is the opposite of its writer's.
 */
#include "algo/dedup/MateInfoByVcf.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>

namespace {

constexpr size_t kEventsPerChunk = 20000;
constexpr size_t kNameBufferSize = 1048576;
constexpr uint64_t kCigarLengthLimit = 1u << 28;   // what length << 4 keeps in 32 bits

// Operation code of a CIGAR letter, 0xFF for any other byte below 128.
constexpr std::array<uint8_t, 128> kCigarCodes = [] {
    std::array<uint8_t, 128> t{};
    for (uint8_t& c : t)
        c = 0xFF;
    const char* ops = "MIDNSHP=XB";
    // A letter's index is its operation code, so M is 0, D is 2 and B is 9; reordering the string
    // would change the parsed CIGARs.
    for (uint8_t i = 0; ops[i]; ++i)
        t[(uint8_t)ops[i]] = i;
    return t;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One integer field up to its ';', which is consumed. Values must fit 32 bits
// as a signed or an unsigned number; they are kept as their 32-bit pattern.
bool parseInteger(const char*& p, const char* end, uint32_t& out)
{
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    const uint64_t limit = negative ? 0x80000000ull : 0xFFFFFFFFull;
    uint64_t v = 0;
    for (; p < end && *p != ';'; ++p) {
        if (!isDigit(*p))
            return false;
        v = v * 10 + (uint64_t)(*p - '0');
        // Checking after each digit keeps v far below the 64-bit range, however many digits
        // follow.
        if (v > limit)
            return false;
    }
    if (p == end)
        return false;
    ++p;
    // For -5 this stores 0xFFFFFFFB, which parseRecord's cast to int32_t turns back into -5 for
    // the score.
    out = negative ? (uint32_t)(0 - v) : (uint32_t)v;
    return true;
}

// The CIGAR field up to its ';', which is consumed.
bool parseCigar(const char*& p, const char* end, std::vector<uint32_t>& cigar)
{
    while (p < end && *p != ';') {
        uint64_t length = 0;
        for (; p < end && isDigit(*p); ++p) {
            length = length * 10 + (uint64_t)(*p - '0');
            if (length >= kCigarLengthLimit)
                return false;
        }
        if (p == end)
            return false;
        uint8_t c = (uint8_t)*p;
        if (c >= 128 || kCigarCodes[c] == 0xFF)
            return false;
        // 5S becomes 5 << 4 | 4 = 84.
        cigar.push_back((uint32_t)length << 4 | kCigarCodes[c]);
        ++p;
    }
    if (p == end)
        return false;
    ++p;
    return true;
}

// Names and records enter data only once the integers and the CIGAR have parsed, so a malformed
// record leaves nothing behind.
bool parseRecord(const VCFCache::Event& ev, ScoreInfoTaskData& data)
{
    // Column 5 is INFO; fewer columns leave it out.
    if (ev.count < 6)
        return false;
    const char* p = ev.column(5);
    const char* end = p + ev.columnLength(5);
    ScoreRecord rec;
    uint32_t fields[4];
    for (uint32_t& f : fields)
        if (!parseInteger(p, end, f))
            return false;
    if (!parseCigar(p, end, rec.info.cigar))
        return false;
    rec.pos = ev.pos;
    rec.info.pos5 = fields[0];
    rec.info.score = (int32_t)fields[1];
    rec.info.flags = fields[2];
    rec.info.ordinal = fields[3];
    // The name is the rest of the column, so it may itself contain ';'. The copy adds the
    // terminating zero that scoreNameKey and strcmp rely on.
    rec.name = data.names.add(p, (size_t)(end - p));
    // The bit names the reader of the record, the writer's mate.
    rec.nameKey = scoreNameKey(rec.name, (rec.info.flags & 0x40) ? 0 : 1);
    data.records.push_back(std::move(rec));
    return true;
}

}  // namespace

int32_t scoreNameKey(const char* name, int bit)
{
    uint64_t h = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        h = h * 131 + *p;
    // The shift drops the top bit of the 32; for "AB" h is 65 * 131 + 66 = 8581, and bit 1 gives
    // 17163.
    return (int32_t)((uint32_t)h << 1 | (uint32_t)(bit & 1));
}

const char* NameStore::add(const char* name, size_t length)
{
    size_t need = length + 1;
    // Buffers are never resized, since records and map keys point into them; a name that does not
    // fit starts a new one and the old tail stays unused.
    if (buffers_.empty() || size_ - used_ < need) {
        size_ = std::max(kNameBufferSize, need);
        buffers_.emplace_back(new char[size_]);
        used_ = 0;
    }
    char* out = buffers_.back().get() + used_;
    std::memcpy(out, name, length);
    out[length] = 0;
    used_ += need;
    return out;
}

void NameStore::absorb(NameStore& other)
{
    for (auto& b : other.buffers_)
        buffers_.push_back(std::move(b));
    other.clear();
    // The last buffer taken may belong to other; new names start a fresh one.
    used_ = size_ = 0;
}

void NameStore::clear()
{
    buffers_.clear();
    used_ = size_ = 0;
}

void parseScoreInfo(ScoreInfoTaskData& data, const std::vector<const VCFCache::Event*>& events, size_t begin,
                    size_t end)
{
    data.corrupted = false;
    for (size_t i = begin; i < end; ++i) {
        if (!parseRecord(*events[i], data)) {
            data.corrupted = true;
            data.corruptAt = i;
            return;
        }
    }
}

bool MateInfoByVcf::Key::operator<(const Key& o) const
{
    if (pos != o.pos)
        return pos < o.pos;
    if (nameKey != o.nameKey)
        return nameKey < o.nameKey;
    // Different names can share a key, so the name itself decides last.
    return std::strcmp(name, o.name) < 0;
}

void MateInfoByVcf::load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
                         const std::vector<std::pair<size_t, std::string>>& sources)
{
    static Timer* loadTimer = getTimer("MateInfoByVcf::load");
    static Timer* parseTimer = getTimer("MateInfoByVcf::parse_events");
    static Timer* buildTimer = getTimer("MateInfoByVcf::buildInfoMap");
    TimerScope scope(loadTimer);
    map_.clear();
    names_.clear();

    const size_t n = events.size();
    // 20000 events make one chunk and 20001 make two; no events still make one empty chunk.
    const size_t chunks = n == 0 ? 1 : (n - 1) / kEventsPerChunk + 1;
    std::vector<ScoreInfoTaskData> data(chunks);
    {
        TimerScope parse(parseTimer);
        std::vector<std::future<void>> done;
        for (size_t t = 0; t < chunks; ++t) {
            size_t b = t * kEventsPerChunk, e = std::min(n, b + kEventsPerChunk);
            ScoreInfoTaskData* d = &data[t];
            if (pool)
                done.push_back(pool->submit([d, &events, b, e] { parseScoreInfo(*d, events, b, e); }));
            else
                parseScoreInfo(*d, events, b, e);
        }
        waitFutures(pool, done);
    }
    const ScoreInfoTaskData* corrupted = nullptr;
    {
        TimerScope build(buildTimer);
        // Merging in event order, not in order of completion, makes the first record of a
        // duplicate key win; try_emplace ignores later ones.
        for (ScoreInfoTaskData& d : data) {
            if (!corrupted && d.corrupted)
                corrupted = &d;
            for (ScoreRecord& r : d.records)
                map_.try_emplace(Key{r.pos, r.nameKey, r.name}, std::move(r.info));
            names_.absorb(d.names);
        }
    }
    if (corrupted) {
        const VCFCache::Event& e = *events[corrupted->corruptAt];
        std::string file;
        // Counts are cumulative: with counts 100 and 250, event 100 belongs to the second file.
        // Without a match the message names no file.
        for (const auto& [count, path] : sources)
            if (corrupted->corruptAt < count) {
                file = " " + redactSecrets(path);
                break;
            }
        throw RuntimeError(formatError("Dedup: score info file%s is in incorrect format or corrupted at %s:%u\n",
                                       file.c_str(), e.text, e.pos + 1));
    }
}

MateInfo* MateInfoByVcf::lookup(const Read& read)
{
    if (!read.qname)
        return nullptr;
    // A first-of-pair read searches with bit 1, which parseRecord gave to the record its
    // second-of-pair mate wrote.
    auto it = map_.find(Key{read.pos, scoreNameKey(read.qname, (read.flag & 0x40) ? 1 : 0), read.qname});
    return it == map_.end() ? nullptr : &it->second;
}
