/*
 * Phases the variants of a region by comparing which haplotypes carry their ALTs. BuggyPhaser::add
 * reduces each variant to a bit set plus a signed record number, and phase compares these
 * pairwise, numbers the groups and writes the values into the pending records. add takes the
 * record number from the current size of the list, so it must run right after the variant's record
 * is appended, and the records must keep their places until phase has run.
 */
#include "algo/annotator/Phaser.h"

#include <cstdlib>
#include <string>

#include "algo/annotator/RawData.h"
#include "base/NumberFormat.h"

const AnnotationKey PhaserAnnotator::keyTable[] = {
    {2, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one "
     "another\""},
    {2, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
     "connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

bool isNonRef(const Allele& a) { return a.length == 1 && a.bases && a.bases[0] == kNonRefAllele.bases[0]; }

// Indices outside the bit set read as false here and are ignored by setBit, so a reference index
// out of range does no harm.
bool testBit(const std::vector<uint64_t>& bits, int32_t i)
{
    return i >= 0 && (size_t)i / 64 < bits.size() && (bits[(size_t)i / 64] >> (i % 64) & 1);
}

void setBit(std::vector<uint64_t>& bits, int32_t i, bool on)
{
    if (i < 0 || (size_t)i / 64 >= bits.size())
        return;
    const uint64_t mask = uint64_t(1) << (i % 64);
    bits[(size_t)i / 64] = on ? bits[(size_t)i / 64] | mask : bits[(size_t)i / 64] & ~mask;
}

bool isEmpty(const std::vector<uint64_t>& bits)
{
    for (uint64_t w : bits)
        if (w)
            return false;
    return true;
}

// The phased form of the sample's own diploid GT: the group's side decides
// the order of two different alleles ("0|1" on the first variant's
// haplotype, "1|0" on the other); a homozygous call stays homozygous, as a
// PGT must not contradict its GT. Without two allele numbers, the side alone.
std::string phasedGenotype(const VariantContext& record, const char* sample, bool firstSide)
{
    const char* side = firstSide ? "0|1" : "1|0";
    const auto s = record.FORMAT.find(sample);
    if (s == record.FORMAT.end())
        return side;
    const auto gt = s->second.find("GT");
    if (gt == s->second.end() || gt->second.empty())
        return side;
    // Only two plain allele numbers with one separator pass: "./." and "0/1/1" fall back to the
    // side alone.
    const std::string& text = gt->second[0];
    const size_t bar = text.find_first_of("/|");
    if (bar == std::string::npos || bar == 0 || bar + 1 == text.size() ||
        text.find_first_not_of("0123456789", bar + 1) != std::string::npos ||
        text.find_first_not_of("0123456789") != bar)
        return side;
    std::string a = text.substr(0, bar), b = text.substr(bar + 1);
    if (a == b)
        return a + "|" + b;
    // Comparing lengths first orders the numbers without parsing them, so 2 comes before 10. "2/1"
    // becomes "1|2" on the first side and "2|1" on the other.
    if (a.size() > b.size() || (a.size() == b.size() && a > b))
        std::swap(a, b);
    return firstSide ? a + "|" + b : b + "|" + a;
}

} // namespace

Phaser::~Phaser() = default;

BuggyPhaser::BuggyPhaser(int32_t haplotypeCount, int32_t refHaplotype, std::vector<VariantContext>* records)
    : haplotypeCount_(haplotypeCount < 0 ? 0 : haplotypeCount), refHaplotype_(refHaplotype), records_(records)
{
}

BuggyPhaser::~BuggyPhaser() = default;

void BuggyPhaser::setEmitPhaseSet(bool on) { emitPhaseSet_ = on; }

void BuggyPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes)
{
    int32_t keptAlt = -1, kept = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (alts[i].length != 0 && !isNonRef(alts[i])) {
            keptAlt = (int32_t)i;
            ++kept;
        }
    }
    // The record number is 1-based, because it also carries a sign and 0 could not.
    const int32_t n = records_ ? (int32_t)records_->size() : 0;
    if (kept != 1 || n == 0)
        return;
    const size_t words = ((size_t)haplotypeCount_ + 63) / 64;
    Signature carriers(words, 0);
    if ((size_t)keptAlt + 1 < alleleHaplotypes.size())
        for (int h : alleleHaplotypes[keptAlt + 1])
            if (h >= 0 && h < haplotypeCount_)
                setBit(carriers, h, true);
    // The lowest haplotype that is not the reference. It is the same for all variants of the
    // region, which makes their signatures comparable.
    const int32_t pivot = refHaplotype_ == 0 ? 1 : 0;
    const bool pivotCarries = testBit(carriers, pivot);
    Signature signature = carriers;
    // Complementing when the pivot carries the ALT gives complementary variants one signature.
    // With 4 haplotypes and reference 0, carriers {1, 2} become {0, 3} and then {3}, the same as a
    // variant carried by {3} alone, but with the opposite sign. Only bits below haplotypeCount_
    // are flipped, as stray bits in the last word would break the equality test.
    if (pivotCarries)
        for (int32_t h = 0; h < haplotypeCount_; ++h)
            setBit(signature, h, !testBit(carriers, h));
    // Must follow the complement, which can set the reference's bit.
    setBit(signature, refHaplotype_, false);
    signatures_.push_back(std::move(signature));
    recordRefs_.push_back(pivotCarries ? n : -n);
}

void BuggyPhaser::phase(const char* sample)
{
    const size_t n = signatures_.size();
    // 0: no group; +g or -g: group g, on the first variant's haplotype or
    // on the other.
    std::vector<int32_t> group(n, 0);
    int32_t g = 0;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const bool equal = signatures_[i] == signatures_[j];
            const bool sameSign = (recordRefs_[i] > 0) == (recordRefs_[j] > 0);
            // An empty signature is cis with every other, whatever the signs. It arises, for
            // example, when all haplotypes but the reference carry the ALT.
            const bool cis = isEmpty(signatures_[i]) || isEmpty(signatures_[j]) || (equal && sameSign);
            const bool trans = !cis && equal;
            if (!cis && !trans)
                continue;
            // The defect kept on purpose (see the class comment).
            if (group[i] == 0 && group[j] != 0)
                return;
            if (group[j] != 0)
                continue;
            if (group[i] == 0)
                group[i] = ++g;
            // The side is relative to variant i: trans to a variant at -g gives +g again. The
            // first variant of a group holds +g, since it opened the group and later members have
            // larger indices.
            group[j] = cis ? group[i] : -group[i];
        }
    }
    for (int32_t k = 1; k <= g; ++k) {
        std::string id, phaseSet;
        int32_t firstPos = 0, lastPos = 0;
        bool first = true;
        for (size_t v = 0; v < n; ++v) {
            // Undoes the 1-based signed number. The size test below skips variants whose record is
            // no longer in the list.
            const size_t r = (size_t)std::abs(recordRefs_[v]) - 1;
            if (std::abs(group[v]) != k || !records_ || r >= records_->size())
                continue;
            VariantContext& record = (*records_)[r];
            if (first) {
                first = false;
                firstPos = record.POS;
                // POS is printed plus one: POS 99 with REF A and ALT G gives "100_A_G". Every
                // member of the group gets this same ID, taken from the first one.
                id = formatText("%u_", (unsigned)record.POS + 1) + decodeAllele(record.REF) + "_" +
                     (record.ALT.empty() ? std::string() : decodeAllele(record.ALT[0]));
                phaseSet = formatText("%u", (unsigned)record.POS + 1);
            }
            lastPos = record.POS;
            record.setFormatF(sample, "PID", "%s", id.c_str());
            record.setFormatF(sample, "PGT", "%s", phasedGenotype(record, sample, group[v] > 0).c_str());
            if (emitPhaseSet_)
                record.setFormatF(sample, "PS", "%s", phaseSet.c_str());
        }
        phasedSpan += lastPos - firstPos;
    }
}

void PhaserAnnotator::annotate(VariantContext&, AnnotationContext&) const {}

Annotator::RawData* PhaserAnnotator::newRawData(const char* key) { return newMedianRawData(key); }
