// The merged header of all read inputs (ReadFileHeader): one contig list with
// per-input contig tables, the merged read groups and samples, and the header
// lines that output headers carry forward. Built once on the main thread, it
// validates every input's header and reports every problem before it fails;
// afterwards it is read-only and shared by all threads (checkContigOrder, run
// once by the driver before any read is fetched, is the one later change).
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
}

class BAMHandle;
class RawReadFilter;
class ReadFileHeader;

// One merged read group. Reads keep its address, which stays valid for the
// life of the header. The five value pointers point into attributes.
struct ReadGroup {
    const char* id = nullptr;   // the key kept in the header's readGroupIndex
    std::map<std::string, std::string> attributes;   // every field but PG, ID included
    const char* sample = nullptr;
    const char* platform = nullptr;
    const char* center = nullptr;
    const char* library = nullptr;
    const char* platformUnit = nullptr;
    int32_t index = 0;
    int32_t sampleIndex = -1;   // -1 without SM
    const ReadFileHeader* header = nullptr;
};

// Rewrites input header lines while the merged header is built.
class ReadHeaderModifier {
public:
    virtual ~ReadHeaderModifier();
    // May rewrite the attributes of one line of type recordType ("RG", ...) of
    // the given input; true when it changed them.
    virtual bool modify(const std::string& recordType, std::map<std::string, std::string>& attributes,
                        int32_t inputIndex) = 0;
    // The raw-record transform that makes records agree with the rewritten
    // header, or null. The caller owns it.
    virtual RawReadFilter* createReadTransform() = 0;
};

// "@" + tag, then each pair as TAB key ":" value. No newline.
std::string joinHeaderFields(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& fields);
// joinHeaderFields with ID first, then every other key in byte order.
std::string makeHeaderLine(const std::string& tag, const std::map<std::string, std::string>& attributes);

class ReadFileHeader {
public:
    struct SqLine {
        std::string text;                               // first @SQ line seen with the SN
        std::map<std::string, std::string> attributes;  // per key, the first value seen
    };

    // Reads the header of each handle that holds none, merges them and checks
    // them. Every problem is printed to stderr; then RuntimeError "Error:
    // Invalid input BAM files" (or, when a header cannot be read, "Failed to
    // read %s: %s"). Handles and modifiers are borrowed, not kept.
    ReadFileHeader(const std::vector<BAMHandle*>& inputs, const std::vector<ReadHeaderModifier*>* modifiers);
    ReadFileHeader(const ReadFileHeader&) = delete;
    ReadFileHeader& operator=(const ReadFileHeader&) = delete;

    // Merged index of a contig name; -1 for null or an unknown name.
    int32_t getTid(const char* name) const;
    // The merged name of an input's target, or null when either index is out
    // of range or the name has no merged contig.
    const char* contigName(int32_t input, int32_t inputTid) const;
    // The record's read group; throws RuntimeError when it has no RG text tag
    // or one the merged header lacks.
    ReadGroup* readGroupOf(const variant::bam1_t* b, int32_t input) const;
    // Rewrites tid and mate tid from the input's numbering into the merged
    // one; throws RuntimeError for a mate tid that cannot be mapped.
    void remapTids(variant::bam1_t* b, int32_t input) const;
    // Checks the merged contigs against the reference (names and lengths),
    // puts them into reference order and checks each input's order. 0, or -1
    // after the messages (header unchanged when a contig does not match).
    int checkContigOrder(const std::vector<Contig>& reference);

    std::vector<BAMHandle*> handles;
    std::vector<std::vector<int32_t>> inputTids;            // per input: merged index -> input tid, -1
    std::vector<std::vector<const char*>> inputContigNames;  // per input: input tid -> merged name
    std::map<std::string, int32_t> contigIndex;
    std::vector<Contig> contigs;   // {name, 0, length}
    std::map<std::string, std::string> sqMd5;
    std::map<std::string, SqLine> sqLines;
    std::map<std::string, int32_t> readGroupIndex;
    std::vector<ReadGroup> readGroups;
    std::vector<std::string> rgLines;
    std::vector<std::string> pgLines;
    std::vector<std::string> coLines;
    std::vector<std::string> otherLines;
    std::vector<std::pair<std::string, int32_t>> pgLinesByInput;
    std::map<std::string, int32_t> sampleIds;
    std::vector<const char*> samples;
};

// The value of a text ('Z') tag when it ends inside the record, else null:
// a tag of another type is treated as absent.
const char* auxText(const variant::bam1_t* b, const char name[2]);
