/*
 * Merges the @PG records of several inputs and builds an output header as text and as a raw
 * structure. The merge parses each input's lines, checks and links their PP chains, groups equal
 * programs across inputs and gives each group one ID. addProgram runs that merge when needed and
 * then hangs the stage's record on the chain ends. build writes pgLines as they stand, so
 * loadPrograms or addProgram must run first if the inputs' programs are to appear.
 */
#include "readdata/reads/BamHeaderEdit.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

const char* const kProgramIdentityTags[] = {"PN", "CL", "VN", "DS"};

// Compares the records behind the pointers, so equal programs from different inputs fall on one
// map key.
struct RecordLess {
    bool operator()(const ProgramRecord* a, const ProgramRecord* b) const { return programRecordLess(*a, *b); }
};

}  // namespace

// The first differing tag decides, and a missing tag sorts before a present one. ID is not
// compared, so the same program under two IDs counts as equal. On a tie the parents are compared,
// which keeps equal programs with different histories apart. The recursion ends only on chains
// without a cycle, so records must pass the cycle check before they are compared.
bool programRecordLess(const ProgramRecord& a, const ProgramRecord& b)
{
    for (const char* k : kProgramIdentityTags) {
        auto x = a.tags.find(k), y = b.tags.find(k);
        bool hx = x != a.tags.end(), hy = y != b.tags.end();
        if (hx != hy)
            return !hx;
        if (hx && x->second != y->second)
            return x->second < y->second;
    }
    if (!a.parent || !b.parent)
        return !a.parent && b.parent;
    return programRecordLess(*a.parent, *b.parent);
}

// Used as a cycle test with depth set to the number of programs: a chain without a cycle runs out
// of PP tags sooner. For A naming B and B naming A, depth is 2; starting at B, the steps B to A
// and A to B both succeed, so the result is true. If B had no PP, the first step would return
// false.
bool hasPPChain(const std::map<std::string, std::map<std::string, std::string>>& programs, const std::string& id,
                int32_t depth)
{
    std::string cur = id;
    // Iterative form of the recursion: a hostile header cannot exhaust the stack.
    for (; depth > 0; --depth) {
        auto it = programs.find(cur);
        if (it == programs.end())
            return false;
        auto pp = it->second.find("PP");
        if (pp == it->second.end())
            return false;
        cur = pp->second;
    }
    return true;
}

void mergeProgramRecords(const ReadFileHeader& header, std::vector<std::string>& pgLines,
                         std::set<std::string>& usedIds, std::set<std::string>& chainEnds)
{
    const size_t inputs = header.handles.size();
    // One slot exists even without handles, so lines of input 0 are still kept. Once filled, these
    // lists must not change: byId, parent and groups hold pointers into them.
    std::vector<std::deque<ProgramRecord>> byInput(std::max(inputs, (size_t)1));
    for (const auto& [line, input] : header.pgLinesByInput) {
        ProgramRecord r;
        parseKeyValueMap(line, "\t", ":", r.tags);
        r.tags.erase("@PG");
        if (input >= 0 && (size_t)input < byInput.size())
            byInput[(size_t)input].push_back(std::move(r));
    }
    if (header.pgLinesByInput.empty())
        return;
    for (size_t i = 0; i < byInput.size(); ++i) {
        const char* path = i < inputs ? header.handles[i]->getPath().c_str() : "";
        std::map<std::string, std::map<std::string, std::string>> programs;
        std::map<std::string, ProgramRecord*> byId;
        for (ProgramRecord& r : byInput[i]) {
            auto id = r.tags.find("ID");
            if (id == r.tags.end())
                throw RuntimeError(formatError("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
            if (byId.count(id->second))
                throw RuntimeError(
                    formatError("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id->second.c_str()));
            byId[id->second] = &r;
            programs[id->second] = r.tags;
        }
        const int32_t n = (int32_t)programs.size();
        for (const auto& [id, tags] : programs) {
            auto pp = tags.find("PP");
            if (pp == tags.end())
                continue;
            if (!programs.count(pp->second))
                throw RuntimeError(
                    formatError("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp->second.c_str()));
            if (hasPPChain(programs, pp->second, n))
                throw RuntimeError(
                    formatError("BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n",
                                path));
        }
        // Linking waits for the checks above: every PP now names a known ID, so the lookup in byId
        // cannot insert a null pointer.
        for (ProgramRecord& r : byInput[i]) {
            auto pp = r.tags.find("PP");
            if (pp == r.tags.end())
                continue;
            r.parent = byId[pp->second];
            r.parent->children++;
        }
    }

    struct Group {
        std::vector<std::pair<std::string, int32_t>> ids;
        std::string outputId;
    };
    // Needs the parents of all inputs linked, since the order follows them. The first record
    // inserted for a group stays its key and supplies the tags that are written.
    std::map<const ProgramRecord*, Group, RecordLess> groups;
    for (size_t i = 0; i < byInput.size(); ++i)
        for (const ProgramRecord& r : byInput[i])
            groups[&r].ids.emplace_back(r.tags.at("ID"), (int32_t)i);

    std::set<std::string> taken;
    for (auto& [rep, g] : groups) {
        // After sorting, the group's smallest ID is the first candidate for its output ID.
        std::sort(g.ids.begin(), g.ids.end());
        std::string candidate = g.ids.front().first, base = candidate;
        int n = 0;
        bool first = true;
        // If "x" is taken, a group with PN "aln" tries "aln_1", then "aln_2"; without PN it tries
        // "x_1". The loop ends at the first ID no earlier group holds.
        while (taken.count(candidate)) {
            if (first) {
                auto pn = rep->tags.find("PN");
                if (pn != rep->tags.end())
                    base = pn->second;
                first = false;
            }
            candidate = base + "_" + std::to_string(++n);
        }
        taken.insert(candidate);
        g.outputId = candidate;
    }
    // A second pass, because a parent's group may come later in the map than its child's: all
    // output IDs must be settled before a PP is rewritten. The lookup of the parent succeeds since
    // every record was put in a group.
    for (auto& [rep, g] : groups) {
        std::map<std::string, std::string> tags = rep->tags;
        tags["ID"] = g.outputId;
        if (rep->parent)
            tags["PP"] = groups.find(rep->parent)->second.outputId;
        usedIds.insert(g.outputId);
        if (rep->children == 0)
            chainEnds.insert(g.outputId);
        pgLines.push_back(makeHeaderLine("PG", tags));
    }
}

std::string& BamHeaderEdit::programVersion()
{
    static std::string version;
    return version;
}

BamHeaderEdit::BamHeaderEdit(const ReadFileHeader* h) : header(h) {}

void BamHeaderEdit::loadPrograms()
{
    if (!pgLines.empty())
        return;
    // Merged into locals first, so an exception leaves the object's lists unchanged.
    std::vector<std::string> lines;
    std::set<std::string> used, ends;
    mergeProgramRecords(*header, lines, used, ends);
    pgLines = std::move(lines);
    usedProgramIds = std::move(used);
    chainEnds = std::move(ends);
}

void BamHeaderEdit::addProgram(const std::string& id, const std::string& commandLine, const std::string& name)
{
    if (pgLines.empty())
        loadPrograms();
    std::map<std::string, std::string> tags{
        {"PN", name.empty() ? id : name}, {"VN", programVersion()}, {"CL", redactSecrets(commandLine)}};
    int n = 0;
    // The counter is shared by all chain ends of one call: with id "s" free and three ends, the
    // new records become s, s_1 and s_2.
    auto freeId = [&]() {
        std::string newId = id;
        while (usedProgramIds.count(newId))
            newId = id + "_" + std::to_string(++n);
        usedProgramIds.insert(newId);
        return newId;
    };
    // Without input programs the stage's line still records where the file came from.
    if (chainEnds.empty()) {
        tags["ID"] = freeId();
        pgLines.push_back(makeHeaderLine("PG", tags));
        return;
    }
    for (const std::string& end : chainEnds) {
        std::map<std::string, std::string> line = tags;
        line["ID"] = freeId();
        line["PP"] = end;
        pgLines.push_back(makeHeaderLine("PG", line));
    }
}

// An empty contigs, rgLines, coLines or otherLines means the input header's own list is used, so
// clearing one does not remove those lines. pgLines has no such fallback.
variant::bam_header_t* BamHeaderEdit::build() const
{
    const std::vector<Contig>& list = contigs.empty() ? header->contigs : contigs;
    std::string text = (hdLine.empty() ? std::string("@HD\tVN:1.5\tSO:coordinate") : hdLine) + "\n";
    for (const Contig& c : list) {
        text += "@SQ\tSN:";
        text += c.name;
        text += "\tLN:" + std::to_string(c.end);
        auto sq = header->sqLines.find(c.name);
        // SN and LN were just written from the contig; repeating the stored ones would give the
        // line duplicate tags.
        if (sq != header->sqLines.end())
            for (const auto& [k, v] : sq->second.attributes)
                if (k != "SN" && k != "LN")
                    text += "\t" + k + ":" + v;
        text += "\n";
    }
    auto add = [&text](const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            text += l + "\n";
    };
    add(rgLines.empty() ? header->rgLines : rgLines);
    add(pgLines);
    add(coLines.empty() ? header->coLines : coLines);
    add(otherLines.empty() ? header->otherLines : otherLines);

    // Zeroed memory lets the failure path release a partly filled structure. The arrays get at
    // least one element because calloc of size 0 may return null, which would look like a lack of
    // memory.
    auto* h = (variant::bam_header_t*)std::calloc(1, sizeof(variant::bam_header_t));
    bool ok = h != nullptr;
    if (ok) {
        h->ref_name = (char**)std::calloc(std::max<size_t>(list.size(), 1), sizeof(char*));
        h->ref_len = (uint32_t*)std::calloc(std::max<size_t>(list.size(), 1), sizeof(uint32_t));
        h->text = (char*)std::malloc(text.size() + 1);
        ok = h->ref_name && h->ref_len && h->text;
    }
    for (size_t i = 0; ok && i < list.size(); ++i) {
        h->ref_name[i] = strdup(list[i].name);
        h->ref_len[i] = list[i].end;
        // The count grows with the array, so a failure midway leaves it covering just the entries
        // reached so far.
        h->n_ref = (int32_t)i + 1;
        ok = h->ref_name[i] != nullptr;
    }
    if (!ok) {
        if (h) {
            variant::bam_header_release(h);
            std::free(h);
        }
        throw RuntimeError(formatError("Out of memory building an output header\n"));
    }
    // The copy includes the terminating zero, while l_text does not count it.
    std::memcpy(h->text, text.c_str(), text.size() + 1);
    h->l_text = (uint32_t)text.size();
    return h;
}
