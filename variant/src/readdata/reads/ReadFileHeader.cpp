/*
 * Merges the headers of several BAM inputs into one contig list, one set of read groups and
 * samples, and header lines grouped by type, and translates the contig numbers of single records
 * to the merged ones. The constructor first merges contigs, then builds the tables per input, then
 * sorts the text lines, and sets the read groups' value pointers last, since each step relies on
 * the one before. Faults in header content are printed and gathered, and one exception follows at
 * the end, while an unreadable header throws at once. checkContigOrder may later renumber the
 * merged contigs, so numbers taken before and after it need not agree.
 */
#include "readdata/reads/ReadFileHeader.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"

#include <cstdio>
#include <cstring>
#include <set>

using variant::bam1_t;
using variant::bam_header_t;

ReadHeaderModifier::~ReadHeaderModifier() = default;

// Keeps the fields in the order given and adds no newline, so callers append their own. Values go
// in unescaped: a tab inside one would start a new field when the line is parsed again.
std::string joinHeaderFields(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string line = "@" + tag;
    for (const auto& [key, value] : fields) {
        line += '\t';
        line += key;
        line += ':';
        line += value;
    }
    return line;
}

std::string makeHeaderLine(const std::string& tag, const std::map<std::string, std::string>& attributes)
{
    // The map iterates in key order, so ID is taken out first to lead the line. CN:x, ID:a, SM:s
    // come out as ID:a, CN:x, SM:s.
    std::vector<std::pair<std::string, std::string>> fields;
    auto id = attributes.find("ID");
    if (id != attributes.end())
        fields.emplace_back(id->first, id->second);
    for (const auto& kv : attributes)
        if (kv.first != "ID")
            fields.emplace_back(kv.first, kv.second);
    return joinHeaderFields(tag, fields);
}

// Returns a pointer into the record's own data, so it holds only while that data stays in place.
// Null means the tag is absent, is not of type 'Z', or has no terminator inside the record.
const char* auxText(const bam1_t* b, const char name[2])
{
    const uint8_t* t = variant::bam1_aux_find(b, name);
    if (!t || *t != 'Z')
        return nullptr;
    // t is at the type byte and the text starts one past it. Looking for the NUL within data_len
    // keeps later string functions from running past the record.
    const uint8_t* end = b->data + b->data_len;
    if (t + 1 >= end || !std::memchr(t + 1, 0, (size_t)(end - (t + 1))))
        return nullptr;
    return (const char*)t + 1;
}

namespace {

// Fields of one header line after its record type: each cut at its first ':'.
void parseFields(const std::string& rest, std::map<std::string, std::string>& attributes)
{
    // Cutting at the first colon keeps later ones in the value: UR:file:/x gives key UR and value
    // file:/x. A field without a colon becomes a key with an empty value, and a repeated key keeps
    // its last value.
    size_t p = 0;
    for (;;) {
        size_t tab = rest.find('\t', p);
        std::string field = rest.substr(p, tab == std::string::npos ? std::string::npos : tab - p);
        size_t colon = field.find(':');
        if (colon == std::string::npos)
            attributes[field] = "";
        else
            attributes[field.substr(0, colon)] = field.substr(colon + 1);
        if (tab == std::string::npos)
            break;
        p = tab + 1;
    }
}

std::string valueOr(const std::map<std::string, std::string>& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// Keeps the first copy of each line and the order of first appearance. The set takes its own copy
// of the string before the line is moved out.
void removeRepeats(std::vector<std::string>& lines)
{
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string& l : lines)
        if (seen.insert(l).second)
            kept.push_back(std::move(l));
    lines.swap(kept);
}

// What the header lines of all inputs gather for the checks at the end.
struct HeaderMerge {
    // The path of the input for each line that declared the read group ID, so an input declaring
    // it twice is listed twice.
    std::map<std::string, std::vector<std::string>> filesOfId;
    // How many later lines of a read group ID differed from its first one.
    std::map<std::string, int> conflicts;
    // Set by content faults and tested only at the end of the constructor, so one run can report
    // several of them.
    bool failed = false;
};

// Each input's header (read here when not yet), its contigs merged in
// order of first appearance; a contig whose length differs fails.
void mergeContigs(ReadFileHeader& h, HeaderMerge& m)
{
    for (BAMHandle* in : h.handles) {
        if (!in->getHeader()) {
            if (in->readHeader() < 0)
                throw RuntimeError(formatError("Failed to read %s: %s\n", in->getPath().c_str(), in->strerror()));
            if (!in->getHeader())
                throw RuntimeError(formatError("Cannot read header from BAM file %s\n", in->getPath().c_str()));
        }
        const bam_header_t* raw = in->getHeader();
        for (int32_t j = 0; j < raw->n_ref; ++j) {
            // With chr1, chr2 in input 0 and chr2, chr3 in input 1, the merged numbers are chr1 0,
            // chr2 1, chr3 2. The Contig borrows its name from the map key, so entries of
            // contigIndex must stay in place while contigs are in use.
            auto [it, added] = h.contigIndex.emplace(raw->ref_name[j], (int32_t)h.contigs.size());
            if (added) {
                h.contigs.push_back(Contig{it->first.c_str(), 0, raw->ref_len[j]});
            } else if (h.contigs[(size_t)it->second].end != raw->ref_len[j]) {
                fprintf(stderr, lookupErrorFormat("Incompatible contig length (%s) among input BAM files\n"),
                        raw->ref_name[j]);
                m.failed = true;
            }
        }
    }
}

// Fills both directions: inputTids goes from merged number to the input's number, -1 where the
// input lacks the contig, and inputContigNames from the input's number to the name. If the merged
// list is chr1, chr2, chr3 and input 1 holds chr2, chr3, its inputTids row is -1, 0, 1. The merged
// list must be complete before this runs, as it sets the row length.
void mapInputContigs(ReadFileHeader& h)
{
    const size_t n = h.handles.size();
    h.inputTids.assign(n, std::vector<int32_t>(h.contigs.size(), -1));
    h.inputContigNames.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const bam_header_t* raw = h.handles[i]->getHeader();
        h.inputContigNames[i].resize((size_t)raw->n_ref, nullptr);
        for (int32_t j = 0; j < raw->n_ref; ++j) {
            auto it = h.contigIndex.find(raw->ref_name[j]);
            h.inputTids[i][(size_t)it->second] = j;
            h.inputContigNames[i][(size_t)j] = it->first.c_str();
        }
    }
}

// The header text of input i, with the read group the modifiers add.
std::string inputHeaderText(const bam_header_t* raw, const std::vector<ReadHeaderModifier*>* modifiers, size_t i)
{
    // strnlen stops at l_text or at the first NUL, whichever comes first, so the text need not be
    // terminated and NUL padding is left out.
    std::string text(raw->text ? raw->text : "", raw->text ? strnlen(raw->text, raw->l_text) : 0);
    if (!modifiers || modifiers->empty())
        return text;
    std::map<std::string, std::string> added{{"ID", ""}};
    bool changed = false;
    // modify stands left of the || so that every modifier runs even after an earlier one reported
    // a change. The line added here later passes through the modifiers again with the rest of the
    // text, and it counts as a read group of this input.
    for (ReadHeaderModifier* m : *modifiers)
        changed = m->modify("RG", added, (int32_t)i) || changed;
    if (changed) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += makeHeaderLine("RG", added) + "\n";
    }
    return text;
}

void addSqLine(ReadFileHeader& h, const char* path, const std::string& line,
               const std::map<std::string, std::string>& attrs, HeaderMerge& m)
{
    auto sn = attrs.find("SN");
    if (sn == attrs.end()) {
        fprintf(stderr, lookupErrorFormat("BAM file %s does not have SN at one @SQ line\n"), redactSecrets(path).c_str());
        m.failed = true;
        return;
    }
    // Checksums are compared only between lines that carry M5; the first one seen for a contig is
    // the one later inputs must match.
    auto m5 = attrs.find("M5");
    if (m5 != attrs.end()) {
        auto [it, added] = h.sqMd5.emplace(sn->second, m5->second);
        if (!added && it->second != m5->second) {
            fprintf(stderr,
                    lookupErrorFormat("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n"),
                    redactSecrets(path).c_str(), sn->second.c_str(), m5->second.c_str(), it->second.c_str());
            m.failed = true;
        }
    }
    // The first line of a contig supplies the text. For AH, a missing tag counts as empty, so a
    // line with a non-empty AH conflicts with one that has none.
    auto [rec, added] = h.sqLines.emplace(sn->second, ReadFileHeader::SqLine{});
    if (added) {
        rec->second.text = line;
    } else if (valueOr(attrs, "AH") != valueOr(rec->second.attributes, "AH")) {
        fprintf(stderr, lookupErrorFormat("Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n"),
                sn->second.c_str());
        m.failed = true;
    }
    // emplace leaves existing keys alone: later inputs add attributes the contig did not have yet
    // but do not replace earlier values.
    for (const auto& kv : attrs)
        rec->second.attributes.emplace(kv.first, kv.second);
}

// A read group's first line makes it (its sample numbered in order of
// first appearance); a later one with other attributes is a conflict.
void addRgLine(ReadFileHeader& h, const char* path, std::string& line, std::map<std::string, std::string>& attrs,
               HeaderMerge& m)
{
    // PG is dropped before the comparison below, so read groups that differ only in PG count as
    // the same. The line is rebuilt to agree with the reduced attributes.
    if (attrs.erase("PG"))
        line = makeHeaderLine("RG", attrs);
    auto idIt = attrs.find("ID");
    if (idIt == attrs.end()) {
        fprintf(stderr, lookupErrorFormat("Readgroup from %s does not have ID\n"), redactSecrets(path).c_str());
        m.failed = true;
        return;
    }
    const std::string id = idIt->second;
    m.filesOfId[id].push_back(path);
    auto known = h.readGroupIndex.find(id);
    if (known != h.readGroupIndex.end()) {
        // Attributes are compared as key and value pairs, so the order of fields in the line does
        // not matter.
        if (h.readGroups[(size_t)known->second].attributes != attrs) {
            ++m.conflicts[id];
            m.failed = true;
        }
        return;
    }
    ReadGroup rg;
    // The index is the group's position in readGroups. rgLines grows in step, so the line at the
    // same position belongs to the same group.
    rg.index = (int32_t)h.readGroups.size();
    rg.attributes = attrs;
    rg.header = &h;
    auto sm = attrs.find("SM");
    if (sm == attrs.end()) {
        fprintf(stderr, lookupErrorFormat("Readgroup %s from BAM file %s has no SM tag\n"), id.c_str(),
                redactSecrets(path).c_str());
        m.failed = true;
    } else {
        // Groups with samples s1, s2, s1 get sample indexes 0, 1, 0. The samples list borrows its
        // names from the keys of sampleIds.
        auto [s, fresh] = h.sampleIds.emplace(sm->second, (int32_t)h.samples.size());
        if (fresh)
            h.samples.push_back(s->first.c_str());
        rg.sampleIndex = s->second;
    }
    h.readGroupIndex.emplace(id, rg.index);
    h.readGroups.push_back(std::move(rg));
    h.rgLines.push_back(line);
}

// The header lines of input i, each after the modifiers (a line they empty
// is dropped), sorted into the header's lists.
void readHeaderLines(ReadFileHeader& h, size_t i, const std::vector<ReadHeaderModifier*>* modifiers,
                     HeaderMerge& m)
{
    const char* path = h.handles[i]->getPath().c_str();
    const std::string text = inputHeaderText(h.handles[i]->getHeader(), modifiers, i);
    bool noHd = true, noRg = true;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        std::string line = text.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
        // A last line without a newline moves p to the end of the text, which ends the loop.
        p = nl == std::string::npos ? text.size() : nl + 1;
        size_t tab = line.find('\t');
        if (line.empty() || line[0] != '@' || tab == std::string::npos)
            continue;
        std::string type = line.substr(1, tab - 1);
        std::map<std::string, std::string> attrs;
        parseFields(line.substr(tab + 1), attrs);
        // The line keeps its original text unless a modifier reports a change; then it is rebuilt
        // with ID first and the other keys sorted. A dropped line leaves before the noHd and noRg
        // flags are cleared, so dropping every @RG line of an input counts as having no read
        // group.
        if (modifiers && !modifiers->empty()) {
            bool changed = false;
            for (ReadHeaderModifier* mod : *modifiers)
                changed = mod->modify(type, attrs, (int32_t)i) || changed;
            if (changed) {
                if (attrs.empty())
                    continue;
                line = makeHeaderLine(type, attrs);
            }
        }
        if (type == "CO") {
            h.coLines.push_back(line);
        } else if (type == "PG") {
            // pgLines loses its repeats at the end of the constructor, while pgLinesByInput keeps
            // each line with the number of its input.
            h.pgLines.push_back(line);
            h.pgLinesByInput.emplace_back(line, (int32_t)i);
        } else if (type == "HD") {
            // The @HD line is only checked here and not stored. A missing SO fails just as a value
            // other than coordinate does.
            noHd = false;
            auto so = attrs.find("SO");
            if (so == attrs.end() || so->second != "coordinate") {
                fprintf(stderr, lookupErrorFormat("BAM file %s is not sorted by coordinate\n"), redactSecrets(path).c_str());
                m.failed = true;
            }
        } else if (type == "SQ") {
            addSqLine(h, path, line, attrs, m);
        } else if (type == "RG") {
            noRg = false;
            addRgLine(h, path, line, attrs, m);
        } else {
            h.otherLines.push_back(line);
        }
    }
    if (noHd) {
        fprintf(stderr, lookupErrorFormat("The header line (@HD) is missing in BAM file %s\n"), redactSecrets(path).c_str());
        m.failed = true;
    }
    if (noRg) {
        fprintf(stderr, lookupErrorFormat("There is no readgroup (@RG) in BAM file %s\n"), redactSecrets(path).c_str());
        m.failed = true;
    }
}

// Read groups reach their final count only at the end; the list may move
// until then, so the value pointers are set afterwards.
void linkReadGroups(ReadFileHeader& h)
{
    for (auto& kv : h.readGroupIndex) {
        ReadGroup& rg = h.readGroups[(size_t)kv.second];
        rg.id = kv.first.c_str();
        // The pointers lead into the group's own attributes, and id into the index key. A tag the
        // group lacks gives null, not an empty string.
        auto value = [&rg](const char* key) -> const char* {
            auto it = rg.attributes.find(key);
            return it == rg.attributes.end() ? nullptr : it->second.c_str();
        };
        rg.sample = value("SM");
        rg.platform = value("PL");
        rg.center = value("CN");
        rg.library = value("LB");
        rg.platformUnit = value("PU");
    }
}

}  // namespace

ReadFileHeader::ReadFileHeader(const std::vector<BAMHandle*>& inputs,
                               const std::vector<ReadHeaderModifier*>* modifiers)
    : handles(inputs)
{
    HeaderMerge m;
    mergeContigs(*this, m);
    mapInputContigs(*this);
    for (size_t i = 0; i < handles.size(); ++i)
        readHeaderLines(*this, i, modifiers, m);
    linkReadGroups(*this);

    removeRepeats(pgLines);
    removeRepeats(coLines);
    removeRepeats(otherLines);

    // Conflicts are printed only after the last input has been read, so the list of files for an
    // ID is complete.
    for (const auto& [id, count] : m.conflicts) {
        std::string files;
        for (const std::string& f : m.filesOfId[id])
            files += (files.empty() ? "" : ", ") + f;
        fprintf(stderr, "Readgroup %s with different attributes is present in multiple bam files: %s.\n", id.c_str(),
                redactSecrets(files).c_str());
    }
    if (m.failed)
        throw RuntimeError(lookupErrorFormat("Invalid input BAM files"));
}

// Accepts null and answers -1, so the result of contigName can be passed in directly.
int32_t ReadFileHeader::getTid(const char* name) const
{
    if (!name)
        return -1;
    auto it = contigIndex.find(name);
    return it == contigIndex.end() ? -1 : it->second;
}

// Takes the input's own contig number and returns the merged contig's name, or null when either
// number is out of range. The lookup goes through the name, so it stays right after
// checkContigOrder has renumbered the contigs.
const char* ReadFileHeader::contigName(int32_t input, int32_t inputTid) const
{
    if (input < 0 || (size_t)input >= inputContigNames.size())
        return nullptr;
    const std::vector<const char*>& names = inputContigNames[(size_t)input];
    if (inputTid < 0 || (size_t)inputTid >= names.size() || !names[(size_t)inputTid])
        return nullptr;
    int32_t k = getTid(names[(size_t)inputTid]);
    if (k < 0 || (size_t)k >= contigs.size())
        return nullptr;
    return contigs[(size_t)k].name;
}

ReadGroup* ReadFileHeader::readGroupOf(const bam1_t* b, int32_t input) const
{
    // An input number out of range only leaves the path empty in the messages; the read group is
    // found by its ID alone.
    const char* path = input >= 0 && (size_t)input < handles.size() ? handles[(size_t)input]->getPath().c_str() : "";
    const char* rg = auxText(b, "RG");
    if (!rg)
        throw RuntimeError(formatError("Read %s from %s has no readgroup\n", variant::bam1_qname(b), path));
    auto it = readGroupIndex.find(rg);
    if (it == readGroupIndex.end())
        throw RuntimeError(formatError("Read %s from %s has a readgroup %s not present in the BAM header\n",
                                       variant::bam1_qname(b), path, rg));
    // The pointer leads into readGroups and lets the caller change the group although the header
    // is const here.
    return const_cast<ReadGroup*>(&readGroups[(size_t)it->second]);
}

// Turns the record's contig numbers from the input's numbering into the merged one, in place. Call
// it once per record: a second call would read the merged numbers as the input's.
void ReadFileHeader::remapTids(bam1_t* b, int32_t input) const
{
    if (input < 0 || (size_t)input >= handles.size() || b->core.tid < 0)
        return;
    const char* name = contigName(input, b->core.tid);
    int32_t tid = getTid(name);
    if (!name || tid < 0)
        return;
    if (b->core.tid == b->core.mtid) {
        b->core.tid = b->core.mtid = tid;
        return;
    }
    // A negative mate number means no mate contig and ends up as -1; only a non-negative number
    // without a contig throws. Both fields are written after this check, so a record that throws
    // is left unchanged.
    int32_t mtid = getTid(contigName(input, b->core.mtid));
    if (mtid < 0 && b->core.mtid >= 0)
        throw RuntimeError(formatError("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                       variant::bam1_qname(b), name, b->core.pos + 1, b->core.mtid,
                                       handles[(size_t)input]->getPath().c_str()));
    b->core.tid = tid;
    b->core.mtid = mtid;
}

// Puts the merged contigs into reference order and rebuilds the numbers that depend on it. A
// missing contig or a different length returns -1 before anything is changed, whereas an input in
// the wrong order returns -1 after the renumbering is done.
int ReadFileHeader::checkContigOrder(const std::vector<Contig>& reference)
{
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < reference.size(); ++i)
        position[reference[i].name] = i;
    bool bad = false;
    // Keyed by reference position, so walking the map gives reference order. With reference chr1,
    // chr2, chr3 and merged chr3, chr1, the keys are 0 and 2, and the new numbers are chr1 0 and
    // chr3 1.
    std::map<size_t, Contig> filed;
    for (const Contig& c : contigs) {
        auto it = position.find(c.name);
        if (it == position.end()) {
            fprintf(stderr, lookupErrorFormat("Contig %s from the bam files is not present in the reference\n"), c.name);
            bad = true;
        } else if (reference[it->second].end - reference[it->second].start != c.end) {
            fprintf(stderr, lookupErrorFormat("Contig %s has different size in the bam files than in the reference\n"),
                    c.name);
            bad = true;
        } else {
            filed[it->second] = c;
        }
    }
    if (bad)
        return -1;
    contigs.clear();
    for (auto& kv : filed)
        contigs.push_back(kv.second);
    // Overwrites the numbers of existing keys, which leaves the borrowed name pointers valid.
    for (size_t k = 0; k < contigs.size(); ++k)
        contigIndex[contigs[k].name] = (int32_t)k;
    int result = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        inputTids[i].assign(contigs.size(), -1);
        // The new numbers must not fall along an input's own contig list: chr1, chr3, chr2 gives
        // 0, 2, 1, and the step from 2 to 1 is reported. The loop still goes on, so inputTids is
        // filled for each input.
        int32_t previous = -1;
        for (size_t j = 0; j < inputContigNames[i].size(); ++j) {
            int32_t k = getTid(inputContigNames[i][j]);
            if (k < 0)
                continue;
            inputTids[i][(size_t)k] = (int32_t)j;
            if (k < previous) {
                fprintf(stderr,
                        "Contigs in bam file %s are not in the same order as the reference contigs. The input bam "
                        "file need be sorted in the reference order.\n",
                        handles[i]->getPath().c_str());
                result = -1;
            }
            previous = k;
        }
    }
    return result;
}
