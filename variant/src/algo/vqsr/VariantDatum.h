// The sites VarCal trains on and scores: Datum is what the mixtures and the
// tranches see (annotation vector, missing flags, prior and score),
// VariantDatum adds the site and its resource marks. Sites are held by value
// in vectors; the mixtures and the tranches get pointers into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MultivariateGaussian;

namespace JavaUtil {
class Random;
}

class Datum {
public:
    virtual ~Datum() = default;
    // Both vectors n long: new values 0.0, new missing flags true.
    virtual void resize(size_t n);

    double prior = 0;  // phred while collected, log10 odds afterwards
    double lod = 0;    // the good model's score, then the VQSLOD
    const MultivariateGaussian* assignment = nullptr; // last k-means choice
    int culprit = -1;  // worst-scoring annotation, -1 for none
    std::vector<double> annotations; // NaN: missing
    std::vector<bool> isNull;        // true where missing
};

class VariantDatum : public Datum {
public:
    bool known = false;
    bool truth = false;
    bool training = false;
    bool bad = false;
    bool ti = false;
    bool snp = false;
    bool outlier = false;
    bool aggre = false;       // from an aggregate VCF: trains, is never scored
    uint16_t varType = 0;     // allele classes: 1 SNP, 2 INDEL, 4 MNP
    uint16_t numAlts = 0;
    uint32_t pos = 0;         // 0-based start
    int refLength = 0;
    int contig = -1;          // index in the reference contigs
};

// Whether annotation a counts as missing: its flag, or (without flags) NaN.
bool isMissing(const Datum& d, size_t a);

namespace vqsr {

// Allele classes of a record (ORed over the ALT entries split at every ","):
// an entry as long as REF is 1 (SNP) for length 1, else 4 (MNP); an entry of
// another length is 2 (INDEL); an empty entry or one equal to REF adds
// nothing. Entries are plain text, so "." or "*" beside a one-base REF count
// as SNP. altCount, when given, gets the number of entries, empty ones too.
// Kept apart from the callers' and the realigner's rules, which differ.
int variantTypeOf(std::string_view ref, std::string_view alt, int* altCount);

// Fisher-Yates over [first, last) drawing nextDouble (two steps) per swap.
void shuffleData(Datum** first, Datum** last, JavaUtil::Random& random);

// v becomes {v[index[0]], v[index[1]], ...}.
void permuteValues(std::vector<double>& v, const std::vector<int>& index);
void permuteStrings(std::vector<std::string>& v, const std::vector<int>& index);
void permuteBits(std::vector<bool>& v, const std::vector<int>& index);

} // namespace vqsr
