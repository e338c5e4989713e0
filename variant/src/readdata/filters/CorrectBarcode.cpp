/*
 * Reads a raw barcode from a record's tags and either writes its whitelisted form into another tag
 * or, when checkEd is nonzero, only measures its distance to the corrected tag already there.
 * setOptions comes first, then init, which fixes the distance parameters and loads the list, then
 * clone and apply. decide makes the choice for both record paths, and a null result drops the
 * read. Clones share the list but count distances on their own; their destructors add the counts
 * to the parent, and the first instance prints the table.
 */
#include "readdata/filters/CorrectBarcode.h"

#include "readdata/filters/BarcodeWhitelist.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include "base/BinaryBytes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using variant::bam1_t;

namespace {

// Slots 0 to 14 count exact distances; the last one collects 15 and above, and also barcodes met
// with an empty whitelist.
constexpr int kCounters = 16;

// The text value of a tag, or null when the record lacks it or holds it in
// another type (the value would not be text).
const char* tagText(const bam1_t* b, const std::string& tag)
{
    return variant::bam1_aux_to_string(variant::bam1_aux_find(b, tag.c_str()));
}

bool isTagName(const std::string& s)
{
    // The casts matter: isalpha and isalnum are undefined for negative char values.
    return s.size() == 2 && isalpha((unsigned char)s[0]) && isalnum((unsigned char)s[1]);
}

// The whitelist file's lines: without their line end (a Windows "\r\n"
// included, which would otherwise match nothing), comments skipped.
bool readWhitelist(const std::string& path, std::vector<std::string>& out)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(path).c_str(), strerror(errno));
        return false;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    // getline reuses and grows one buffer, so it is freed once on each way out. It ends the loop
    // alike for end of file and for an error, which ferror tells apart below.
    while ((n = getline(&line, &capacity, f)) > 0) {
        if (hasBinaryBytes(line, (size_t)n)) {
            fprintf(stderr, lookupErrorFormat("Barcode whitelist %s holds binary data, not barcodes\n"),
                    redactSecrets(path).c_str());
            free(line);
            fclose(f);
            return false;
        }
        size_t len = (size_t)n;
        // "ACGT\r\n" has 6 bytes and ends as the 4 of ACGT.
        if (line[len - 1] == '\n')
            --len;
        if (len > 0 && line[len - 1] == '\r')
            --len;
        if (len > 0 && line[0] == '#')
            continue;
        // Repeated lines are kept here; the BarcodeWhitelist constructor sorts them and drops
        // duplicates.
        out.emplace_back(line, len);
    }
    free(line);
    bool failed = ferror(f) != 0;
    // Saved before fclose, which may overwrite errno.
    int err = errno;
    fclose(f);
    if (failed) {
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(path).c_str(), strerror(err));
        return false;
    }
    return true;
}

}  // namespace

CorrectBarcode::CorrectBarcode(std::string n) : name(std::move(n)), countsMutex(std::make_shared<std::mutex>()) {}

// A clone adds its counts through a plain pointer, so the parent must outlive it. The lock covers
// clones that end at the same time on different threads; the mutex is shared by the whole family.
CorrectBarcode::~CorrectBarcode()
{
    if (parent) {
        std::lock_guard<std::mutex> lock(*countsMutex);
        for (int d = 0; d < kCounters; ++d)
            parent->editDistanceCounts[d] += editDistanceCounts[d];
        return;
    }
    // A filter refused before it ran has nothing to report.
    if (!initialised_)
        return;
    fprintf(stderr, "ed\tcounts\n");
    for (int d = 0; d < kCounters; ++d)
        if (editDistanceCounts[d])
            fprintf(stderr, "%d\t%lld\n", d, (long long)editDistanceCounts[d]);
}

// Call it after init: the list, the parameters and initialised_ are taken as they are now. The
// counts are left out on purpose, since the destructor would add copied ones to the parent a
// second time.
CorrectBarcode* CorrectBarcode::clone()
{
    CorrectBarcode* c = new CorrectBarcode(name);
    c->isClone = true;
    c->whitelistPath = whitelistPath;
    c->uncorrectedTag = uncorrectedTag;
    c->correctedTag = correctedTag;
    c->barcodeLen = barcodeLen;
    c->eccDist = eccDist;
    c->eccLevDist = eccLevDist;
    c->eccDangling = eccDangling;
    c->checkEd = checkEd;
    c->rmNoCb = rmNoCb;
    c->params = params;
    c->whitelist = whitelist;
    c->parent = this;
    c->countsMutex = countsMutex;
    c->initialised_ = initialised_;
    return c;
}

bool CorrectBarcode::setOptions(const char* options)
{
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    bool ok = true;
    std::map<std::string, int32_t*> numbers = {{"barcode_len", &barcodeLen}, {"ecc_lev_dist", &eccLevDist},
                                               {"ecc_dist", &eccDist},       {"ecc_dangling", &eccDangling},
                                               {"check_ed", &checkEd},       {"rm_no_cb", &rmNoCb}};
    for (const auto& [key, value] : kv) {
        if (key == "whitelist") {
            whitelistPath = value;
        } else if (key == "uncorrected_barcode_tag" || key == "corrected_barcode_tag") {
            // A tag name of another length would make malformed aux data.
            if (!isTagName(value)) {
                fprintf(stderr, "%s: Invalid %s value %s\n", name.c_str(), key.c_str(), value.c_str());
                ok = false;
            } else {
                (key == "uncorrected_barcode_tag" ? uncorrectedTag : correctedTag) = value;
            }
        } else if (auto it = numbers.find(key); it != numbers.end()) {
            if (!readfilter::parseDecimalOption(name, key, value, *it->second))
                ok = false;
        }
    }
    // Done after the loop so that a positive ecc_lev_dist replaces ecc_dist whatever the order of
    // the keys.
    if (eccLevDist > 0)
        eccDist = eccLevDist;
    if (checkEd == 0 && whitelistPath.empty()) {
        fprintf(stderr, "%s: requires whitelist\n", name.c_str());
        return false;
    }
    return ok;
}

bool CorrectBarcode::init(FAHandle*)
{
    params = BarcodeDistanceParams{eccDist, eccLevDist, eccDangling, 1};
    if (checkEd == 0) {
        std::vector<std::string> entries;
        if (!readWhitelist(whitelistPath, entries))
            return false;
        whitelist = std::make_shared<const BarcodeWhitelist>(std::move(entries));
    }
    // Set last, so an instance whose whitelist could not be read prints no table.
    initialised_ = true;
    return true;
}

// No lock is needed as each clone has its own array. Distance 20 lands in slot 15; only the upper
// side is capped, so the distance must not be negative.
void CorrectBarcode::count(int32_t distance) { ++editDistanceCounts[distance < kCounters ? distance : kCounters - 1]; }

bool CorrectBarcode::decideCheck(const bam1_t* b)
{
    std::string barcode;
    if (const char* u = tagText(b, uncorrectedTag)) {
        barcode = u;
    } else {
        // Only when the raw tag is XR can CR and UR, joined in that order, stand in for it: ACGT
        // and TT give ACGTTT. If either is absent the read is dropped and not counted.
        const char* cr = uncorrectedTag == "XR" ? tagText(b, "CR") : nullptr;
        const char* ur = cr ? tagText(b, "UR") : nullptr;
        if (!ur)
            return false;
        barcode = std::string(cr) + ur;
    }
    const char* corrected = tagText(b, correctedTag);
    if (!corrected)
        return false;
    int32_t d = barcodeDistance(params, barcode.data(), (int32_t)barcode.size(), corrected,
                                (int32_t)strlen(corrected));
    count(d);
    return d > checkEd;
}

// True keeps the read, and corrected is set only when a tag is to be written. A read without the
// raw tag is dropped whatever rmNoCb says.
bool CorrectBarcode::decide(const bam1_t* b, std::optional<std::string>& corrected)
{
    corrected.reset();
    if (checkEd != 0)
        return decideCheck(b);
    const char* raw = tagText(b, uncorrectedTag);
    if (!raw)
        return false;
    std::string barcode(raw);
    // Only longer barcodes are cut: with barcodeLen 16, one of 18 loses its last 2 characters and
    // one of 14 stays whole.
    if (barcodeLen > 0 && (size_t)barcodeLen < barcode.size())
        barcode.resize((size_t)barcodeLen);
    if (whitelist->contains(barcode)) {
        corrected = barcode;
        count(0);
        return true;
    }
    if (whitelist->empty()) {
        count(kCounters - 1);
    } else {
        BarcodeWhitelist::Nearest n = whitelist->nearest(params, barcode.data(), (int32_t)barcode.size());
        count(n.distance);
        // Two entries tied at the smallest distance give count 2, and the read is not corrected,
        // as the choice would be arbitrary. The distance is tested first because nearest vouches
        // for count and entry only within the edit bound.
        if (n.distance <= eccLevDist && n.count == 1) {
            corrected = whitelist->entry(n.entry);
            return true;
        }
    }
    // Reached when no single entry was close enough: the read stays without a new corrected tag,
    // or is dropped if rmNoCb is set.
    return rmNoCb == 0;
}

// Edits the record in place and returns the same pointer, or null to drop it; nothing is freed
// here.
bam1_t* CorrectBarcode::processRecord(bam1_t* b)
{
    std::optional<std::string> corrected;
    if (!decide(b, corrected))
        return nullptr;
    if (corrected &&
        !variant::bam1_aux_set(b, correctedTag.c_str(), 'Z', (int32_t)corrected->size() + 1, corrected->c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
    return b;
}

Read* CorrectBarcode::apply(Read* read)
{
    // A record-backed read gets its tag in place and keeps its identity. Other reads are first
    // turned into a scratch record, so a kept one comes back as a new BAMRead.
    if (BAMRead* r = dynamic_cast<BAMRead*>(read)) {
        std::optional<std::string> corrected;
        if (!decide(&r->bam, corrected))
            return nullptr;
        if (corrected && !readfilter::setReadTag(*r, correctedTag.c_str(), 'Z', (int32_t)corrected->size() + 1,
                                                 corrected->c_str()))
            throw RuntimeError(formatError("Out of memory for read %s\n", r->qname));
        return read;
    }
    readfilter::ScratchRecord record;
    readfilter::readToRecord(*read, record);
    bam1_t* kept = processRecord(&record.b);
    return kept ? new BAMRead(kept, read->readGroup, 0) : nullptr;
}

// ---- CorrectBarcodeReadTransform ----

CorrectBarcodeReadTransform::CorrectBarcodeReadTransform(std::string n)
    : ReadFilter(n), engine(std::make_unique<CorrectBarcode>(n))
{
}

// Takes ownership of e, which clone below creates.
CorrectBarcodeReadTransform::CorrectBarcodeReadTransform(std::string n, CorrectBarcode* e)
    : ReadFilter(std::move(n)), engine(e)
{
}

// Destroying the engine merges or prints its counts, so a cloned transform must go before the one
// it was cloned from.
CorrectBarcodeReadTransform::~CorrectBarcodeReadTransform() = default;

bool CorrectBarcodeReadTransform::setOptions(const char* options) { return engine->setOptions(options); }

bool CorrectBarcodeReadTransform::init(const ReadFileHeader*, FAHandle* reference, thread_coop*)
{
    return engine->init(reference);
}

Read* CorrectBarcodeReadTransform::apply(Read* read) { return engine->apply(read); }

int32_t CorrectBarcodeReadTransform::extraSize(const ReadGroup*, const bam1_t*) { return 64; }

ReadFilter* CorrectBarcodeReadTransform::clone(FAHandle*)
{
    return new CorrectBarcodeReadTransform(name_, engine->clone());
}

void CorrectBarcodeReadTransform::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,whitelist=STRING\n", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<CorrectBarcodeReadTransform> correctBarcodeBuilder("CorrectBarcodeReadTransform",
                                                                                    "__INTERNAL__");
