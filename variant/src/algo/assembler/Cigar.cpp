#include "algo/assembler/Cigar.h"

#include <algorithm>
#include <string>

static const char OP_LETTERS[] = "MIDNSHP=XB";

Cigar Cigar::parse(std::string_view text) {
    Cigar c;
    size_t i = 0;
    while (i < text.size()) {
        uint64_t len = 0;
        size_t digits = 0;
        // Stop accumulating once past MAX_LEN so a long digit run cannot wrap.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
            if (len <= MAX_LEN) len = len * 10 + uint64_t(text[i] - '0');
        if (digits == 0 || len < 1 || len > MAX_LEN || i == text.size()) return Cigar();
        const char* letter = std::char_traits<char>::find(OP_LETTERS, 10, text[i]);
        if (letter == nullptr) return Cigar();
        ++i;
        auto op = static_cast<CigarOperator>(letter - OP_LETTERS);
        if (!c.empty() && getOp(c.elems_.back()) == op) {
            if (getLen(c.elems_.back()) + len > MAX_LEN) return Cigar();
            c.elems_.back() += uint32_t(len) << 4;
        } else {
            c.elems_.push_back(makeElement(uint32_t(len), op));
        }
    }
    return c;
}

void Cigar::append(uint32_t len, CigarOperator op) {
    if (len == 0) return;
    if (!elems_.empty() && getOp(elems_.back()) == op) {
        uint32_t room = MAX_LEN - getLen(elems_.back());
        uint32_t n = len < room ? len : room;
        elems_.back() += n << 4;
        len -= n;
    }
    // Whatever does not fit one element goes on in further elements rather
    // than spilling into the operation bits.
    while (len > 0) {
        uint32_t n = len < MAX_LEN ? len : MAX_LEN;
        elems_.push_back(makeElement(n, op));
        len -= n;
    }
}

void Cigar::prepend(uint32_t len, CigarOperator op) {
    reverse();
    append(len, op);
    reverse();
}

void Cigar::reverse() { std::reverse(elems_.begin(), elems_.end()); }

// Summed in unsigned arithmetic so that a CIGAR longer than 2^31 wraps like a
// 32-bit signed sum instead of being undefined.
int32_t Cigar::getReferenceLength() const {
    uint32_t n = 0;
    for (uint32_t e : elems_)
        if (consumesReference(getOp(e))) n += getLen(e);
    return int32_t(n);
}

int32_t Cigar::getReadLength() const {
    uint32_t n = 0;
    for (uint32_t e : elems_)
        if (consumesRead(getOp(e))) n += getLen(e);
    return int32_t(n);
}

std::string Cigar::toString() const {
    std::string s;
    for (uint32_t e : elems_) {
        s += std::to_string(getLen(e));
        uint32_t op = e & 0xf;
        s += op < 10 ? OP_LETTERS[op] : '?';
    }
    return s;
}
