// CIGAR of an alignment as packed 32-bit elements (length << 4 | operation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class CigarOperator : uint32_t { M = 0, I = 1, D = 2, N = 3, S = 4, H = 5, P = 6, EQ = 7, X = 8, B = 9 };

class Cigar {
public:
    /// Largest length an element can hold (its upper 28 bits).
    static constexpr uint32_t MAX_LEN = (1u << 28) - 1;

    /// Parses CIGAR text such as "10M2I5M", joining adjacent equal operations
    /// (5M5M gives 10M). Never throws: a missing number, a number below 1 or
    /// above MAX_LEN, a joined length above MAX_LEN, or a missing or unknown
    /// operation letter gives an empty Cigar.
    static Cigar parse(std::string_view text);

    /// Packs one element.
    static uint32_t makeElement(uint32_t len, CigarOperator op) { return len << 4 | static_cast<uint32_t>(op); }
    /// Operation of an element.
    static CigarOperator getOp(uint32_t element) { return static_cast<CigarOperator>(element & 0xf); }
    /// Length of an element.
    static uint32_t getLen(uint32_t element) { return element >> 4; }

    size_t size() const { return elems_.size(); }
    bool empty() const { return elems_.empty(); }
    uint32_t operator[](size_t i) const { return elems_[i]; }
    /// The packed elements, contiguous as in a BAM record.
    const uint32_t* data() const { return elems_.data(); }
    uint32_t front() const { return elems_.front(); }
    uint32_t back() const { return elems_.back(); }
    std::vector<uint32_t>::const_iterator begin() const { return elems_.begin(); }
    std::vector<uint32_t>::const_iterator end() const { return elems_.end(); }

    /// Appends len bases of op, adding them to the last element when it has the
    /// same operation. A zero length adds nothing. Lengths that would not fit
    /// MAX_LEN continue in a further element of the same operation.
    void append(uint32_t len, CigarOperator op);
    /// Appends one packed element the same way.
    void append(uint32_t element) { append(getLen(element), getOp(element)); }
    /// Puts len bases of op in front, joined to the first element the same way.
    void prepend(uint32_t len, CigarOperator op);
    /// Reverses the element order in place.
    void reverse();
    /// Appends one packed element as it is: no joining, and a zero length is
    /// kept (a path of no bases against an empty reference is one 0D).
    void pushBack(uint32_t element) { elems_.push_back(element); }
    /// Removes the last element; the CIGAR must not be empty.
    void popBack() { elems_.pop_back(); }
    void clear() { elems_.clear(); }

    /// Sum of the M, D, N, = and X lengths, as a 32-bit signed sum.
    int32_t getReferenceLength() const;
    /// Sum of the M, I, S, = and X lengths, as a 32-bit signed sum.
    int32_t getReadLength() const;
    /// Whether op advances on the reference (M, D, N, =, X).
    static bool consumesReference(CigarOperator op) { return CONSUMES >> (2 * static_cast<uint32_t>(op) + 1) & 1; }
    /// Whether op advances on the query (M, I, S, =, X).
    static bool consumesRead(CigarOperator op) { return CONSUMES >> (2 * static_cast<uint32_t>(op)) & 1; }
    /// Each element's decimal length followed by its letter from "MIDNSHP=XB".
    std::string toString() const;

    bool operator==(const Cigar& o) const { return elems_ == o.elems_; }

private:
    // Two bits per operation in code order: bit 0 query, bit 1 reference.
    static constexpr uint32_t CONSUMES = 0x3C1A7;

    std::vector<uint32_t> elems_;
};
