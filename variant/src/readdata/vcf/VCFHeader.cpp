/*
 * Parses a VCF header into three stores, lets callers look up, edit and merge them, and turns them
 * back into text. Structured lines go to fields as an ID and raw comma-separated pieces, other
 * "##" lines to meta, and the names after FORMAT to samples. Definitions are set through addLine
 * and looked up through findField, which the INFO and FORMAT helpers wrap. Lookups hand out
 * pointers into these stores, so a later change to the header can leave them dangling. The
 * fileformat line is not stored: read only notes it and write produces its own.
 */
#include "readdata/vcf/VCFHeader.h"

#include "base/Redact.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Stops at INFO because FORMAT is written only when there are samples; read matches against this
// text and write prints it.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Reads one line (its '\n' kept) of any length; false at the end of data or
// on a read error with nothing read.
bool readLine(IOHandle* in, std::string& line)
{
    line.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = in->read_until(buf, sizeof buf, '\n');
        // Data that ends without a '\n' still yields its last line; a read error (n < 0) yields
        // false even when part of a line was gathered.
        if (n <= 0)
            return !line.empty() && n == 0;
        line.append(buf, (size_t)n);
        // A full buffer without '\n' is only a piece of a longer line, so the loop goes on
        // appending.
        if (buf[n - 1] == '\n')
            return true;
    }
}

bool startsWithKey(const std::string& line, const char* key, size_t keyLen)
{
    // The size test comes first so that line[keyLen] exists; asking for '=' right there keeps the
    // key "source" from matching "sourceFile=x".
    return line.size() > keyLen && line.compare(0, keyLen, key) == 0 && line[keyLen] == '=';
}

// The text after "name=" in the last attribute carrying it; null when none.
const char* attributeValue(const VCFHeader::Field& f, const char* name)
{
    size_t n = std::strlen(name);
    const char* found = nullptr;
    for (const std::string& a : f.attributes)
        if (a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=')
            found = a.c_str() + n + 1;
    return found;
}

bool getDef(const VCFHeader& h, const char* kind, const char* id, const char*& number, const char*& type,
            const char*& description)
{
    number = type = description = nullptr;
    size_t cursor = 0;
    const VCFHeader::Field* f = h.findField(kind, id, cursor);
    if (!f)
        return false;
    number = attributeValue(*f, "Number");
    type = attributeValue(*f, "Type");
    description = attributeValue(*f, "Description");
    return true;
}

} // namespace

bool formatKeyLess(const std::string& a, const std::string& b)
{
    // "GT" sorts as the empty string.
    bool ga = a == "GT", gb = b == "GT";
    // With GT on both sides the result is false, as a sort's ordering requires; GT against AD
    // gives true, AD against GT false.
    if (ga || gb)
        return ga && !gb;
    return a < b;
}

bool VCFHeader::read(IOHandle* in)
{
    meta.clear();
    samples.clear();
    fields.clear();
    // p trails the loop: it is the offset just after the last header line taken, which is where
    // the first record starts once one is met.
    int64_t p = in->seek(0, SEEK_CUR);
    bool fileformat = false, columns = false;
    std::string line;
    const size_t colLen = sizeof kColumns - 1;
    while (readLine(in, line)) {
        if (line[0] != '#') {
            // The record had to be consumed to be recognised, so the stream goes back to its
            // start.
            if (in->seek(p, SEEK_SET) < 0)
                return false;
            break;
        }
        // The first comparison also proves that the line has at least colLen characters, without
        // which the second compare would throw. A column line that ends at INFO does not match and
        // is passed over below, leaving columns false.
        if (line.compare(0, colLen, kColumns) == 0 && line.compare(colLen, 8, "\tFORMAT\t") == 0) {
            size_t at = colLen + 8;
            size_t end = line.size();
            while (end > at && (line[end - 1] == '\n' || line[end - 1] == '\r'))
                --end;
            for (;;) {
                size_t tab = line.find('\t', at);
                if (tab == std::string::npos || tab >= end) {
                    samples.push_back(line.substr(at, end - at));
                    break;
                }
                samples.push_back(line.substr(at, tab - at));
                at = tab + 1;
            }
            columns = true;
            break;
        }
        p = in->seek(0, SEEK_CUR);
        while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.size() < 2 || line[1] != '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            meta.push_back(line.substr(2));
            continue;
        }
        // Both brackets are needed for a structured line; "##x=<y" falls through and is kept whole
        // in meta.
        if (eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>') {
            Field f;
            // For "##INFO=<ID=DP,Number=1>" at is 8 and end is 22, the '>': the piece "ID=DP" sets
            // the ID and "Number=1" becomes an attribute. Quotes are not looked at, so a comma
            // inside a description separates pieces too; write puts the commas back.
            size_t at = eq + 2, end = line.size() - 1;
            for (;;) {
                size_t comma = line.find(',', at);
                if (comma == std::string::npos || comma > end)
                    comma = end;
                std::string piece = line.substr(at, comma - at);
                if (piece.compare(0, 3, "ID=") == 0)
                    f.ID = piece.substr(3);
                else
                    f.attributes.push_back(std::move(piece));
                if (comma == end)
                    break;
                at = comma + 1;
            }
            // The kind is the text between "##" and '='. Fields keep their order within a kind,
            // while the map orders the kinds themselves.
            fields[line.substr(2, eq - 2)].push_back(std::move(f));
            continue;
        }
        // "##fileformat" is 12 characters long, so eq == 12 makes the key match exactly. The
        // version after it is neither checked nor kept.
        if (eq == 12 && line.compare(2, 10, "fileformat") == 0) {
            fileformat = true;
            continue;
        }
        meta.push_back(line.substr(2));
    }
    // A read error ends the loop just as the end of data does, so the stream has to be asked which
    // it was.
    return in->error() == 0 && fileformat && columns;
}

bool VCFHeader::write(IOHandle* out)
{
    std::string text = "##fileformat=VCFv4.2\n";
    for (auto& [kind, list] : fields) {
        // Other kinds, contig among them, keep their list order; the stable sort leaves fields
        // with equal IDs in the order they had.
        if (kind == "INFO" || kind == "FORMAT")
            std::stable_sort(list.begin(), list.end(), [](const Field& a, const Field& b) { return a.ID < b.ID; });
        for (const Field& f : list) {
            text += "##" + kind + "=<ID=" + f.ID;
            for (const std::string& a : f.attributes)
                text += "," + a;
            text += ">\n";
        }
    }
    // Meta lines carry command lines and source paths: no secret goes into an output.
    for (const std::string& m : meta)
        text += "##" + redactSecrets(m) + "\n";
    text += kColumns;
    if (!samples.empty()) {
        text += "\tFORMAT";
        for (const std::string& s : samples)
            text += "\t" + s;
    }
    text += "\n";
    // The whole header goes out in one call, and a short count is a failure.
    if (out->write(text.data(), text.size()) != (ssize_t)text.size())
        return false;
    return out->error() == 0;
}

void VCFHeader::setMeta(const char* key, const char* value)
{
    // To replace a value, call removeMeta first: nextMeta returns the older line before this one.
    meta.push_back(std::string(key) + "=" + value);
}

void VCFHeader::removeMeta(const char* key)
{
    size_t n = std::strlen(key);
    std::erase_if(meta, [&](const std::string& m) { return startsWithKey(m, key, n); });
}

const char* VCFHeader::nextMeta(const char* key, size_t& cursor) const
{
    size_t n = key ? std::strlen(key) : 0;
    // The cursor is a plain index into meta, so lines must not be added or removed in the middle
    // of a walk.
    for (; cursor < meta.size(); ++cursor) {
        const std::string& m = meta[cursor];
        if (!key)
            return meta[cursor++].c_str();
        if (startsWithKey(m, key, n))
            return meta[cursor++].c_str() + n + 1;
    }
    return nullptr;
}

void VCFHeader::addLine(const char* kind, const char* id, ...)
{
    std::vector<Field>& list = fields[kind];
    Field* f = nullptr;
    for (Field& g : list)
        if (g.ID == id) {
            f = &g;
            break;
        }
    if (!f) {
        // f is taken after push_back, since growing the vector may move its elements.
        list.push_back(Field{id, {}});
        f = &list.back();
    }
    // Old attributes are dropped, not merged, while a reused field keeps its place in the list.
    f->attributes.clear();
    va_list ap;
    va_start(ap, id);
    for (;;) {
        const char* name = va_arg(ap, const char*);
        if (!name)
            break;
        const char* value = va_arg(ap, const char*);
        // A null value ends the list like a null name: addInfo with a null type stores the number
        // alone and leaves the description out too.
        if (!value)
            break;
        f->attributes.push_back(std::string(name) + "=" + value);
    }
    va_end(ap);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description)
{
    addLine("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description)
{
    addLine("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addStandardFormat(const char* id)
{
    static const char* const kTable[][4] = {
        {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
        {"DP", "1", "Integer", "\"Read depth\""},
        {"GQ", "1", "Integer", "\"Genotype quality\""},
        {"GT", "1", "String", "\"Genotype\""},
        {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
    };
    // An ID that is already defined gets the table's definition in place of its own, because
    // addFormat ends in addLine.
    for (const auto& row : kTable)
        if (std::strcmp(row[0], id) == 0)
            addFormat(row[0], row[1], row[2], row[3]);
}

void VCFHeader::removeField(const char* kind, const char* id)
{
    auto it = fields.find(kind);
    if (it == fields.end())
        return;
    if (id)
        std::erase_if(it->second, [&](const Field& f) { return f.ID == id; });
    else
        it->second.clear();
    if (it->second.empty())
        fields.erase(it);
}

const VCFHeader::Field* VCFHeader::findField(const char* kind, const char* id, size_t& cursor) const
{
    auto it = fields.find(kind);
    if (it == fields.end())
        return nullptr;
    // The cursor counts within one kind, so each kind needs its own. After a miss it stays at the
    // list's size and further calls return null as well.
    for (; cursor < it->second.size(); ++cursor)
        if (!id || it->second[cursor].ID == id)
            return &it->second[cursor++];
    return nullptr;
}

bool VCFHeader::getInfoDef(const char* id, const char*& number, const char*& type, const char*& description) const
{
    return getDef(*this, "INFO", id, number, type, description);
}

bool VCFHeader::getFormatDef(const char* id, const char*& number, const char*& type, const char*& description) const
{
    return getDef(*this, "FORMAT", id, number, type, description);
}

void VCFHeader::addContigs(const std::vector<Contig>& contigs, const char* assembly)
{
    std::vector<Field>& list = fields["contig"];
    // Existing slots are reused and overwritten below, so surplus old contigs disappear and
    // nothing of a former definition remains.
    list.resize(contigs.size());
    for (size_t i = 0; i < contigs.size(); ++i) {
        list[i].ID = contigs[i].name;
        list[i].attributes.clear();
        // A contig without a length (end 4294967295) comes out as "length=-1", which
        // contigLengthValue reads back as no length.
        list[i].attributes.push_back("length=" + std::to_string((int32_t)contigs[i].end));
        if (assembly)
            list[i].attributes.push_back(std::string("assembly=") + assembly);
    }
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const
{
    std::map<std::string, std::vector<Contig>> out;
    auto it = fields.find("contig");
    if (it == fields.end())
        return out;
    // Declared outside the loop on purpose: a contig line without an assembly joins that of the
    // nearest earlier line that had one. Lines ahead of the first assembly are grouped under an
    // empty key.
    std::string assembly;
    for (const Field& f : it->second) {
        Locus length = 4294967295u;
        if (const char* v = attributeValue(f, "length"))
            length = contigLengthValue(v);
        if (const char* a = attributeValue(f, "assembly"))
            assembly = a;
        out[assembly].push_back(Contig{f.ID.c_str(), 0, length});
    }
    return out;
}

Locus contigLengthValue(const char* text)
{
    char* end;
    // Parsing stops at the first character that is no digit, so the text may run on:
    // "1000,assembly=x>" gives 1000. VCFWriter::mergeHeader relies on this when it passes the rest
    // of a header line.
    const long long v = std::strtoll(text, &end, 10);
    // A number too big for long long is capped by strtoll at its maximum, so it fails the upper
    // bound here instead of wrapping.
    if (end == text || v < 0 || v > 0xffffffffLL)
        return 0xffffffffu;
    return (Locus)v;
}

void VCFHeader::addSample(const std::string& name)
{
    samples.push_back(name);
}

bool VCFHeader::merge(const VCFHeader& other, std::vector<int32_t>& sampleMap)
{
    sampleMap.assign(other.samples.size(), -1);
    for (size_t i = 0; i < other.samples.size(); ++i) {
        // Names are not compared, so a sample present in both headers gets two columns. With two
        // samples here and three in other, sampleMap becomes 2, 3, 4.
        sampleMap[i] = (int32_t)samples.size();
        samples.push_back(other.samples[i]);
    }
    // Whole lines are compared: the same key with another value is added as a second line.
    for (const std::string& m : other.meta)
        if (std::find(meta.begin(), meta.end(), m) == meta.end())
            meta.push_back(m);
    for (const auto& [kind, list] : other.fields) {
        std::vector<Field>& mine = fields[kind];
        for (const Field& f : list) {
            // Only IDs are compared, so this header's definition wins even when the attributes
            // differ.
            bool known = std::any_of(mine.begin(), mine.end(), [&](const Field& g) { return g.ID == f.ID; });
            if (known)
                continue;
            // By now the samples, the meta lines and the kinds that sort before "contig", such as
            // INFO, have been merged; kinds after it have not.
            if (kind == "contig")
                return false;
            mine.push_back(f);
        }
    }
    return true;
}

bool makeUniqueSampleNames(VCFHeader& header)
{
    std::vector<std::string>& names = header.samples;
    std::map<std::string, int> seenCount;
    std::set<std::string> seen;
    bool repeated = false;
    for (size_t i = 0; i < names.size(); ++i) {
        // c is how often this name came earlier in the list, so the first holder keeps its name
        // and the suffix search starts at c.
        int c = seenCount[names[i]]++;
        seen.insert(names[i]);
        if (c < 1)
            continue;
        repeated = true;
        std::string candidate;
        for (size_t k = (size_t)c; k < names.size(); ++k) {
            candidate = names[i] + ":" + std::to_string(k);
            // Names met so far are passed over: in A, A:1, A the last one has c = 1, finds A:1
            // taken and becomes A:2.
            if (!seen.count(candidate))
                break;
        }
        if (!candidate.empty())
            names[i] = candidate;
    }
    return repeated;
}
