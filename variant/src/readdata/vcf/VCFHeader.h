// The header of a VCF or gVCF file: "##" meta lines, structured definitions
// (##KIND=<ID=...,...>) kept as raw text, and the sample names.
#pragma once

#include "base/Contig.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IOHandle;

class VCFHeader {
public:
    // One structured line: its ID and the other items as written ("Number=1").
    struct Field {
        std::string ID;
        std::vector<std::string> attributes;
    };

    // "##" lines without the "##", in order (key=value, or a bare text).
    std::vector<std::string> meta;
    std::vector<std::string> samples;
    // Kind ("INFO", "contig", ...) to its fields in order; byte-wise kind order.
    std::map<std::string, std::vector<Field>> fields;

    // Replaces the content with the header at the stream's position and leaves
    // the stream at the first record. True when a fileformat line and a column
    // line with FORMAT were seen and the stream reports no error; what was read
    // stays either way. Lines of any length are kept whole.
    [[nodiscard]] bool read(IOHandle* in);
    // Writes the header (INFO and FORMAT fields sorted by ID first, in place);
    // true when the stream reports no error afterwards.
    [[nodiscard]] bool write(IOHandle* out);

    // Appends key=value (an existing line with the key stays).
    void setMeta(const char* key, const char* value);
    // Removes every line beginning with key and "=".
    void removeMeta(const char* key);
    // The value of the next line with the key (the whole next line for a null
    // key) from cursor (start at 0); the cursor moves past it. Null at the end.
    const char* nextMeta(const char* key, size_t& cursor) const;

    // Sets the definition of id in kind from (name, value, ..., nullptr) pairs:
    // a field with exactly this ID is reused in place, else one is appended.
    // Values are used as given (callers quote descriptions).
    void addLine(const char* kind, const char* id, ...) __attribute__((sentinel));
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type, const char* description);
    // AD, DP, GQ, GT and PL from the table of standard definitions; other IDs add nothing.
    void addStandardFormat(const char* id);
    // Removes the kind's fields with this ID (all of them for a null id); an
    // emptied kind is removed.
    void removeField(const char* kind, const char* id);
    void removeInfo(const char* id) { removeField("INFO", id); }
    void removeFormat(const char* id) { removeField("FORMAT", id); }
    // The next field of kind with this ID (any field for a null id) from cursor
    // (start at 0); the cursor moves past it. Null at the end or for an absent kind.
    const Field* findField(const char* kind, const char* id, size_t& cursor) const;
    // False (all outputs null) when the ID is not defined; otherwise the outputs
    // point just after "Number=", "Type=", "Description=" of the first field with
    // the ID (null when missing), quotes kept.
    bool getInfoDef(const char* id, const char*& number, const char*& type, const char*& description) const;
    bool getFormatDef(const char* id, const char*& number, const char*& type, const char*& description) const;

    // Makes "contig" hold one field per contig, in list order: ID, "length=%d"
    // and, when assembly is given, "assembly=%s".
    void addContigs(const std::vector<Contig>& contigs, const char* assembly);
    // Assembly text to the contigs of the contig lines (length 4294967295 when
    // absent or no length: contigLengthValue). Names point into this header and stay valid while it is unchanged.
    std::map<std::string, std::vector<Contig>> getContigs() const;
    void addSample(const std::string& name);

    // Adds other's samples (sampleMap[i] = their new column), meta lines not yet
    // present and definitions whose IDs are new. False when other names a contig
    // this header lacks; what was merged before stays.
    [[nodiscard]] bool merge(const VCFHeader& other, std::vector<int32_t>& sampleMap);
};

// The length a contig line's "length=" value gives: its leading decimal
// number, read as strtoll reads it; 4294967295 (no length) when the value has
// no number or a negative one or one past 32 bits, so that it never wraps.
// htslib likewise leaves such a contig without a length.
Locus contigLengthValue(const char* text);

// Renames repeated sample names to name:k; true when any name was repeated.
bool makeUniqueSampleNames(VCFHeader& header);

// The FORMAT key order of written records: "GT" first, the others byte-wise.
bool formatKeyLess(const std::string& a, const std::string& b);
