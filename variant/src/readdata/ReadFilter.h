// The interfaces through which the read cache transforms what it loads:
// RawReadFilter rewrites or drops raw records before they become reads,
// ReadFilter rewrites, replaces or drops decoded reads. Each thread's cache
// works on its own clones, so neither needs locks. The filters themselves
// (names, parameters, the registry) live above this layer.
#pragma once

#include <cstdint>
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
    // The read to keep: the same read (the default), a new read that replaces
    // it (the caller deletes the old one), or null to drop it.
    virtual Read* apply(Read* read);
    // Prepares the filter for a run; false on failure. The default succeeds.
    virtual bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool);
    // Bytes the filter may append to the read's record (0 by default).
    virtual int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record);
    // A new filter for another thread's cache, reading through that
    // thread's reference handle. The caller owns it.
    virtual ReadFilter* clone(FAHandle* reference) = 0;

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

class RawReadFilter {
public:
    explicit RawReadFilter(std::string name) : name_(std::move(name)) {}
    virtual ~RawReadFilter();
    // The record to keep, possibly rewritten in place, or null to drop it.
    virtual variant::bam1_t* apply(variant::bam1_t* record, int32_t inputIndex) = 0;
    // The defaults accept anything.
    virtual bool setOptions(const char* options);
    virtual bool init();
    // A new copy for another thread's read cache. The caller owns it.
    virtual RawReadFilter* clone() = 0;

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};
