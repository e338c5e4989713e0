// The "replace_rg" option: ReadGroupModifier rewrites one input's @RG line of
// a given ID (or adds one, for an empty old ID) while the merged header is
// built; ReadGroupReadTransform rewrites the RG tags of that input's records
// when the ID changes. Both hold only copies of strings.
#pragma once

#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <map>
#include <string>

// Backslash escapes: \t, \n, \r and \\ become one character each; a
// backslash before any other character, or at the end, is kept as a
// backslash (the character after it follows as usual).
std::string unescapeOptionText(const char* text);

class ReadGroupModifier : public ReadHeaderModifier {
public:
    // text: "OLD=" then TAB-separated key:value fields including ID, as the
    // driver received it. Throws InvalidArgument for a null text, a text
    // without "=" and fields without ID.
    ReadGroupModifier(const char* text, int32_t inputIndex);

    bool modify(const std::string& recordType, std::map<std::string, std::string>& attributes,
                int32_t inputIndex) override;
    // A ReadGroupReadTransform when the ID changes, else null.
    RawReadFilter* createReadTransform() override;

    int32_t inputIndex;
    bool idChanged = false;
    std::string optionText;
    std::string oldId;
    std::string newId;
    std::map<std::string, std::string> attributes;
};

class ReadGroupReadTransform : public RawReadFilter {
public:
    ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex);
    // Records of the input whose RG is oldId (or, for an empty oldId, that
    // have no RG) get RG newId, appended after their other tags. Never
    // drops a record; a record whose buffer cannot grow is left unchanged.
    variant::bam1_t* apply(variant::bam1_t* record, int32_t inputIndex) override;
    RawReadFilter* clone() override;

    std::string oldId;
    std::string newId;
    int32_t inputIndex;
};
