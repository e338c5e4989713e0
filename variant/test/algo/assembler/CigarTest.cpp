/*
 * Checks how a Cigar is built from runs of operations, printed, parsed and measured. Expected
 * values are mostly the printed text, so toString is exercised by nearly every check. Table-driven
 * cases use parse to set up their input, which means a parse failure also shows up in the append
 * tests.
 */
#include "algo/assembler/Cigar.h"

#include <gtest/gtest.h>

TEST(Cigar, AppendJoinsEqualOperations) {
    Cigar c;
    c.append(3, CigarOperator::M);
    c.append(2, CigarOperator::M);
    // A zero length adds no element, so the next append starts the insertion and gives 1I.
    c.append(0, CigarOperator::I);
    c.append(1, CigarOperator::I);
    c.prepend(4, CigarOperator::S);
    c.prepend(1, CigarOperator::S);
    EXPECT_EQ(c.toString(), "5S5M1I");
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(Cigar::getOp(c[1]), CigarOperator::M);
    EXPECT_EQ(Cigar::getLen(c[1]), 5u);
    // An element packs its length above the four operation bits, and M has code 0, so 5M is 5 * 16
    // + 0 = 80.
    EXPECT_EQ(c[1], (5u << 4) | 0u);
    c.reverse();
    EXPECT_EQ(c.toString(), "1I5M5S");
    c.popBack();
    EXPECT_EQ(c.toString(), "1I5M");
}

TEST(Cigar, ReferenceAndReadLengths) {
    Cigar c;
    const std::pair<uint32_t, CigarOperator> elems[] = {
        {2, CigarOperator::S}, {3, CigarOperator::M}, {1, CigarOperator::I}, {4, CigarOperator::D},
        {5, CigarOperator::N}, {6, CigarOperator::EQ}, {7, CigarOperator::X}, {8, CigarOperator::H},
        {9, CigarOperator::P}, {1, CigarOperator::B}};
    for (auto [len, op] : elems) c.append(len, op);
    EXPECT_EQ(c.toString(), "2S3M1I4D5N6=7X8H9P1B");
    // M, D, N, = and X advance the reference, giving 25; S, M, I, = and X advance the read, giving
    // 19. H, P and B count for neither.
    EXPECT_EQ(c.getReferenceLength(), 3 + 4 + 5 + 6 + 7);
    EXPECT_EQ(c.getReadLength(), 2 + 3 + 1 + 6 + 7);
}

TEST(Cigar, ParseJoinsEqualOperationsAndRejectsMalformedText) {
    struct Case {
        const char* text;
        const char* parsed;  // printed form; "" for an empty Cigar
    };
    // One bad element empties the whole result, not just the tail: 10M5 does not leave 10M, and
    // 5M0I fails although append ignores a zero length.
    const Case cases[] = {
        {"", ""},
        {"10M2I5M", "10M2I5M"},
        {"5M5M", "10M"},
        {"3M4M2I", "7M2I"},
        {"1M1I1D1N1S1H1P1=1X1B", "1M1I1D1N1S1H1P1=1X1B"},
        {"007M", "7M"},
        {"0M", ""},
        {"M", ""},
        {"10Q", ""},
        {"10M5", ""},
        {"10m", ""},
        {"-5M", ""},
        {"10M 5M", ""},
        {"5M0I", ""},
        // 28-bit length field: the largest length fits, one more does not.
        {"268435455M", "268435455M"},
        {"268435456M", ""},
        {"99999999999999999999M", ""},
        {"268435455M1M", ""},
        {"268435455M1I", "268435455M1I"},
    };
    for (const Case& c : cases) {
        Cigar cigar = Cigar::parse(c.text);
        EXPECT_EQ(cigar.toString(), c.parsed) << "text " << c.text;
        EXPECT_EQ(cigar.empty(), *c.parsed == '\0') << "text " << c.text;
    }
    EXPECT_EQ(Cigar::parse("5M5M").size(), 1u);
    EXPECT_EQ(Cigar::getLen(Cigar::parse("5M5M")[0]), 10u);
}

TEST(Cigar, AppendMergesOnlyWithAnEqualLastOperation) {
    struct Case {
        const char* before;
        uint32_t len;
        CigarOperator op;
        const char* after;
    };
    const Case cases[] = {
        {"3M", 5, CigarOperator::M, "8M"},
        {"3M", 5, CigarOperator::I, "3M5I"},
        {"", 2, CigarOperator::D, "2D"},
        {"3M2I", 1, CigarOperator::M, "3M2I1M"},
        {"4=", 1, CigarOperator::EQ, "5="},
        {"4=", 1, CigarOperator::M, "4=1M"},
    };
    for (const Case& c : cases) {
        Cigar cigar = Cigar::parse(c.before);
        cigar.append(c.len, c.op);
        EXPECT_EQ(cigar.toString(), c.after) << c.before << " + " << c.len;
        // The overload taking a packed element must merge exactly as the one taking length and
        // operation.
        Cigar packed = Cigar::parse(c.before);
        packed.append(Cigar::makeElement(c.len, c.op));
        EXPECT_EQ(packed, cigar);
    }
}

TEST(Cigar, AppendBeyondTheLengthFieldStartsANewElement) {
    Cigar c;
    c.append(Cigar::MAX_LEN - 1, CigarOperator::M);
    // The first element is filled before a second starts: 268435454 + 3 leaves 268435455M and 2M.
    // parse differs here, rejecting equal neighbours whose sum exceeds the field.
    c.append(3, CigarOperator::M);
    EXPECT_EQ(c.toString(), "268435455M2M");
    c.append(1, CigarOperator::I);
    EXPECT_EQ(c.toString(), "268435455M2M1I");
    EXPECT_EQ(c.getReadLength(), int32_t(Cigar::MAX_LEN) + 3);
}
