// The read-filter framework: ReadFilter keeps, rewrites, replaces or drops
// decoded reads as the read cache loads them; RawReadFilter rewrites or drops
// raw records before they are decoded. Read filters are created by name from
// an option text ("Name" or "Name,options") through readFilterRegistry, which
// static TemplateReadFilterBuilder objects fill before main runs.
//
// Chain contract (run by ReadCache and AlgoReadCache): a filter never deletes
// the read it is given; when apply returns another pointer the caller deletes
// the given read and the replacement takes over its input index; null drops
// the read. Every thread works on its own clones, so filters take no locks;
// the registry is written only before main and read without locks after.
//
// Filters print their option and initialisation problems to standard error,
// each message starting with the filter's name and a colon, and fail by
// returning false or null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace variant {
struct bam1_t;
}

class FAHandle;
class Read;
class ReadFileHeader;
struct ReadGroup;
class thread_coop;

class ReadFilter {
public:
    explicit ReadFilter(std::string name = std::string()) : name_(std::move(name)) {}
    virtual ~ReadFilter();
    // The read to go on with: the same pointer (possibly changed in place), a
    // newly allocated replacement, or null to drop it. Never null input;
    // never deletes its argument. Errors while reads flow throw RuntimeError.
    virtual Read* apply(Read* read) = 0;
    // Parses the option text (null: no options given); false, after printing
    // why, when the text is invalid. The default accepts anything.
    virtual bool setOptions(const char* options);
    // Called once before the first read with the merged header, the reference
    // (null without one) and the run's pool; false when the filter cannot
    // work. The default succeeds.
    virtual bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool);
    // Bytes to reserve behind the record when it is decoded, so a transform
    // can append tags in place. Called only on filters that override it.
    virtual int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record);
    // A copy with the same settings for another thread, bound to that
    // thread's reference; caches start empty. The caller owns it.
    virtual ReadFilter* clone(FAHandle* reference) = 0;

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

// The result of ReadFilter::clone is also called a read transform.
using ReadTransform = ReadFilter;

class RawReadFilter {
public:
    explicit RawReadFilter(std::string name) : name_(std::move(name)) {}
    virtual ~RawReadFilter();
    // The record to go on with (the same or another one), or null to drop it
    // before it is decoded; inputIndex is the number of the record's input.
    virtual variant::bam1_t* apply(variant::bam1_t* record, int32_t inputIndex) = 0;
    // The defaults accept anything.
    virtual bool setOptions(const char* options);
    virtual bool init(FAHandle* reference);
    // A new copy for another thread's read cache. The caller owns it.
    virtual RawReadFilter* clone() = 0;

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

// The factory of one filter class, registered under the filter's name.
class ReadFilterBuilder {
public:
    // A group that is empty or does not begin with '_' lists the filter in
    // the help; hidden filters use "__INTERNAL__".
    explicit ReadFilterBuilder(const char* group) : group(group ? group : "") {}
    virtual ~ReadFilterBuilder();
    // A filter named name with its default settings and the options applied;
    // null (after the filter's messages) when the options are invalid.
    virtual ReadFilter* create(const char* name, const char* options) = 0;
    // Prints the filter's usage to standard error.
    virtual void help(const char* name) = 0;
    virtual bool isListed() const { return group.empty() || group[0] != '_'; }

    std::string group;
};

// Name (bytewise order) -> builder. Exists before the first registration;
// a later registration of a name replaces the earlier builder.
std::map<std::string, ReadFilterBuilder*>& readFilterRegistry();

// The builder of filter class T, which must offer T(std::string name) with
// its default settings and static void help(const char* name).
template <class T>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
public:
    TemplateReadFilterBuilder(const char* name, const char* group) : ReadFilterBuilder(group)
    {
        readFilterRegistry()[name] = this;
    }
    ReadFilter* create(const char* name, const char* options) override
    {
        T* f = new T(name);
        if (!f->setOptions(options)) {
            delete f;
            return nullptr;
        }
        return f;
    }
    void help(const char* name) override { T::help(name); }
};

// "Name" or "Name,options": the options are the text after the first comma,
// null without one (a lone comma gives empty options). An unregistered name
// prints "Unknown ReadFilter %s\n" and yields null, as do invalid options.
ReadFilter* createReadFilter(const char* text);
// The builder's filter created under instanceName; null as above.
ReadFilter* createReadFilter(const char* name, const char* instanceName, const char* options);

// Help topic "read_filter": argv[0] is the topic. Alone it lists the listed
// filters; each further word that names a filter prints its usage.
void readFilterHelpTopic(int argc, char** argv);
