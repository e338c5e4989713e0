// Read-flag conditions over the 24-bit read flag word (SAM flag in bits 0-11,
// decode marks in bits 16-22): the drop/pass lists of AlgoFlagFilterModifier,
// which also turn a stage's "read_flag_mask" option into its fetch mask
// (parseReadFlagMask), and the "mask:v1[,v2,v3]" lists of ReadFlagFilter and
// its presets. Flags are written as abbreviations (any case) or numbers
// joined by '+'.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ReadFlagName {
    const char* abbreviation;
    uint32_t bit;
    const char* description;
};
// The twelve SAM flags, PAIRED (0x1) to SUPPLEMENTARY (0x800).
extern const ReadFlagName kReadFlagNames[12];

// Keeps or drops reads by "drop=F1+F2,pass=F3,..." lists, folded into one
// mask and a mode. Without options it keeps every read.
class AlgoFlagFilterModifier : public ReadFilter {
public:
    explicit AlgoFlagFilterModifier(std::string name) : ReadFilter(std::move(name)) {}
    // Every pair is examined so that every problem is reported.
    bool setOptions(const char* options) override;
    // Mode true: kept when no mask bit is set; mode false: kept only when one is.
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    struct Entry {
        bool pass;
        uint32_t bits;   // SAM flag bits only (0xfff for "all")
    };
    std::vector<Entry> entries;
    bool mode = true;
    uint32_t mask = 0;
};

// The fetch mask of a stage whose "read_flag_mask" option is text: the
// default with the text's drop/pass entries folded in, bits of keep always
// as in the default. Null or empty text gives the default. Throws
// InvalidArgument for invalid text. Prints the result as flag letters when
// the environment variable PRINT_READ_FLAG_MASK is set.
uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t keep);

// Keeps a read exactly when (mask AND flag word) is one of the values; an
// empty value set drops every read.
class ReadFlagFilter : public ReadFilter {
public:
    explicit ReadFlagFilter(std::string name, uint32_t mask = 0, std::set<uint32_t> values = {})
        : ReadFilter(std::move(name)), mask(mask), values(std::move(values))
    {
    }
    // "mask:v1[,v2,...]": replaces the mask, adds to the values.
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    // A plain ReadFlagFilter with the same mask and values.
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    uint32_t mask;
    std::set<uint32_t> values;
};

// Presets: only their default mask and values differ.
class GoodCigarReadFilter : public ReadFlagFilter {
public:
    explicit GoodCigarReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x100000, {0}) {}
};
class BadCigarReadFilter : public ReadFlagFilter {
public:
    explicit BadCigarReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x100000, {0x100000}) {}
};
class WellformedReadFilter : public ReadFlagFilter {
public:
    explicit WellformedReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x220000, {0}) {}
};
class MalformedReadFilter : public ReadFlagFilter {
public:
    explicit MalformedReadFilter(std::string name)
        : ReadFlagFilter(std::move(name), 0x220000, {0x20000, 0x200000, 0x220000})
    {
    }
};

// Help topic "read_flag_bits": the flag table on standard error.
void readFlagBitsHelpTopic(int argc, char** argv);
