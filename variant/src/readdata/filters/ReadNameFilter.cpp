/*
 * Filters reads by name against sets that setOptions builds and apply searches. Each option group
 * yields a direction and some names, which go to an in-memory set or to LMDB-backed ones, all
 * searched through StringSetBase. In apply the first exclude set holding the name decides, and the
 * include sets matter only when there is none.
 */
#include "readdata/filters/ReadNameFilter.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/filters/StringSet.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

constexpr uint32_t kDuplicateFlag = 0x400;

using SetList = std::vector<std::shared_ptr<StringSetBase>>;

// Case-sensitive: "names.DB" is read as a text list.
bool isLmdbPath(const std::string& path)
{
    return path.ends_with(".db");
}

// The group's in-memory set: the first one already in its list, else a new
// one appended to it.
StringHashSet& memorySet(SetList& list)
{
    // The cast passes over LMDB sets. The list spans all groups of one setOptions call, so groups
    // of the same direction fill the same set. The reference stays valid when the list grows,
    // because the list holds pointers.
    for (auto& s : list)
        if (auto* h = dynamic_cast<StringHashSet*>(s.get()))
            return *h;
    auto h = std::make_shared<StringHashSet>();
    list.push_back(h);
    return *h;
}

// A copy of a read that is not record-backed, with more flag bits set.
Read* markedCopy(Read* read, uint32_t bits)
{
    readfilter::ScratchRecord record;
    readfilter::readToRecord(*read, record);
    record.b.core.flag |= (uint16_t)bits;
    return new BAMRead(&record.b, read->readGroup, 0);
}

}  // namespace

ReadNameFilter::~ReadNameFilter() = default;

bool ReadNameFilter::setOptions(const char* options)
{
    if (!options)
        return true;
    const char* me = name_.c_str();
    std::vector<std::string> groups;
    split(options, ";", groups);
    // Collected locally and appended at the end, so includeSets and excludeSets are unchanged if
    // opening an LMDB file throws. A call that returns false still appends what it collected.
    SetList include, exclude;
    bool ok = true;
    for (const std::string& group : groups) {
        std::map<std::string, std::string> kv;
        parseKeyValueMap(group, ",", "=", kv);
        // "exclude" sorts first, so "include" decides when both are given.
        bool toExclude = false;
        // Settles the direction for the whole group before its names are stored.
        // "include=false,read_name=A" excludes A; a group with neither key includes.
        for (const auto& [key, value] : kv) {
            if (key == "include" || key == "exclude") {
                bool v = false;
                if (parseBool(value.c_str(), v) != 0) {
                    fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), me, key.c_str(), value.c_str());
                    ok = false;
                    continue;
                }
                toExclude = key == "exclude" ? v : !v;
            } else if (key == "mark_dup") {
                // Belongs to the filter and not to the group, so exclude lists from other groups
                // mark their reads too.
                markFlags |= kDuplicateFlag;
            }
        }
        SetList& list = toExclude ? exclude : include;
        for (const auto& [key, value] : kv) {
            if (key == "include" || key == "exclude" || key == "mark_dup")
                continue;
            if (key != "read_name" && key != "read_name_file") {
                fprintf(stderr, lookupErrorFormat("%s: Unknown option %s\n"), me, key.c_str());
                ok = false;
                continue;
            }
            std::vector<std::string> items;
            split(value, "|", items);
            if (items.empty()) {
                fprintf(stderr, lookupErrorFormat("%s: Empty %s param\n"), me, key.c_str());
                ok = false;
                continue;
            }
            if (key == "read_name") {
                StringHashSet& set = memorySet(list);
                for (const std::string& n : items)
                    set.insert(n.c_str());
                continue;
            }
            for (const std::string& file : items) {
                if (isLmdbPath(file)) {
                    list.push_back(std::make_shared<StringMdbSet>(file, "r", LmdbFile::kInitialMapSize));
                } else if (StringHashSet& set = memorySet(list); !set.load(file.c_str())) {
                    fprintf(stderr, lookupErrorFormat("%s: Failed to open file %s, %s\n"), me,
                            redactSecrets(file).c_str(), set.loadError.c_str());
                    // The other files of this key are skipped; names read before the failure stay
                    // in the set.
                    ok = false;
                    break;
                }
            }
        }
    }
    includeSets.insert(includeSets.end(), include.begin(), include.end());
    excludeSets.insert(excludeSets.end(), exclude.begin(), exclude.end());
    return ok;
}

Read* ReadNameFilter::apply(Read* read)
{
    // With A excluded and both A and B included, A is dropped, B is kept and an unlisted C is
    // dropped.
    for (auto& set : excludeSets) {
        if (!set->contains(read->qname))
            continue;
        // When marking, an excluded read is returned at once without being tested against the
        // include sets.
        if (!markFlags)
            return nullptr;
        if (BAMRead* b = dynamic_cast<BAMRead*>(read)) {
            // The record and the decoded read each hold the flags, so both are changed to keep
            // them in agreement.
            b->bam.core.flag |= (uint16_t)markFlags;
            b->flag |= (uint16_t)markFlags;
            return read;
        }
        // The result is a new object here, so the caller must go on with the returned pointer and
        // not the one it passed in.
        return markedCopy(read, markFlags);
    }
    // No include sets means no restriction; otherwise a match in one of them is enough.
    if (includeSets.empty())
        return read;
    for (auto& set : includeSets)
        if (set->contains(read->qname))
            return read;
    return nullptr;
}

ReadFilter* ReadNameFilter::clone(FAHandle*)
{
    ReadNameFilter* c = new ReadNameFilter(name_);
    c->includeSets = includeSets;
    c->excludeSets = excludeSets;
    c->markFlags = markFlags;
    c->isClone = true;
    return c;
}

void ReadNameFilter::help(const char*) {}

static TemplateReadFilterBuilder<ReadNameFilter> readNameFilterBuilder("ReadNameFilter", "__INTERNAL__");
