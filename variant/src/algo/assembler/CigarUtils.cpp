/*
 * Edits packed CIGARs element by element: cutting to a query window, shifting indels left, joining
 * split indels and composing a read's alignment with its haplotype's. Each edit walks the elements
 * with running positions and builds its result through Cigar::append, so equal neighbours merge.
 * joinSplitIndels joins one pair per pass and then hands the CIGAR to leftAlignCigarSequentially.
 * composeCigar writes deletions through appendWithStartShift, so a leading one moves the returned
 * start. Cutting, shifting and joining fill local CIGARs and assign them at the end, while
 * composeCigar appends straight to its output.
 */
#include "algo/assembler/CigarUtils.h"

#include <algorithm>
#include <utility>

#include "base/Assert.h"

namespace CigarUtils {

namespace {

bool isAligned(CigarOperator op) { return op == CigarOperator::M || op == CigarOperator::EQ || op == CigarOperator::X; }
// Soft clips count with insertions because both advance the query but not the reference. trimCigar
// therefore cuts them alike, and composeCigar writes read bases lying on a clipped haplotype
// stretch as an insertion.
bool isInserted(CigarOperator op) { return op == CigarOperator::I || op == CigarOperator::S; }

}  // namespace

// Only an empty cigar turns a deletion into a shift: 3D then 5M gives 5M with offset raised by 3,
// whereas a 3D arriving after 2I is written.
void appendWithStartShift(Cigar& cigar, uint32_t element, int& offset) {
    if (cigar.empty() && Cigar::getOp(element) == CigarOperator::D)
        offset += int(Cigar::getLen(element));
    else
        cigar.append(element);
}

void trimCigar(Cigar& cigar, int start, int end) {
    Cigar out;
    // Query position at the start of the current element; 64 bits keep pos + len from overflowing.
    int64_t pos = 0;
    for (uint32_t e : cigar) {
        CigarOperator op = Cigar::getOp(e);
        int64_t len = Cigar::getLen(e);
        // Deletions past the window are still walked: the deletion right
        // after the last kept base belongs to the trimmed alignment.
        if (op != CigarOperator::D && pos >= end) break;
        if (isAligned(op) || isInserted(op)) {
            // Window [2, 5) on 5M2D5M: the first run overlaps by 3, the deletion sits at query
            // position 5 and stays, and the second run ends the loop, giving 3M2D.
            int64_t overlap = std::min<int64_t>(end, pos + len) - std::max<int64_t>(start, pos);
            if (overlap > 0) out.append(uint32_t(overlap), op);
            pos += len;
        } else if (op == CigarOperator::D) {
            // Only a deletion touching the window: one behind bases cut at
            // end would claim reference the kept bases never reach.
            if (len != 0 && pos >= start && pos <= end) out.append(uint32_t(len), op);
        } else {
            ALWAYS_ASSERT(0);
        }
    }
    // Assigned only now, because the loop iterates over cigar itself.
    cigar = std::move(out);
}

void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, size_t refLen, const char* read, size_t readLen,
                                int refIndex, int readIndex, Cigar& out, bool refCheck) {
    // Built apart from out, which may be the input itself.
    Cigar result, pending;
    // Both name the sequence positions where pending begins; flush keeps that true by advancing
    // them over whatever it moves into result.
    int64_t refPos = refIndex, readPos = readIndex;
    const int64_t refEnd = int64_t(refLen), readEnd = int64_t(readLen);

    auto flush = [&] {
        for (uint32_t e : pending) result.append(e);
        refPos += pending.getReferenceLength();
        readPos += pending.getReadLength();
        pending.clear();
    };

    for (uint32_t e : cigar) {
        pending.append(e);
        CigarOperator op = Cigar::getOp(e);
        // Elements gather in pending until an indel closes the group, so a group holds at most one
        // indel and it comes last.
        if (op != CigarOperator::I && op != CigarOperator::D) continue;
        if (pending.size() == 2 && Cigar::getOp(pending[0]) == CigarOperator::M) {
            const int64_t m = Cigar::getLen(pending[0]), n = Cigar::getLen(pending[1]);
            int64_t s = 0;
            if (op == CigarOperator::D) {
                // p is the end of the deletion on the reference. Shifting left by one is allowed
                // when the last deleted base equals the base just before the deletion. For ref
                // CAAAG and 3M1D1M, n = 1 and p = 4: two comparisons match, the third meets C, so
                // s = 2 and the result is 1M1D3M.
                const int64_t p = refPos + m + n;
                // The comparisons below look at ref[refPos, p); a CIGAR that
                // does not fit the sequences must not read past them.
                ALWAYS_ASSERT(refPos >= 0 && p <= refEnd);
                while (s < m && ref[p - 1 - s] == ref[p - 1 - n - s]) ++s;
            } else {
                const int64_t q = readPos + m + n;
                ALWAYS_ASSERT(readPos >= 0 && q <= readEnd);
                if (refCheck) ALWAYS_ASSERT(refPos >= 0 && refPos + m <= refEnd);
                // The same test on the read. With refCheck, the inserted base that would land on
                // the last matched reference base must also equal it, so the shift adds no
                // mismatch.
                while (s < m && read[q - 1 - s] == read[q - 1 - n - s] &&
                       (!refCheck || ref[refPos + m - 1 - s] == read[q - 1 - s]))
                    ++s;
            }
            if (s > 0) {
                const uint32_t indel = pending[1];
                pending.clear();
                // When s equals m this adds nothing, so the indel becomes the first pending
                // element and can merge with an equal indel at the end of result.
                pending.append(uint32_t(m - s), CigarOperator::M);
                pending.append(indel);
                pending.append(uint32_t(s), CigarOperator::M);
            }
        }
        flush();
    }
    // Writes the elements after the last indel, which no indel has closed.
    flush();
    ALWAYS_ASSERT(result.getReferenceLength() == cigar.getReferenceLength());
    out = std::move(result);
}

namespace {

// One pass of joinSplitIndels: the first pair that joins, rebuilt into out.
bool joinFirstSplitIndel(const Cigar& cigar, const char* ref, size_t refLen, const char* hap, size_t hapLen,
                         int refIndex, Cigar& out) {
    auto opAt = [&](size_t k) { return Cigar::getOp(cigar[k]); };
    int64_t r = refIndex, q = 0;   // at the start of element j
    for (size_t j = 0; j + 4 < cigar.size(); ++j) {
        const uint32_t len = Cigar::getLen(cigar[j]);
        if (Cigar::consumesReference(opAt(j))) r += len;
        if (Cigar::consumesRead(opAt(j))) q += len;
        // From here on r and q are at the start of element j + 1.
        const CigarOperator op = opAt(j + 1);
        if (opAt(j) != CigarOperator::M || (op != CigarOperator::D && op != CigarOperator::I) ||
            opAt(j + 2) != CigarOperator::M || opAt(j + 3) != op || opAt(j + 4) != CigarOperator::M)
            continue;
        const int64_t a = Cigar::getLen(cigar[j + 1]), s = Cigar::getLen(cigar[j + 2]),
                      b = Cigar::getLen(cigar[j + 3]);
        const bool del = op == CigarOperator::D;
        // The longer side spans both gaps and the s bases between them; the
        // shorter side is those s bases.
        ALWAYS_ASSERT(r >= 0 && (del ? r + a + s + b <= int64_t(refLen) && q + s <= int64_t(hapLen)
                                     : q + a + s + b <= int64_t(hapLen) && r + s <= int64_t(refLen)));
        const char* longer = del ? ref + r : hap + q;
        const char* shorter = del ? hap + q : ref + r;
        // Starting at 2 admits only placements with 0 or 1 mismatches, and the strict comparison
        // below keeps the leftmost of equals.
        int64_t best = -1, fewest = 2;
        for (int64_t i = 0; i <= s; ++i) {
            int64_t mismatches = 0;
            // Placement i puts the first i middle bases before the joined gap and the rest after
            // it. With a + b = 3, s = 3 and i = 1, shorter[0] meets longer[0], while shorter[1]
            // and shorter[2] meet longer[4] and longer[5].
            for (int64_t t = 0; t < s && mismatches < fewest; ++t)
                mismatches += shorter[t] != longer[t < i ? t : t + a + b];
            if (mismatches < fewest) {
                fewest = mismatches;
                best = i;
            }
        }
        if (best < 0) continue;
        out.clear();
        // Elements j + 1 to j + 3 are replaced and the rest copied; append merges the M pieces.
        // 10M2D3M1D10M with best = 1 becomes 11M3D12M.
        for (size_t k = 0; k <= j; ++k) out.append(cigar[k]);
        if (best > 0) out.append(uint32_t(best), CigarOperator::M);
        out.append(uint32_t(a + b), op);
        if (s > best) out.append(uint32_t(s - best), CigarOperator::M);
        for (size_t k = j + 4; k < cigar.size(); ++k) out.append(cigar[k]);
        return true;
    }
    return false;
}

bool isIndel(uint32_t e) {
    return Cigar::getOp(e) == CigarOperator::I || Cigar::getOp(e) == CigarOperator::D;
}

}  // namespace

bool joinSplitIndels(Cigar& cigar, const char* ref, size_t refLen, const char* hap, size_t hapLen, int refIndex) {
    Cigar joined = cigar, next;
    bool changed = false;
    // Each join leaves one indel fewer, so the loop ends.
    while (joinFirstSplitIndel(joined, ref, refLen, hap, hapLen, refIndex, next)) {
        std::swap(joined, next);
        changed = true;
    }
    if (!changed) return false;
    Cigar aligned;
    leftAlignCigarSequentially(joined, ref, refLen, hap, hapLen, refIndex, 0, aligned, false);
    if (!aligned.empty() && !isIndel(aligned.front()) && !isIndel(aligned.back())) std::swap(joined, aligned);
    cigar = std::move(joined);
    return true;
}

int composeCigar(const Cigar& readToHap, const Cigar& hapToRef, Cigar& readToRef, int offset) {
    const Cigar& A = readToHap;
    const Cigar& B = hapToRef;
    // O grows while A and B are still being read, so readToRef must be a different object from
    // both inputs.
    Cigar& O = readToRef;

    // Find the B element holding haplotype position offset.
    int refPos = 0;
    int64_t hapPos = 0;
    size_t jb = 0;
    uint32_t remB = 0;
    for (; jb < B.size(); ++jb) {
        CigarOperator op = Cigar::getOp(B[jb]);
        uint32_t len = Cigar::getLen(B[jb]);
        if (Cigar::consumesReference(op)) refPos += int(len);
        if (Cigar::consumesRead(op)) {
            hapPos += len;
            // Strictly greater, so an offset on a boundary belongs to the next query-consuming
            // element. For 10M2D10M and offset 12 the second M run is chosen with remB = 8, and
            // refPos steps back from 22 to 14.
            if (hapPos > offset) {
                remB = uint32_t(hapPos - offset);
                if (Cigar::consumesReference(op)) refPos -= int(remB);
                break;
            }
        }
    }
    if (jb == B.size()) {
        // The read begins after the haplotype's last aligned base, so the surplus query bases
        // count one for one on the reference: 10M with offset 12 returns 12.
        O = A;
        return refPos + int(offset - hapPos);
    }
    if (A.empty()) return refPos;

    size_t ia = 0;
    uint32_t remA = Cigar::getLen(A[0]);
    for (;;) {
        const CigarOperator a = Cigar::getOp(A[ia]), b = Cigar::getOp(B[jb]);
        const uint32_t n = std::min(remA, remB);
        // Inserted read bases use up no haplotype, so the whole rest of the element goes out and
        // remB stays.
        if (isInserted(a)) {
            appendWithStartShift(O, Cigar::makeElement(remA, a), refPos);
            remA = 0;
        } else if (!isAligned(a) && a != CigarOperator::D) {
            remA = 0;  // N, H, P, B
        } else if (b == CigarOperator::D) {
            // The haplotype lacks these reference bases, so the read does too; no read element is
            // used up.
            appendWithStartShift(O, Cigar::makeElement(remB, CigarOperator::D), refPos);
            remB = 0;
        } else if (isAligned(b)) {
            if (isAligned(a))
                O.append(n, CigarOperator::M);
            else
                appendWithStartShift(O, Cigar::makeElement(n, CigarOperator::D), refPos);
            remA -= n;
            remB -= n;
        } else if (isInserted(b)) {
            // Read bases on a haplotype insertion are inserted against the reference as well. A
            // read deletion there cancels it and writes nothing: read 4M2D4M over haplotype 4M2I4M
            // gives 8M.
            if (isAligned(a)) appendWithStartShift(O, Cigar::makeElement(n, CigarOperator::I), refPos);
            remA -= n;
            remB -= n;
        } else {
            remB = 0;  // N, H, P, B
        }

        // The read is tested first, so a haplotype deletion right behind the last read base is not
        // written.
        if (remA == 0) {
            if (++ia == A.size()) break;
            remA = Cigar::getLen(A[ia]);
        }
        if (remB == 0) {
            if (++jb == B.size()) {
                // Past the haplotype's alignment the read keeps its own CIGAR.
                appendWithStartShift(O, Cigar::makeElement(remA, Cigar::getOp(A[ia])), refPos);
                for (++ia; ia < A.size() && Cigar::getLen(A[ia]) != 0; ++ia) appendWithStartShift(O, A[ia], refPos);
                break;
            }
            remB = Cigar::getLen(B[jb]);
        }
    }
    return refPos;
}

}  // namespace CigarUtils
