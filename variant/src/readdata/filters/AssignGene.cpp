/*
 * Labels mapped reads with a "GN" tag: the name of the gene whose annotated intervals they overlap
 * most, or a label made from contig and position when no gene wins. setOptions must name the
 * annotation and init must load it before reads are processed; loading fills an interval map
 * ordered by contig and start, which labelFor queries for each aligned block.
 * AssignGeneReadTransform adapts this to the read filter interface. Clones copy the tables but
 * share the gene records, which the original owns, so the original must outlive its clones.
 */
#include "readdata/filters/AssignGene.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

using variant::bam1_t;

namespace {

// A string tag takes two name bytes, a type byte and a closing NUL besides its text, so labels of
// up to 60 characters fit.
constexpr int32_t kReservedTagRoom = 64;

// A CIGAR word keeps the operation in its low four bits and the length above them: 803 (0x323) is
// operation 3, N, with length 50.
inline uint32_t opCode(uint32_t word) { return word & 0xf; }
inline uint32_t opLength(uint32_t word) { return word >> 4; }

// M D N = X
inline bool consumesReference(uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }

// Tab-separated fields; an empty last field does not count.
std::vector<std::string> tabFields(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < line.size()) {
        size_t tab = line.find('\t', from);
        if (tab == std::string::npos) {
            out.push_back(line.substr(from));
            break;
        }
        out.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    return out;
}

// Attributes a row lacks stay empty. The loader refuses only an empty id.
struct GeneAttributes {
    std::string id, type, name;
};

// 'key "value"; key value' pieces; false on a piece without a blank.
bool parseAttributes(const std::string& field, GeneAttributes& out)
{
    // For 'gene_id "G1"; level 2;' the pieces are cut at the semicolons first, then each is split
    // at its first blank, giving G1 and 2; quotes are optional. Other keys are parsed but ignored,
    // and a repeated key keeps its last value.
    size_t from = 0;
    while (from < field.size()) {
        size_t semi = field.find(';', from);
        std::string piece = field.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        from = semi == std::string::npos ? field.size() : semi + 1;
        size_t k = 0;
        while (k < piece.size() && isspace((unsigned char)piece[k]))
            ++k;
        size_t blank = piece.find(' ', k);
        if (blank == std::string::npos)
            return false;
        std::string key = piece.substr(k, blank - k);
        size_t v = blank + 1;
        if (v < piece.size() && piece[v] == '"')
            ++v;
        size_t quote = piece.find('"', v);
        std::string value = piece.substr(v, quote == std::string::npos ? std::string::npos : quote - v);
        if (key == "gene_id")
            out.id = value;
        else if (key == "gene_type")
            out.type = value;
        else if (key == "gene_name")
            out.name = value;
    }
    return true;
}

}  // namespace

// ---- AssignGene ----

AssignGene::~AssignGene()
{
    // Clones hold the same pointers, so only the original may delete them.
    if (!isClone)
        for (GeneRecord* g : genes)
            delete g;
}

// Copies the tables as they stand, so cloning belongs after init; a clone made earlier would have
// no intervals. Nothing changes a gene record once loadGtf has created it, which is why sharing
// the records works.
AssignGene* AssignGene::clone()
{
    auto* c = new AssignGene(name);
    c->isClone = true;
    c->contigs = contigs;
    c->maxIntervalLength = maxIntervalLength;
    c->intervals = intervals;
    c->genes = genes;
    c->gtf = gtf;
    c->type = type;
    c->min_mapq = min_mapq;
    c->split_on_N = split_on_N;
    c->ref_interval = ref_interval;
    c->debug = debug;
    return c;
}

// Keys not known here are skipped without a message. A bad number makes the result false but the
// remaining options are still read, so all bad values are met in one pass. The check for gtf also
// runs when options is null.
bool AssignGene::setOptions(const char* options)
{
    bool ok = true;
    if (options) {
        std::map<std::string, std::string> kv;
        parseKeyValueMap(options, ",", "=", kv);
        const std::map<std::string, int32_t*> numbers = {
            {"min_mapq", &min_mapq}, {"split_on_N", &split_on_N}, {"ref_interval", &ref_interval}, {"debug", &debug}};
        for (const auto& [key, value] : kv) {
            if (key == "gtf")
                gtf = value;
            else if (key == "type")
                type = value;
            else if (auto it = numbers.find(key); it == numbers.end())
                continue;
            else if (!readfilter::parseDecimalOption(name, key, value, *it->second))
                ok = false;
        }
    }
    if (gtf.empty()) {
        fprintf(stderr, "%s: requires gtf\n", name.c_str());
        return false;
    }
    return ok;
}

bool AssignGene::init(FAHandle* reference)
{
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", name.c_str());
        return false;
    }
    return loadGtf(gtf, reference);
}

// Stops at the first row it refuses and returns false; genes read until then stay in the tables
// and are freed with the object.
bool AssignGene::loadGtf(const std::string& path, FAHandle* reference)
{
    std::unique_ptr<IOHandle> in(IOHandle::create(path.c_str(), "r"));
    if (!in) {
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(path).c_str(), strerror(errno));
        return false;
    }
    std::map<std::string, uint32_t> contigNumbers;
    reference->getContigs(contigs, contigNumbers);
    maxIntervalLength.resize(contigs.size(), 0);
    std::unordered_map<std::string, GeneRecord*> byId;
    // Genes already loaded are found again by id, so a further load adds intervals to them instead
    // of creating second records.
    for (GeneRecord* g : genes)
        byId.emplace(g->gene_id, g);

    LineBuffer lines;
    ssize_t n;
    while ((n = lines.read(*in)) > 0) {
        std::string line(lines.line, (size_t)n);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line[0] == '#')
            continue;
        std::vector<std::string> f = tabFields(line);
        // A blank line has no fields and is refused as well; only lines starting with '#' are
        // passed over.
        if (f.size() != 9) {
            fprintf(stderr, "Unknown line in %s: %s\n", redactSecrets(path).c_str(), line.c_str());
            return false;
        }
        // Tested before contig and positions, so rows of other types may name contigs the
        // reference lacks.
        if (f[2] != type)
            continue;
        auto contig = contigNumbers.find(f[0]);
        if (contig == contigNumbers.end()) {
            fprintf(stderr, "gtf %s is not consistent with reference %s\n", redactSecrets(path).c_str(),
                    redactSecrets(reference->path()).c_str());
            return false;
        }
        // 1-based positions: a 0 or no number would wrap the interval's start.
        int64_t first = 0, last = 0;
        if (readWholeInteger(f[3].c_str(), 1, UINT32_MAX, first) != NumberText::kInRange ||
            readWholeInteger(f[4].c_str(), 1, UINT32_MAX, last) != NumberText::kInRange) {
            fprintf(stderr, "Incorrect line in %s: %s\n", redactSecrets(path).c_str(), line.c_str());
            return false;
        }
        // From 1-based inclusive to 0-based half-open: 101 to 200 becomes [100, 200), 100 bases
        // long.
        const uint32_t start = (uint32_t)first - 1;
        const uint32_t end = (uint32_t)last;
        GeneAttributes attributes;
        if (!parseAttributes(f[8], attributes)) {
            fprintf(stderr, "Unknown line in %s: %s\n", redactSecrets(path).c_str(), line.c_str());
            return false;
        }
        if (attributes.id.empty()) {
            fprintf(stderr, "Incorrect line in %s: %s\n", redactSecrets(path).c_str(), line.c_str());
            return false;
        }
        // A reference into the map, null for an id not seen before. Further rows of a gene add
        // intervals only; the record keeps the position and names of its first row. Its index is
        // its place in genes, which collectHits uses as the key of its sums.
        GeneRecord*& record = byId[attributes.id];
        if (!record) {
            record = new GeneRecord{(int32_t)genes.size(), contigs[contig->second].name, start, end,
                                    attributes.id, attributes.type, attributes.name};
            genes.push_back(record);
        }
        const int32_t number = (int32_t)contig->second;
        // A row whose end lies before its start counts as length 0 instead of wrapping to a huge
        // unsigned value.
        const int32_t length = end > start ? (int32_t)std::min<uint32_t>(end - start, INT32_MAX) : 0;
        maxIntervalLength[number] = std::max(maxIntervalLength[number], length);
        // A later row with the same contig, start and end replaces the earlier one.
        intervals[Key(number, start, end)] = record;
    }
    return true;
}

// Adds to sums the bases each gene shares with the block [s, e). Called once per block of a read,
// so sums builds up over the whole read; an unknown contig adds nothing.
void AssignGene::collectHits(int32_t contig, uint32_t s, uint32_t e, std::map<int32_t, Hit>& sums) const
{
    if (contig < 0 || (size_t)contig >= maxIntervalLength.size())
        return;
    // The map is ordered by start, so the longest interval of the contig limits how far back to
    // look. With a longest of 100 and a block starting at 500, the search starts at 400: whatever
    // starts earlier ends at or before 500.
    const uint32_t from = s > (uint32_t)maxIntervalLength[contig] ? s - (uint32_t)maxIntervalLength[contig] : 0;
    auto it = intervals.lower_bound(Key(contig, from, e));
    if (it != intervals.begin())
        --it;
    for (; it != intervals.end(); ++it) {
        const auto& [c, a, b] = it->first;
        // The step back may have landed on the contig before.
        if (c < contig)
            continue;
        // Starts only grow from here on, so no later interval can reach the block.
        if (c > contig || a >= e)
            break;
        if (b > s) {
            Hit& hit = sums[it->second->index];
            hit.gene = it->second;
            // Interval [100, 200) and block [150, 260) share 200 - 150 = 50 bases. Each interval
            // adds its own share, so a base under two intervals of one gene counts twice.
            hit.length += (int64_t)std::min(b, e) - (int64_t)std::max(a, s);
        }
    }
}

std::string AssignGene::positionLabel(int32_t contig, uint32_t begin, uint32_t end) const
{
    if (contig < 0 || (size_t)contig >= contigs.size() || ref_interval <= 0)
        return "NA";
    // The label names the window around the middle base, its start rounded down and its end up.
    // With a width of 1000, [1200, 1301) has its middle at 1250 and gives 1000 and 2000; a middle
    // of exactly 1000 gives 1000 twice.
    const uint32_t mid = (begin + end - 1) / 2;
    const uint32_t width = (uint32_t)ref_interval;
    // In 64 bits because adding the width can pass the 32-bit range.
    const uint64_t high = ((uint64_t)mid + width - 1) / width * width;
    char label[1024];
    snprintf(label, sizeof label, "%s_%u_%u", contigs[contig].name, mid / width * width, (uint32_t)high);
    return label;
}

std::string AssignGene::labelFor(const char* qname, int32_t contig, uint32_t pos, uint8_t mapq,
                                 const uint8_t* cigar, uint32_t nCigar) const
{
    // Poorly mapped reads skip the gene lookup and are labelled by their whole reference span;
    // without a CIGAR the span is one base.
    if (mapq < min_mapq)
        return positionLabel(contig, pos, nCigar ? pos + variant::cigar_ref_length(cigar, nCigar) : pos + 1);
    uint32_t cur = pos, blockStart = pos;
    std::map<int32_t, Hit> sums;
    for (uint32_t i = 0; i < nCigar; ++i) {
        const uint32_t word = variant::bam1_cigar_word(cigar, i);
        if (!consumesReference(opCode(word)))
            continue;
        // With split_on_N a skipped region ends the block: at position 100, 50M200N50M is looked
        // up as [100, 150) and [350, 400). Otherwise it is the single block [100, 400), and genes
        // inside the gap count too.
        if (opCode(word) == 3 && split_on_N) {
            collectHits(contig, blockStart, cur, sums);
            cur += opLength(word);
            blockStart = cur;
        } else {
            cur += opLength(word);
        }
    }
    // The last block is empty when the CIGAR ends in a split N or consumes no reference.
    if (blockStart < cur)
        collectHits(contig, blockStart, cur, sums);
    Hit best, second;
    for (const auto& entry : sums) {
        const Hit& hit = entry.second;
        // Strictly greater, so a tie lands in second. Sums of 30, 50 and 50 end with best and
        // second both at 50, and the read is then labelled by position because no gene wins alone.
        if (hit.length > best.length) {
            second = best;
            best = hit;
        } else if (hit.length > second.length) {
            second = hit;
        }
    }
    if (debug && best.gene && second.gene)
        fprintf(stderr, "overlap: %s %s %d %s %d\n", qname, best.gene->gene_name.c_str(), (int)best.length,
                second.gene->gene_name.c_str(), (int)second.length);
    if (best.gene && best.length > second.length)
        return best.gene->gene_name;
    // The position is that of the last block, so the split read above is labelled by the middle of
    // [350, 400), not of its whole span.
    return positionLabel(contig, blockStart, cur);
}

// Unmapped records (flag 0x4) pass through untagged. The tag's size counts the closing NUL.
bam1_t* AssignGene::processRecord(bam1_t* record)
{
    if (record->core.flag & 0x4)
        return record;
    const std::string label = labelFor(variant::bam1_qname(record), record->core.tid, (uint32_t)record->core.pos,
                                       record->core.qual, variant::bam1_cigar(record), record->core.n_cigar_op);
    if (!variant::bam1_aux_set(record, "GN", 'Z', (int32_t)label.size() + 1, label.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(record)));
    return record;
}

Read* AssignGene::apply(Read* read)
{
    if (read->flagWord() & 0x4)
        return read;
    if (auto* r = dynamic_cast<BAMRead*>(read)) {
        // Through the read, so its views stay valid when a long label grows
        // the record beyond the reserved room.
        const std::string label = labelFor(r->qname, r->tid, r->pos, r->qual, r->cigar, r->n_cigar_op);
        if (!readfilter::setReadTag(*r, "GN", 'Z', (int32_t)label.size() + 1, label.c_str()))
            throw RuntimeError(formatError("Out of memory for read %s\n", r->qname));
        return r;
    }
    // Other kinds of read are turned into a record, tagged, and returned as a new BAMRead; the
    // read passed in is not deleted here.
    readfilter::ScratchRecord record;
    readfilter::readToRecord(*read, record);
    processRecord(&record.b);
    return new BAMRead(&record.b, read->readGroup, 0);
}

// ---- AssignGeneReadTransform ----

AssignGeneReadTransform::AssignGeneReadTransform(std::string name)
    : ReadFilter(name), gene_(new AssignGene(name))
{
}

// Each transform owns its AssignGene, clones included; deleting a cloned one leaves the shared
// gene records alone.
AssignGeneReadTransform::~AssignGeneReadTransform() { delete gene_; }

bool AssignGeneReadTransform::setOptions(const char* options) { return gene_->setOptions(options); }

bool AssignGeneReadTransform::init(const ReadFileHeader*, FAHandle* reference, thread_coop*)
{
    return gene_->init(reference);
}

Read* AssignGeneReadTransform::apply(Read* read) { return gene_->apply(read); }

// Asks for room for the tag ahead of time, whatever the record; the label is not known yet.
int32_t AssignGeneReadTransform::extraSize(const ReadGroup*, const bam1_t*) { return kReservedTagRoom; }

// The reference is not needed: the clone takes over the tables that init already built.
ReadFilter* AssignGeneReadTransform::clone(FAHandle*) { return new AssignGeneReadTransform(name_, gene_->clone()); }

void AssignGeneReadTransform::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,gtf=STRING\n", name);
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<AssignGeneReadTransform> assignGeneBuilder("AssignGeneReadTransform", "__INTERNAL__");
