#include "algo/assembler/CigarUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

// ---- helpers for the random properties ----

// Columns of an alignment: for each read (query) position of an M/=/X column,
// the reference position it sits on. start is the reference position of the
// CIGAR's first reference base.
std::map<int, int> alignedColumns(const Cigar& c, int start) {
    std::map<int, int> cols;
    int ref = start, read = 0;
    for (uint32_t e : c) {
        CigarOperator op = Cigar::getOp(e);
        int len = int(Cigar::getLen(e));
        bool aligned = op == CigarOperator::M || op == CigarOperator::EQ || op == CigarOperator::X;
        for (int k = 0; aligned && k < len; ++k) cols[read + k] = ref + k;
        if (Cigar::consumesReference(op)) ref += len;
        if (Cigar::consumesRead(op)) read += len;
    }
    return cols;
}

// The haplotype a CIGAR implies from the reference: reference bases under M,
// read bases for I and S, nothing for D.
std::string impliedHaplotype(const Cigar& c, const std::string& ref, int refIndex, const std::string& read,
                             int readIndex) {
    std::string h;
    int r = refIndex, q = readIndex;
    for (uint32_t e : c) {
        CigarOperator op = Cigar::getOp(e);
        int len = int(Cigar::getLen(e));
        if (op == CigarOperator::M) h += ref.substr(r, len);
        if (op == CigarOperator::I || op == CigarOperator::S) h += read.substr(q, len);
        if (Cigar::consumesReference(op)) r += len;
        if (Cigar::consumesRead(op)) q += len;
    }
    return h;
}

int mismatches(const Cigar& c, const std::string& ref, int refIndex, const std::string& read, int readIndex) {
    int n = 0;
    for (auto [q, r] : alignedColumns(c, refIndex)) n += ref[r] != read[readIndex + q];
    return n;
}

std::string randomBases(std::mt19937& rng, int n, const char* letters) {
    std::string s;
    size_t k = std::char_traits<char>::length(letters);
    for (int i = 0; i < n; ++i) s += letters[rng() % k];
    return s;
}

// A random CIGAR of M, I and D elements (optionally S at the ends) with
// lengths 1..maxLen, never starting or ending with a deletion.
Cigar randomCigar(std::mt19937& rng, int elements, int maxLen, bool clips) {
    static const CigarOperator ops[] = {CigarOperator::M, CigarOperator::I, CigarOperator::D};
    Cigar c;
    if (clips && rng() % 3 == 0) c.append(1 + rng() % maxLen, CigarOperator::S);
    for (int i = 0; i < elements; ++i) {
        CigarOperator op = (i == 0 || i + 1 == elements) ? CigarOperator::M : ops[rng() % 3];
        c.append(1 + rng() % maxLen, op);
    }
    if (clips && rng() % 3 == 0) c.append(1 + rng() % maxLen, CigarOperator::S);
    return c;
}

// A read that the CIGAR aligns to ref at refIndex: reference bases under M
// (each replaced by a random base with probability 1/mismatchOdds when
// mismatchOdds > 0), random bases for I and S. Prefixed by readIndex bases.
std::string readFor(std::mt19937& rng, const Cigar& c, const std::string& ref, int refIndex, int readIndex,
                    const char* letters, int mismatchOdds) {
    std::string read = randomBases(rng, readIndex, letters);
    int r = refIndex;
    for (uint32_t e : c) {
        CigarOperator op = Cigar::getOp(e);
        int len = int(Cigar::getLen(e));
        if (op == CigarOperator::M)
            for (int k = 0; k < len; ++k)
                read += mismatchOdds > 0 && rng() % mismatchOdds == 0 ? randomBases(rng, 1, letters)[0] : ref[r + k];
        if (op == CigarOperator::I || op == CigarOperator::S) read += randomBases(rng, len, letters);
        if (Cigar::consumesReference(op)) r += len;
    }
    return read;
}

Cigar leftAligned(const Cigar& c, const std::string& ref, const std::string& read, int refIndex, int readIndex,
                  bool refCheck) {
    Cigar out;
    CigarUtils::leftAlignCigarSequentially(c, ref.data(), ref.size(), read.data(), read.size(), refIndex, readIndex,
                                           out, refCheck);
    return out;
}

// ---- appendWithStartShift ----

TEST(CigarUtils, AppendWithStartShiftTurnsALeadingDeletionIntoAnOffset) {
    Cigar c;
    int offset = 3;
    CigarUtils::appendWithStartShift(c, Cigar::makeElement(2, CigarOperator::D), offset);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(offset, 5);
    CigarUtils::appendWithStartShift(c, Cigar::makeElement(4, CigarOperator::M), offset);
    CigarUtils::appendWithStartShift(c, Cigar::makeElement(1, CigarOperator::M), offset);
    CigarUtils::appendWithStartShift(c, Cigar::makeElement(2, CigarOperator::D), offset);
    EXPECT_EQ(c.toString(), "5M2D");
    EXPECT_EQ(offset, 5);
}

// ---- trimCigar ----

TEST(CigarUtils, TrimKeepsTheQueryWindowAndItsDeletions) {
    struct Case {
        const char* cigar;
        int start, end;
        const char* trimmed;
    };
    const Case cases[] = {
        {"10M2D5M", 0, 10, "10M2D"},
        {"10M2D5M", 10, 15, "2D5M"},
        {"10M2D5M", 3, 12, "7M2D2M"},
        {"10M2D5M", 12, 15, "3M"},   // a deletion before start is dropped
        {"10M2D5M", 0, 5, "5M"},     // a deletion behind cut bases is dropped
        {"10M2D3D5M", 0, 10, "10M5D"},
        {"10M2D5M", 0, 17, "10M2D5M"},
        {"4S6M", 2, 8, "2S4M"},
        {"5M2I5M", 4, 8, "1M2I1M"},
        {"5M2I5M", 5, 7, "2I"},
        {"3=2X3=", 2, 6, "1=2X1="},
        {"", 0, 10, ""},
        {"10M", 0, 0, ""},
        {"10M", -3, -1, ""},
        {"2D5M", 0, 0, "2D"},
        {"2D5M", 1, 3, "2M"},
        {"10M", 4, 4, ""},
    };
    for (const Case& c : cases) {
        Cigar cigar = Cigar::parse(c.cigar);
        trimCigar(cigar, c.start, c.end);
        EXPECT_EQ(cigar.toString(), c.trimmed) << c.cigar << " [" << c.start << ", " << c.end << ")";
    }
}

TEST(CigarUtilsDeathTest, TrimRejectsOperationsOutsideTheQueryModel) {
    for (const char* text : {"3M2N3M", "2H5M", "5M1P5M", "5M1B5M"}) {
        Cigar c = Cigar::parse(text);
        EXPECT_DEATH(trimCigar(c, 0, 10), "Assertion `0' failed") << text;
    }
}

// ---- leftAlignCigarSequentially ----

TEST(CigarUtils, LeftAlignMovesEachIndelOverItsOwnMatchRun) {
    struct Case {
        const char* ref;
        const char* read;
        const char* cigar;
        int refIndex, readIndex;
        const char* withoutCheck;
        const char* withCheck;
    };
    const Case cases[] = {
        {"AAAATTTTAAAA", "AAAAAAAA", "4M4D4M", 0, 0, "4M4D4M", "4M4D4M"},
        {"GAAAC", "GAAC", "2M1D2M", 0, 0, "1M1D3M", "1M1D3M"},
        {"AAAC", "AAC", "2M1D1M", 0, 0, "1D3M", "1D3M"},
        {"AAAAAAAAAACCGGGGGGTTTT", "AAAAAAAAAAGGGTTTT", "10M2D3M3D4M", 0, 0, "10M5D7M", "10M5D7M"},
        {"ACGTAC", "ACGTGTAC", "3M2I3M", 0, 0, "2M2I4M", "2M2I4M"},
        {"ACATAC", "ACGTGTAC", "3M2I3M", 0, 0, "2M2I4M", "3M2I3M"},
        {"AC", "AAC", "1M1I1M", 0, 0, "1I2M", "1I2M"},
        {"AAAAAA", "CCCCCAAAAA", "5S3M1D2M", 0, 0, "5S3M1D2M", "5S3M1D2M"},
        // = and X runs are not shifted over.
        {"GAAAC", "GAAC", "2=1D2=", 0, 0, "2=1D2=", "2=1D2="},
        // An indel right after another indel has no match run of its own.
        {"GAAAAC", "GACAA", "2M1I1D2M", 0, 0, "2M1I1D2M", "2M1I1D2M"},
        // Indexes into longer sequences.
        {"TTGAAAC", "CGAAC", "2M1D2M", 2, 1, "1M1D3M", "1M1D3M"},
        {"", "", "", 0, 0, "", ""},
        {"ACGT", "ACGT", "4M", 0, 0, "4M", "4M"},
    };
    for (const Case& c : cases) {
        Cigar in = Cigar::parse(c.cigar);
        EXPECT_EQ(leftAligned(in, c.ref, c.read, c.refIndex, c.readIndex, false).toString(), c.withoutCheck)
            << c.ref << " " << c.read << " " << c.cigar;
        EXPECT_EQ(leftAligned(in, c.ref, c.read, c.refIndex, c.readIndex, true).toString(), c.withCheck)
            << c.ref << " " << c.read << " " << c.cigar << " (reference check)";
    }
}

TEST(CigarUtils, LeftAlignMayWriteIntoItsInput) {
    const std::string ref = "AAAAAAAAAACCGGGGGGTTTT", read = "AAAAAAAAAAGGGTTTT";
    Cigar c = Cigar::parse("10M2D3M3D4M");
    CigarUtils::leftAlignCigarSequentially(c, ref.data(), ref.size(), read.data(), read.size(), 0, 0, c, false);
    EXPECT_EQ(c.toString(), "10M5D7M");
}

TEST(CigarUtilsDeathTest, LeftAlignStopsAtTheEndOfTheSequences) {
    // Each CIGAR reaches past the sequences it is given; the shift must not
    // read beyond them.
    const std::string ref = "AA", read = "AA";
    Cigar del = Cigar::parse("2M1D1M");
    EXPECT_DEATH(leftAligned(del, ref, read, 0, 0, false), "p <= refEnd");
    Cigar ins = Cigar::parse("2M1I");
    EXPECT_DEATH(leftAligned(ins, ref, read, 0, 0, false), "q <= readEnd");
    Cigar late = Cigar::parse("1M1D");
    EXPECT_DEATH(leftAligned(late, ref, read, 1, 0, false), "p <= refEnd");
    Cigar checked = Cigar::parse("1M1I1M");
    EXPECT_DEATH(leftAligned(checked, ref, "AAA", 2, 0, true), "refPos \\+ m <= refEnd");
}

// Exact random alignments over a two-letter alphabet (so that most indels can
// move): left alignment keeps both lengths, keeps every aligned column a
// match and keeps the haplotype the CIGAR spells from the reference.
TEST(CigarUtils, LeftAlignKeepsExactAlignmentsExact) {
    std::mt19937 rng(101);
    for (int iter = 0; iter < 3000; ++iter) {
        Cigar c = randomCigar(rng, 1 + rng() % 7, 4, true);
        int refIndex = rng() % 3, readIndex = rng() % 3;
        std::string ref = randomBases(rng, refIndex + c.getReferenceLength() + rng() % 3, "AC");
        std::string read = readFor(rng, c, ref, refIndex, readIndex, "AC", 0);
        read += randomBases(rng, rng() % 3, "AC");
        for (bool refCheck : {false, true}) {
            Cigar out = leftAligned(c, ref, read, refIndex, readIndex, refCheck);
            SCOPED_TRACE(ref + " " + read + " " + c.toString() + " -> " + out.toString());
            EXPECT_EQ(out.getReferenceLength(), c.getReferenceLength());
            EXPECT_EQ(out.getReadLength(), c.getReadLength());
            EXPECT_EQ(mismatches(out, ref, refIndex, read, readIndex), 0);
            EXPECT_EQ(impliedHaplotype(out, ref, refIndex, read, readIndex),
                      impliedHaplotype(c, ref, refIndex, read, readIndex));
        }
    }
}

// With mismatches in the match runs, the reference check is what keeps the
// implied haplotype: an insertion only moves over read bases that equal the
// reference bases it passes.
TEST(CigarUtils, LeftAlignWithReferenceCheckKeepsTheImpliedHaplotype) {
    std::mt19937 rng(202);
    int moved = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        Cigar c = randomCigar(rng, 1 + rng() % 7, 4, true);
        int refIndex = rng() % 3, readIndex = rng() % 3;
        std::string ref = randomBases(rng, refIndex + c.getReferenceLength(), "ACG");
        std::string read = readFor(rng, c, ref, refIndex, readIndex, "ACG", 4);
        Cigar out = leftAligned(c, ref, read, refIndex, readIndex, true);
        SCOPED_TRACE(ref + " " + read + " " + c.toString() + " -> " + out.toString());
        EXPECT_EQ(out.getReferenceLength(), c.getReferenceLength());
        EXPECT_EQ(out.getReadLength(), c.getReadLength());
        EXPECT_EQ(impliedHaplotype(out, ref, refIndex, read, readIndex),
                  impliedHaplotype(c, ref, refIndex, read, readIndex));
        moved += !(out == c);
    }
    EXPECT_GT(moved, 300);  // the inputs do exercise the shifts
}

// ---- joinSplitIndels ----

int indelElements(const Cigar& c) {
    int n = 0;
    for (uint32_t e : c) n += Cigar::getOp(e) == CigarOperator::I || Cigar::getOp(e) == CigarOperator::D;
    return n;
}

TEST(CigarUtils, JoinSplitIndelsMakesOneIndelAndAtMostOneMismatch) {
    struct Case {
        const char* ref;
        const char* hap;
        int refIndex;
        const char* cigar;
        const char* joined;   // nullptr: unchanged
    } cases[] = {
        // A 6-base deletion with the SNP after it, aligned as 1 + 5 bases
        // around the SNP's base (which then matches).
        {"ACGTTGCACGTGACAATGCATCCG", "ACGTTGCACTTGCATCCG", 0, "9M1D1M5D8M", "9M6D9M"},
        {"GGACGTTGCACGTGACAATGCATCCG", "ACGTTGCACTTGCATCCG", 2, "9M1D1M5D8M", "9M6D9M"},
        // A SNP three bases before a 12-base deletion, aligned as 9 + 3.
        {"ACCTCTCCTACCCAAGTTAAGTGTTCAAAGG", "ACCTCTCTTAGTTCAAAGG", 0, "7M9D3M3D9M", "10M12D9M"},
        // Two deletions with eight distinct bases between them stay apart.
        {"ACGTTGCAGTACCGATCATGCATCCG", "ACGTTGCATACCGATCTGCATCCG", 0, "8M1D8M1D8M", nullptr},
        // A deletion and an insertion are not joined.
        {"ACGTTGCAGTTGCATCCG", "ACGTTGCATTGGCATCCG", 0, "8M1D2M1I7M", nullptr},
    };
    for (const Case& c : cases) {
        Cigar cigar = Cigar::parse(c.cigar);
        const std::string ref = c.ref, hap = c.hap;
        ASSERT_EQ(int(ref.size()) - c.refIndex, cigar.getReferenceLength()) << c.cigar;
        ASSERT_EQ(int(hap.size()), cigar.getReadLength()) << c.cigar;
        const bool changed = CigarUtils::joinSplitIndels(cigar, ref.data(), ref.size(), hap.data(), hap.size(),
                                                         c.refIndex);
        EXPECT_EQ(changed, c.joined != nullptr) << c.cigar;
        EXPECT_EQ(cigar.toString(), c.joined ? c.joined : c.cigar);
    }
}

// Random split pairs: a join keeps both lengths, saves a gap and costs at most
// one mismatch per gap saved; the result never starts or ends with an indel.
TEST(CigarUtils, JoinSplitIndelsKeepsTheAlignmentValid) {
    std::mt19937 rng(77);
    int joined = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        const CigarOperator gap = rng() % 2 ? CigarOperator::D : CigarOperator::I;
        Cigar c;
        c.append(3 + rng() % 6, CigarOperator::M);
        for (int g = 0, gaps = 2 + rng() % 2; g < gaps; ++g) {
            if (g > 0) c.append(1 + rng() % 4, CigarOperator::M);
            c.append(1 + rng() % 5, gap);
        }
        c.append(3 + rng() % 6, CigarOperator::M);
        const int refIndex = rng() % 3;
        const std::string ref = randomBases(rng, refIndex + c.getReferenceLength(), "ACGT");
        const std::string hap = readFor(rng, c, ref, refIndex, 0, "ACGT", 5);
        Cigar out = c;
        const bool changed = CigarUtils::joinSplitIndels(out, ref.data(), ref.size(), hap.data(), hap.size(), refIndex);
        SCOPED_TRACE(ref + " " + hap + " " + c.toString() + " -> " + out.toString());
        EXPECT_EQ(out.getReferenceLength(), c.getReferenceLength());
        EXPECT_EQ(out.getReadLength(), c.getReadLength());
        const int saved = indelElements(c) - indelElements(out);
        EXPECT_EQ(changed, saved > 0);
        EXPECT_LE(mismatches(out, ref, refIndex, hap, 0), mismatches(c, ref, refIndex, hap, 0) + saved);
        const CigarOperator first = Cigar::getOp(out.front()), last = Cigar::getOp(out.back());
        EXPECT_TRUE(first == CigarOperator::M && last == CigarOperator::M);
        joined += changed;
    }
    EXPECT_GT(joined, 300);   // the inputs do exercise the joins
}

// ---- composeCigar ----

TEST(CigarUtils, ComposeMapsReadThroughHaplotypeToReference) {
    struct Case {
        const char* readToHap;
        const char* hapToRef;
        int offset;
        const char* composed;
        int start;
    };
    const Case cases[] = {
        {"5M", "10M", 3, "5M", 3},
        {"6M", "3M2I5M", 0, "3M2I1M", 0},
        {"4M", "2M3D8M", 0, "2M3D2M", 0},
        {"2D4M", "10M", 0, "4M", 2},
        {"2D4M", "2M3D8M", 0, "4M", 5},      // both leading deletions move the start
        {"1M1D1M", "1M2D2M", 0, "1M3D1M", 0},
        {"1M2D1M", "1M2I3M", 0, "2M", 0},    // deleted haplotype bases that are an insertion vanish
        {"3M", "2M3I2M", 3, "2I1M", 2},      // starting inside a haplotype insertion
        {"4M", "3M2D5M", 3, "4M", 5},        // a deletion just before the start is skipped
        {"2S3M", "5M", 1, "2S3M", 1},
        {"2=1X2=", "5M", 0, "5M", 0},
        {"4M", "2M5N2M", 0, "4M", 0},
        {"4M", "2S8M", 0, "2I2M", 0},
        {"1I3M", "1M1D5M", 0, "1I1M1D2M", 0},
        // Haplotype alignment ends inside the read: the rest is copied.
        {"6M", "3M", 0, "6M", 0},
        {"2M1I3M", "3M", 1, "2M1I3M", 1},
        {"2M2D2M", "3M", 1, "2M2D2M", 1},
        // Offset at or beyond the haplotype's aligned bases.
        {"3M1I2M", "4M1D2M", 8, "3M1I2M", 9},
        {"5M", "10M", 10, "5M", 10},
        {"5M", "", 4, "5M", 4},
        {"", "", 0, "", 0},
        {"", "10M", 3, "", 3},
    };
    for (const Case& c : cases) {
        Cigar out;
        int start = CigarUtils::composeCigar(Cigar::parse(c.readToHap), Cigar::parse(c.hapToRef), out, c.offset);
        EXPECT_EQ(out.toString(), c.composed) << c.readToHap << " o " << c.hapToRef << " @" << c.offset;
        EXPECT_EQ(start, c.start) << c.readToHap << " o " << c.hapToRef << " @" << c.offset;
    }
}

// A read placed inside the haplotype's aligned bases: every read base the
// composed CIGAR aligns sits on the reference base that the two CIGARs, taken
// one after the other, give it, and no other read base is aligned.
TEST(CigarUtils, ComposeAgreesWithFollowingBothAlignments) {
    std::mt19937 rng(303);
    for (int iter = 0; iter < 5000; ++iter) {
        Cigar hapToRef = randomCigar(rng, 1 + rng() % 6, 5, true);
        int hapLen = hapToRef.getReadLength();
        int offset = rng() % hapLen;
        // A read CIGAR covering at most the haplotype bases from offset on.
        Cigar readToHap;
        do {
            readToHap = randomCigar(rng, 1 + rng() % 5, 4, rng() % 2);
        } while (offset + readToHap.getReferenceLength() > hapLen);

        std::map<int, int> hapCols = alignedColumns(hapToRef, 0);
        std::map<int, int> expected;
        for (auto [q, h] : alignedColumns(readToHap, offset)) {
            auto it = hapCols.find(h);
            if (it != hapCols.end()) expected[q] = it->second;
        }
        Cigar out;
        int start = CigarUtils::composeCigar(readToHap, hapToRef, out, offset);
        SCOPED_TRACE(readToHap.toString() + " o " + hapToRef.toString() + " @" + std::to_string(offset) + " -> " +
                     out.toString() + " @" + std::to_string(start));
        EXPECT_EQ(alignedColumns(out, start), expected);
        EXPECT_EQ(out.getReadLength(), readToHap.getReadLength());
        if (!out.empty()) {
            EXPECT_NE(Cigar::getOp(out[0]), CigarOperator::D);
        }
    }
}

// Whatever the placement, the composed CIGAR covers exactly the read's bases.
TEST(CigarUtils, ComposeKeepsTheReadLength) {
    std::mt19937 rng(404);
    for (int iter = 0; iter < 5000; ++iter) {
        Cigar hapToRef = rng() % 10 ? randomCigar(rng, 1 + rng() % 6, 5, true) : Cigar();
        Cigar readToHap = randomCigar(rng, 1 + rng() % 6, 5, true);
        if (rng() % 4 == 0) readToHap.prepend(1 + rng() % 3, CigarOperator::D);
        int offset = rng() % (hapToRef.getReadLength() + 6);
        Cigar out;
        CigarUtils::composeCigar(readToHap, hapToRef, out, offset);
        EXPECT_EQ(out.getReadLength(), readToHap.getReadLength())
            << readToHap.toString() << " o " << hapToRef.toString() << " @" << offset << " -> " << out.toString();
    }
}

}  // namespace
