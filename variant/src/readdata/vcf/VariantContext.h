// One VCF data record, reused from site to site, and its one-line writer.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class IOHandle;
struct GQBlock;

// A view of allele bases the record does not own. Symbolic when it is one
// byte below 32 that the symbolic-allele table names.
struct Allele {
    const uint8_t* bases = nullptr;
    int32_t length = 0;
    uint32_t flags = 0; // the callers'; copied, never read here
};

// Pointer to the code byte of the table slot (1..31) whose text equals
// [text, text + length); the code byte 0 when none does.
const uint8_t* encodeSymbolicAllele(const char* text, size_t length);
// The table text of a symbolic allele, else a copy of its bytes.
std::string decodeAllele(const Allele& allele);
// The "<NON_REF>" allele (code 14) of reference-block records.
extern const Allele kNonRefAllele;

class VariantContext {
public:
    Allele REF;
    std::vector<Allele> ALT;
    std::string CHROM;
    int32_t POS = 0; // 0-based; written plus 1
    int32_t end = 0; // 0-based exclusive end, read by indexing writers
    std::string ID;
    std::set<std::string> FILTER;
    double QUAL = NAN;
    std::map<std::string, std::vector<std::string>> INFO;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> FORMAT;
    // The writing engine's own data about the record, for its private
    // annotators; never written or cleared here.
    const void* priv = nullptr;

    VariantContext() = default;
    // Takes over the containers and strings; copies REF, POS, end and QUAL.
    VariantContext(VariantContext&& other) noexcept;
    VariantContext(const VariantContext&) = default;
    VariantContext& operator=(const VariantContext&) = default;

    // Empties everything but REF for reuse (ALT storage kept); QUAL NaN.
    void clear();
    // Appends one data line for these sample columns; failures are left in
    // the handle's error state for the caller to ask.
    void write(IOHandle* out, const std::vector<std::string>& samples) const;

    // On: the key with no values; off: the key removed.
    void setInfoFlag(const std::string& key, bool on);
    // Every setter appends one formatted value to the key's list.
    void vsetInfo(const std::string& key, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    void setInfoF(const std::string& key, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vsetFormat(const std::string& sample, const std::string& key, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void setFormatF(const std::string& sample, const std::string& key, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void setInfo(const std::string& key, int32_t value);
    void setInfo(const std::string& key, long value);
    void setInfo(const std::string& key, size_t value);
    void setInfoDouble(const std::string& key, double value);
    void setFormat(const std::string& sample, const std::string& key, int32_t value);
    void setFormat(const std::string& sample, const std::string& key, long value);
    void setFormatSize(const std::string& sample, const std::string& key, size_t value);
    void setFormat(const std::string& sample, const std::string& key, double value);

    // Rebuilds the record as the gVCF record of block (REF points into the
    // block, which must outlive the write); sorts the block's DPs.
    void setRefBlock(GQBlock& block, const std::string& contig, const std::string& sample);
};

// Appends the line that setRefBlock(block, contig, sample) then
// write(out, samples) would write, without building the record: a caller
// writes one per reference block. Reorders the block's DPs.
void appendRefBlockLine(std::string& line, GQBlock& block, const std::string& contig,
                        const std::vector<std::string>& samples, const std::string& sample);
