/*
 * Turns a haplotype's alignment into variant events and prints haplotypes as text. Both public
 * event getters run one walk over the Cigar, which keeps a cursor into the reference bases and
 * another into the haplotype's own, and differ only in whether bases other than A, C, G and T rule
 * an event out. Each event passes through one helper that checks both spans before appending it.
 * Events point back at the haplotype and index its bases, so it must outlive them.
 */
#include "algo/assembler/Haplotype.h"

#include "base/BaseCodes.h"
#include "base/Assert.h"
#include "base/NumberFormat.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// The cast keeps a byte above 127 from turning negative where char is signed.
bool isACGT(char base) { return isAssemblyACGT((uint8_t)base); }

bool allACGT(const char* p, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (!isACGT(p[i]))
            return false;
    return true;
}

// score x 1000 rounded half away from zero; a value an int cannot hold is
// clamped (NaN gives 0) instead of an undefined conversion.
int scoreMilli(double score)
{
    double r = std::round(score * 1000);
    // NaN compares false with everything, so both clamps below would let it through to the cast.
    // Infinities are caught by the clamps. As for rounding, 0.0625 becomes 62.5 and then 63, and
    // -0.0625 gives -63.
    if (std::isnan(r))
        return 0;
    if (r >= (double)INT_MAX)
        return INT_MAX;
    if (r <= (double)INT_MIN)
        return INT_MIN;
    return (int)r;
}

}  // namespace

Haplotype::~Haplotype()
{
    if (ownsBases)
        std::free(const_cast<char*>(bases));
}

void Haplotype::setReference(const char* refBases, size_t refLen, const GenomeLoc& refLoc)
{
    bases = refBases;
    len = refLen;
    loc = refLoc;
    isRef = true;
    cigar.append((uint32_t)refLen, CigarOperator::M);
}

void Haplotype::getEvents(const Haplotype& ref, std::vector<Event>& events, int maxDistance) const
{
    collectEvents(ref, events, maxDistance, true);
}

void Haplotype::getEventsWithoutBaseCheck(const Haplotype& ref, std::vector<Event>& events, int maxDistance) const
{
    collectEvents(ref, events, maxDistance, false);
}

void Haplotype::collectEvents(const Haplotype& ref, std::vector<Event>& events, int maxDistance,
                              bool checkBases) const
{
    const int64_t refLen = (int64_t)ref.len, hapLen = (int64_t)len, refStart = ref.loc.start;
    // Negative when this haplotype starts before ref; the cases below test for that before they
    // index ref.bases.
    int64_t refPos = (int64_t)loc.start - refStart;   // index into ref.bases
    int64_t hapPos = 0;                               // index into bases

    // Callers read both alleles of every event: the reference span must lie
    // in ref's bases and the alternate span in ours, whatever the Cigar says.
    // A haplotype built from bad input must not take the process down.
    auto require = [&](bool inside) {
        if (!inside)
            throw HaplotypeCigarError(formatText("haplotype %s with CIGAR %s does not fit its %zu bases over the "
                                                 "reference haplotype %s",
                                                 loc.toString().c_str(), cigar.toString().c_str(), len,
                                                 ref.loc.toString().c_str()));
    };
    // Takes a half-open reference range as indexes into ref.bases and shifts it to contig
    // coordinates. Both checks run before the push, so a throw leaves the events already appended
    // in the vector but adds no bad one.
    auto add = [&](int type, int64_t refBegin, int64_t refEnd, int64_t offset, int64_t length) {
        require(refBegin >= 0 && refEnd <= refLen);
        require(offset >= 0 && offset + length <= hapLen);
        Event e;
        e.type = type;
        e.loc.start = (int32_t)(refStart + refBegin);
        e.loc.end = (int32_t)(refStart + refEnd);
        e.loc.contigName = ref.loc.contigName;
        e.haplotype = this;
        e.offset = (int)offset;
        e.length = (int)length;
        events.push_back(e);
    };

    for (size_t iC = 0; iC < cigar.size(); ++iC) {
        const CigarOperator op = Cigar::getOp(cigar[iC]);
        const int64_t L = Cigar::getLen(cigar[iC]);
        switch (op) {
        case CigarOperator::M:
        case CigarOperator::EQ:
        case CigarOperator::X: {
            // Must precede the loops, since mismatch() reads both sequences unchecked.
            require(refPos >= 0 && refPos + L <= refLen && hapPos + L <= hapLen);
            auto mismatch = [&](int64_t j) {
                const char r = ref.bases[refPos + j], a = bases[hapPos + j];
                // With checkBases, an N against an A counts as a match, so it neither opens nor
                // extends a substitution.
                return r != a && (!checkBases || (isACGT(r) && isACGT(a)));
            };
            // Matching bases between joined mismatches belong to the event.
            auto substitution = [&](int64_t s, int64_t e) {
                add(Event::SUBSTITUTION, refPos + s, refPos + e + 1, hapPos + s, e - s + 1);
            };
            if (maxDistance < 1) {
                for (int64_t j = 0; j < L; ++j)
                    if (mismatch(j))
                        substitution(j, j);
            } else {
                bool open = false;
                int64_t s = 0, last = 0;
                for (int64_t j = 0; j < L; ++j) {
                    if (mismatch(j)) {
                        if (!open) {
                            open = true;
                            s = j;
                        }
                        // With maxDistance 2 and mismatches at 3, 5 and 9, base 5 extends the run
                        // begun at 3, base 7 closes it as one event of length 3, and 9 opens
                        // another.
                        last = j;
                    } else if (open && j - last == maxDistance) {
                        substitution(s, last);
                        open = false;
                    }
                    // A run still open at the element's last base is emitted here, because s and
                    // last do not outlive the element.
                    if (j == L - 1 && open) {
                        substitution(s, last);
                        open = false;
                    }
                }
            }
            refPos += L;
            hapPos += L;
            break;
        }
        case CigarOperator::I: {
            // An insertion at either end of the Cigar, or with no reference base before it, gives
            // no event, yet hapPos must still move past its bases.
            if (iC != 0 && iC != cigar.size() - 1 && refPos > 0) {
                bool keep = true;
                if (checkBases) {
                    require(refPos <= refLen && hapPos + L <= hapLen);
                    keep = isACGT(ref.bases[refPos - 1]) && allACGT(bases + hapPos, L);
                }
                // For 3 bases inserted at refPos 10 and hapPos 10, the reference span is [9, 10)
                // and the alternate starts at offset 9 with length 4.
                if (keep)
                    add(Event::INSERTION, refPos - 1, refPos, hapPos - 1, L + 1);
            }
            hapPos += L;
            break;
        }
        case CigarOperator::S: {
            // A leading clip is anchored on the base after it, a trailing
            // clip on the base before it.
            ALWAYS_ASSERT(iC == 0 || iC == cigar.size() - 1);
            // A leading 5S at refPos 0 gives reference span [0, 1), offset 0 and length 6; a
            // trailing 5S with both cursors at 20 gives [19, 20), offset 19 and length 6.
            const int64_t delta = iC == 0 ? 0 : -1;
            ALWAYS_ASSERT(refPos + delta >= 0);
            bool keep = true;
            if (checkBases) {
                require(refPos + delta < refLen && hapPos + L <= hapLen);
                keep = isACGT(ref.bases[refPos + delta]) && allACGT(bases + hapPos, L);
            }
            if (keep)
                add(Event::SOFTCLIP, refPos + delta, refPos + delta + 1, hapPos + delta, L + 1);
            // refPos stays put: clipped bases consume no reference, and loc.start already names
            // the first aligned base.
            hapPos += L;
            break;
        }
        case CigarOperator::D: {
            if (refPos > 0) {
                bool keep = true;
                if (checkBases) {
                    require(refPos + L <= refLen);
                    keep = isACGT(ref.bases[refPos - 1]) && allACGT(ref.bases + refPos, L);
                }
                // The alternate allele is the anchor alone, hence length 1: 3 bases deleted at
                // refPos 10 span [9, 13) on the reference.
                if (keep)
                    add(Event::DELETION, refPos - 1, refPos + L, hapPos - 1, 1);
            }
            refPos += L;
            break;
        }
        default:
            if (Cigar::consumesReference(op))
                refPos += L;
            if (Cigar::consumesRead(op))
                hapPos += L;
            break;
        }
    }
}

std::string Haplotype::toString(bool withScore) const
{
    std::string out = "bases=";
    // The bases carry no terminator, so they are appended by length; an empty haplotype may have a
    // null pointer.
    if (len)
        out.append(bases, len);
    // The tail keeps the 1024-byte limit of its original buffer.
    char tail[1024];
    std::snprintf(tail, sizeof tail, ",len=%zu,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s", len,
                  loc.toString().c_str(), isRef ? 't' : 'f', withScore ? scoreMilli(score) : 0,
                  cigar.toString().c_str());
    out += tail;
    return out;
}

void Haplotype::print(FILE* out, const Haplotype& ref, bool withScore) const
{
    std::vector<Event> events;
    // Collected before any output, so a HaplotypeCigarError leaves nothing written to the stream.
    getEvents(ref, events, 0);
    std::string text = toString(withScore) + ",events=EventMap{";
    for (const Event& e : events) {
        text += e.loc.toString();
        text += '/';
        text.append(bases + e.offset, (size_t)e.length);
        text += ',';
    }
    text += '}';
    std::fwrite(text.data(), 1, text.size(), out);
}
