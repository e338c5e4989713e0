/*
 * Groups the members of one duplicate cluster by UMI text, optionally after replacing each UMI
 * with a known design UMI. mapMembers reads the tag and asks the model's virtual correct or
 * correctDual for the text to group under, and buildClustersFromMap turns the resulting map into
 * output clusters. Map keys are bare pointers into read records, a string store or the model's
 * table, so these must stay alive until the clusters are built. prepare has to run before
 * grouping, because the strand suffix it detects decides how keys are cut, and a design has to be
 * loaded before it can correct anything.
 */
#include "algo/umi/BarcodeECCModel.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/filters/BarcodeDistance.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Guards the strand-suffix decision of every model: engines of several
// stages may prepare at once.
std::mutex strandSuffixMutex;

// The type pointer of the read's tag, or null.
const uint8_t* findTag(const BAMRead* read, const char* tag)
{
    // A tag name that is not two characters long counts as a missing tag, not as an error, so with
    // such a name mapMembers files every member as untagged.
    if (!read || !tag || std::strlen(tag) != 2)
        return nullptr;
    return variant::bam1_aux_find(&read->bam, tag);
}

[[noreturn]] void invalidTag(const BAMRead* read, const char* tag, const char* value, const char* stage)
{
    throw RuntimeError(formatError("%s: Invalid %s tag value %s in read %s\n", stage, tag, value,
                                   read->qname ? read->qname : ""));
}

// The tag's text; a value of another type is refused.
const char* textValue(const BAMRead* read, const char* tag, const char* stage)
{
    const uint8_t* type = findTag(read, tag);
    if (!type)
        return nullptr;
    if (*type != 'Z') {
        char shown[64];
        // type points at the type byte and the two tag letters stand just before it, so type - 2
        // is the start of the whole field.
        int n = variant::bam1_aux_format(shown, sizeof shown, type - 2);
        invalidTag(read, tag, n > 5 ? shown + 5 : "?", stage);   // past "XY:t:"
    }
    return reinterpret_cast<const char*>(type + 1);
}

BAMRead* firstRead(BAMRead* m) { return m; }
// A pair is filed under its first read's tag alone; the second read's tag is not looked at.
BAMRead* firstRead(const PairedMember& m) { return m.first; }

// Overloaded so that the cluster templates below work for pairs, which carry two positions, and
// for single reads, which are given one.
void copyPosition(const PairedReadCluster& in, PairedReadCluster& out)
{
    out.pos = in.pos;
    out.posEnd = in.posEnd;
}

void copyPosition(const SingleReadCluster& in, SingleReadCluster& out) { out.pos = in.pos; }

template <class Cluster>
void copyKey(const Cluster& in, Cluster& out)
{
    out.serial = in.serial;
    out.molId = in.molId;
    copyPosition(in, out);
}

// Files each member under its corrected UMI. With a strand suffix the key drops the last two
// characters: "ACGT-TTAG-1" and "ACGT-TTAG-2" both give the nine-character key "ACGT-TTAG", so
// both strands share one family. The correction calls are virtual, so derived models reuse this
// mapping.
template <class Cluster, class Member>
void mapMembers(const BarcodeECCModelBase& model, const Cluster& in, UmiMap<Member>& map, Cluster& untagged,
                SmallStringStore& store)
{
    copyKey(in, untagged);
    const bool suffix = model.strandSuffix() == 1;
    const char* tag = model.umiTag().c_str();
    std::string buffer;
    for (const Member& m : in.reads) {
        const char* value = textValue(firstRead(m), tag, model.stageName());
        if (!value) {
            untagged.reads.push_back(m);
            continue;
        }
        UmiKey key;
        if (suffix) {
            const char* corrected = model.correctDual(value, buffer);
            // A value shorter than the suffix gets length 0, not a negative length that would turn
            // into a huge size in memcmp.
            key.length = std::max<int32_t>((int32_t)std::strlen(corrected) - 2, 0);
            // The buffer is reused for the next member: a key taken from it
            // needs its own copy, made only when the key is new.
            key.text = corrected;
            auto it = map.find(key);
            if (it != map.end()) {
                it->second.push_back(m);
                continue;
            }
            // An unchanged value is the read's own text and outlives the map, so only text sitting
            // in buffer is copied.
            if (corrected != value)
                key.text = store.add(corrected, (size_t)key.length);
            map[key].push_back(m);
        } else {
            // correct returns the read's own text or one the model keeps:
            // both outlive the call.
            const char* corrected = model.correct(value);
            key = {corrected, (int32_t)std::strlen(corrected)};
            map[key].push_back(m);
        }
    }
}

// The key text is copied into umi, so the map and its store may go afterwards. Entries without
// members are skipped because BarcodeECCModelByMatch empties the lists of merged UMIs but leaves
// their keys in the map. Key "ACGT" with molId "7" gives the new molId "ACGT-7".
template <class Cluster, class Member>
void buildClustersFromMap(const Cluster& in, const UmiMap<Member>& map, std::deque<Cluster>& out)
{
    for (const auto& [key, members] : map) {
        if (members.empty())
            continue;
        Cluster& c = out.emplace_back();
        c.serial = in.serial;
        copyPosition(in, c);
        c.reads = members;
        c.umi.assign(key.text, (size_t)key.length);
        c.molId = in.molId.empty() ? c.umi : c.umi + "-" + in.molId;
    }
}

template <class Cluster, class Member>
void groupExact(const BarcodeECCModelBase& model, const Cluster& in, std::deque<Cluster>& out)
{
    // Owns the key texts taken from correctDual's buffer, so it has to live until
    // buildClustersFromMap has returned.
    SmallStringStore store(1048576);
    UmiMap<Member> map;
    map.max_load_factor(1.0f);
    Cluster untagged;
    mapMembers(model, in, map, untagged, store);
    if (!untagged.reads.empty())
        out.push_back(untagged);
    buildClustersFromMap(in, map, out);
}

}  // namespace

size_t UmiKeyHash::operator()(const UmiKey& key) const
{
    // Reads exactly length bytes, as key text has no terminator: "AC" gives 65 * 131 + 67 = 8582.
    // Long keys wrap modulo 2^64, which is defined for unsigned values.
    uint64_t h = 0;
    for (int32_t i = 0; i < key.length; ++i)
        h = h * 131 + (uint8_t)key.text[i];
    return (size_t)h;
}

bool UmiKeyEqual::operator()(const UmiKey& a, const UmiKey& b) const
{
    return a.length == b.length && std::memcmp(a.text, b.text, (size_t)a.length) == 0;
}

const char* getUmi(const BAMRead* read, const char* tag, const char* stage) { return textValue(read, tag, stage); }

int tag_last_digit(const BAMRead* read, const char* tag, const char* stage)
{
    const char* value = textValue(read, tag, stage);
    if (!value || !*value)
        return -1;
    // Not limited to digits: "ACGT-2" gives 2, while a value ending in 'A' gives 17.
    return (int)(uint8_t)value[std::strlen(value) - 1] - '0';
}

BarcodeECCModelBase::BarcodeECCModelBase(std::string umiTag) : tag_(std::move(umiTag)) {}

BarcodeECCModelBase::~BarcodeECCModelBase() = default;

void BarcodeECCModelBase::init() {}

const char* BarcodeECCModelBase::correct(const char* umi) const { return umi; }

// Returning value itself tells mapMembers that nothing changed and no copy is needed.
const char* BarcodeECCModelBase::correctDual(const char* value, std::string&) const { return value; }

void BarcodeECCModelBase::mapPaired(const PairedReadCluster& in, PairedUmiMap& map, PairedReadCluster& untagged,
                                    SmallStringStore& store) const
{
    mapMembers(*this, in, map, untagged, store);
}

void BarcodeECCModelBase::mapSingle(const SingleReadCluster& in, SingleUmiMap& map, SingleReadCluster& untagged,
                                    SmallStringStore& store) const
{
    mapMembers(*this, in, map, untagged, store);
}

void BarcodeECCModelBase::groupPaired(const PairedReadCluster& in, PairedReadClusterArray& out,
                                      std::deque<ReadAndEd>*, thread_coop*) const
{
    groupExact<PairedReadCluster, PairedMember>(*this, in, out);
}

void BarcodeECCModelBase::groupSingle(const SingleReadCluster& in, SingleReadClusterArray& out,
                                      std::deque<ReadAndEd>*, thread_coop*) const
{
    groupExact<SingleReadCluster, BAMRead*>(*this, in, out);
}

// Settles the suffix with double-checked locking: the first test lets later calls return without
// the mutex, and the second, under it, stops a thread that waited from deciding again. Reads
// without the tag are passed over; if none has it the state stays -1 and a later call tries again.
void BarcodeECCModelBase::prepare(const std::vector<Read*>& reads, const char* caller)
{
    if (strandSuffix() != -1)
        return;
    for (Read* r : reads) {
        auto* read = dynamic_cast<BAMRead*>(r);
        const char* value = textValue(read, tag_.c_str(), caller);
        if (!value)
            continue;
        std::lock_guard<std::mutex> lock(strandSuffixMutex);
        if (strandSuffix() != -1)
            return;
        // stage_ and init's results are written before the release store below, so a thread that
        // sees a settled value through the acquire load in strandSuffix() sees them too.
        stage_ = caller;
        init();
        size_t length = std::strlen(value);
        char last = length ? value[length - 1] : 0;
        if (length < 2 || value[length - 2] != '-' || last < '0' || last > '9') {
            strandSuffix_.store(0, std::memory_order_release);
            return;
        }
        strandSuffix_.store(1, std::memory_order_release);
        // "ACGT-1" is accepted here, while "ACGT-3" or a bare "-1" goes on to the exception.
        if (length >= 3 && last <= '2')
            return;
        invalidTag(read, tag_.c_str(), value, caller);
    }
}

void buildPairedClusters(const PairedReadCluster& in, const PairedUmiMap& map, PairedReadClusterArray& out)
{
    buildClustersFromMap(in, map, out);
}

void buildSingleClusters(const SingleReadCluster& in, const SingleUmiMap& map, SingleReadClusterArray& out)
{
    buildClustersFromMap(in, map, out);
}

BarcodeECCModelWithDesign::~BarcodeECCModelWithDesign() = default;

const char* BarcodeECCModelWithDesign::correct(const char* umi) const
{
    auto it = table_.find(umi);
    return it == table_.end() ? umi : it->second;
}

// Both ranges are taken from the unchanged text: "ACGT-TTAG-1" gives [0, 4) and [5, 9). Without a
// dash the first half is the whole value and the second is empty and skipped.
const char* BarcodeECCModelWithDesign::correctDual(const char* value, std::string& buffer) const
{
    buffer = value;
    size_t firstDash = buffer.find('-');
    size_t halves[2][2];
    halves[0][0] = 0;
    halves[0][1] = firstDash == std::string::npos ? buffer.size() : firstDash;
    halves[1][0] = firstDash == std::string::npos ? buffer.size() : firstDash + 1;
    size_t secondDash = firstDash == std::string::npos ? std::string::npos : buffer.find('-', firstDash + 1);
    halves[1][1] = secondDash == std::string::npos ? buffer.size() : secondDash;
    int changed = 0;
    std::string half;
    // Second half first, so that a first half of another length cannot move it.
    for (int h = 1; h >= 0; --h) {
        size_t begin = halves[h][0], end = halves[h][1];
        if (begin >= end)
            continue;
        half.assign(buffer, begin, end - begin);
        const char* fixed = correct(half.c_str());
        // correct returns the stored design even for text that already equals it, so a different
        // pointer alone does not mean a change; the texts are compared too.
        if (fixed != half.c_str() && half != fixed) {
            buffer.replace(begin, end - begin, fixed);
            ++changed;
        }
    }
    return changed ? buffer.c_str() : value;
}

// Splits the sorted counts at the widest relative gap. Counts 1, 4, 100, 144 give root ratios 2, 5
// and 1.2, so k is 1 and the barcodes counted 100 and 144 become the design. On equal ratios the
// lower gap stays. With fewer than two entries k stays -1 and whatever is there gets loaded.
bool BarcodeECCModelWithDesign::buildDesignTable(std::vector<std::pair<int64_t, std::string>> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int32_t k = -1;
    double best = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        double ratio = std::sqrt((double)entries[i].first) / std::sqrt((double)entries[i - 1].first);
        if (k < 0 || ratio > best) {
            best = ratio;
            k = (int32_t)i - 1;
        }
    }
    fprintf(stderr, "k_min = %d cnt = %" PRId64 "\n", k, k < 0 ? int64_t(0) : entries[(size_t)k].first);
    std::vector<std::string> designs;
    for (size_t i = (size_t)(k + 1); i < entries.size(); ++i)
        designs.push_back(entries[i].second);
    return loadDesign(designs);
}

bool BarcodeECCModelWithDesign::loadDesign(const std::vector<std::string>& designs)
{
    for (const std::string& d : designs)
        if (d.size() != designs.front().size()) {
            fprintf(stderr, "Design barcodes differ in length: %s and %s\n", designs.front().c_str(), d.c_str());
            return false;
        }
    // Fewer than two designs leave this at INT_MAX, which passes the check below; an empty list
    // therefore loads nothing and still returns true.
    int32_t edMin = INT_MAX;
    for (size_t i = 0; i < designs.size(); ++i)
        for (size_t j = i + 1; j < designs.size(); ++j)
            edMin = std::min(edMin, hammingDistance(designs[i].c_str(), designs[j].c_str(), (int32_t)designs[i].size()));
    fprintf(stderr, "ed_min = %d\n", edMin);
    if (edMin < 2)
        return false;
    static const char kLetters[] = "ACGTN";
    // Runs from the last design to the first because insert_or_assign overwrites: for the designs
    // "AA" and "CC" the shared variant "AC" ends up with "AA".
    for (size_t i = designs.size(); i-- > 0;) {
        const std::string& b = designs[i];
        // The size includes the terminator, since correct hands these texts out as C strings.
        const char* design = store_.add(b.c_str(), b.size() + 1);
        table_.insert_or_assign(design, design);
        std::string variant = b;
        for (size_t p = 0; p < b.size(); ++p) {
            for (const char* x = kLetters; *x; ++x) {
                if (*x == b[p])
                    continue;
                variant[p] = *x;
                table_.insert_or_assign(store_.add(variant.c_str(), variant.size() + 1), design);
            }
            // Puts the design's base back, so that each variant differs from it at one position
            // only.
            variant[p] = b[p];
        }
    }
    return true;
}
