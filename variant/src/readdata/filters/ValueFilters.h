// Read filters that keep or drop a read by one of its values and never
// change it: mapping quality, read length, aligned length of soft-clipped
// reads and an aux tag's text.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <string>
#include <vector>

// Keeps reads with min <= mapping quality <= max ("min_map_qual",
// "max_map_qual", each in [0, 255]). The defaults keep every read, 255 too.
class MapQualFilter : public ReadFilter {
public:
    explicit MapQualFilter(std::string name) : ReadFilter(std::move(name)) {}
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    uint32_t min = 0;
    uint32_t max = 255;
};

// Keeps reads with min <= number of bases <= max ("min_read_len",
// "max_read_len", each a 32-bit unsigned number).
class ReadLengthFilter : public ReadFilter {
public:
    explicit ReadLengthFilter(std::string name) : ReadFilter(std::move(name)) {}
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    uint32_t min = 0;
    uint32_t max = 4294967295u;
};

// Drops soft-clipped reads whose bases outside the end soft clips number
// fewer than min_align_len: with count_both_ends only reads clipped at both
// ends, otherwise reads clipped at either. Reads without soft clips stay.
class OverclippingFilter : public ReadFilter {
public:
    explicit OverclippingFilter(std::string name) : ReadFilter(std::move(name)) {}
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    int32_t min_align_len = 30;
    bool count_both_ends = true;
};

// "[-|+]TAG:TYPE:VALUE": keeps reads whose tag, written as SAM text (every
// integer width as "i"), equals the text given; an empty VALUE matches any value of
// that type. A leading '-' keeps the other reads, including reads without
// the tag. The option text is required.
class ReadTagFilter : public ReadFilter {
public:
    explicit ReadTagFilter(std::string name) : ReadFilter(std::move(name)) {}
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    std::string spec;
    bool negate = false;

private:
    std::vector<char> text_;   // room for the tag text plus a NUL: apply writes the tag here
};
