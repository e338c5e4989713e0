// Pairwise affine-gap alignment of an alternate sequence against a reference:
// scoring parameters, overhang strategies, the result record, the per-thread
// engine interface and the front every caller builds on the stack.
#pragma once

#include <cstdint>
#include <memory>

#include "algo/assembler/Cigar.h"

namespace SMITHWATERMAN {

/// How the parts of both sequences outside the aligned stretch are scored and written.
enum OVERHANG_STRATEGY : int32_t {
    OVERHANG_CLIP = 0,
    OVERHANG_GAP = 1,
    OVERHANG_LEADING_GAP = 2,
    OVERHANG_EXTEND_MATCH = 3,
    OVERHANG_LOCAL = 4,
};

/// Scoring. A gap of k bases scores w_open + (k - 1) * w_extend.
struct Parameters {
    int32_t w_match;
    int32_t w_mismatch;
    int32_t w_open;
    int32_t w_extend;
    /// Substitution matrix (row: reference letter index, column: alternate
    /// letter index), matrixWidth squared entries; not owned. Replaces
    /// w_match/w_mismatch when set; a caller that sets it also sets an alphabet.
    const int32_t* w_matrix = nullptr;
    /// Letters of the matrix in matrix order; the caller's text, not copied.
    const char* alphabet = nullptr;
    /// Letter -> matrix index (256 entries), or null.
    std::unique_ptr<uint8_t[]> letterIndex;
    /// Length of the alphabet plus one: the extra index is every other letter.
    int32_t matrixWidth = 0;
    /// Lets the vector alternate-outer engine leave out cells that no best
    /// alignment can pass for the clip and gap strategies; results are the
    /// same. Off by default.
    bool skipFarCells = false;
    /// When positive, replaces kDefaultBlockCells (SWEngine.h) for these
    /// alignments: callers that run many large alignments at once bound the
    /// memory of each (fills, whole or banded, whose trace would pass it are
    /// blocked). Results are the same.
    int64_t blockCells = 0;
    /// When positive, replaces kDefaultPackCells (SWEngine.h) for these
    /// alignments. Results are the same.
    int64_t packCells = 0;

    /// Stops the process unless w_mismatch, w_open and w_extend are all <= 0.
    Parameters(int w_match, int w_mismatch, int w_open, int w_extend);
    Parameters(const Parameters& o);
    Parameters& operator=(const Parameters& o);
    ~Parameters();

    /// Indexes both cases of each letter of text by its position; every other
    /// byte gets the alphabet length. Null clears the alphabet and the table.
    void setAlphabet(const char* text);
};

/// The result of one alignment. Callers set cigar to an empty Cigar; the other
/// fields start as below.
struct SWPairwiseAlignmentResult {
    Cigar* cigar = nullptr;
    int32_t score = 0;
    /// 0-based reference position of the first aligned reference base.
    int32_t offset = -1;
    /// Row and column of the end cell (reference and alternate bases up to the end).
    int32_t refEnd = -1;
    int32_t altEnd = -1;
    uint8_t callerFlag = 0;
    uint8_t altPathFlagA = 0;
    uint8_t altPathFlagB = 0;
    uint8_t edgeIndelFlag = 0;

    SWPairwiseAlignmentResult() = default;
    explicit SWPairwiseAlignmentResult(Cigar* c) : cigar(c) {}
};

/// One alignment engine per thread; see SWEngine.h for the kinds.
class SWEngine {
public:
    virtual ~SWEngine();
    /// A new engine of the same kind.
    virtual std::unique_ptr<SWEngine> newInstance() const = 0;
    /// Aligns alt against ref. Both lengths must be at least 1 and the CIGAR empty.
    virtual void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                       const uint8_t* alt, int32_t alt_len, const Parameters& param,
                       OVERHANG_STRATEGY strategy) = 0;
    /// Remembers a reference (not copied), the parameters (by address), the
    /// strategy and the longest alternate that will be aligned against it.
    virtual void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len,
                              const Parameters& param, OVERHANG_STRATEGY strategy) = 0;
    /// Aligns alt against the remembered reference. split is a hint for engines
    /// that reuse work between consecutive calls (negative: none).
    virtual void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                       int32_t split) = 0;

    /// Makes the engine named by the environment variable "swimpl" (unset or
    /// "neon-ar", "neon-ra", "base-ar", "base-ra", "orig").
    /// Throws InvalidArgument for any other value.
    static std::unique_ptr<SWEngine> create();
    /// The calling thread's engine, made by create() on first use and destroyed
    /// when the thread exits.
    static SWEngine* threadEngine();

    /// The stitch mode (see swStitch) that the next setReference takes; an
    /// engine starts with the environment's.
    void setStitch(int mode) { stitch_ = mode; }

protected:
    SWEngine();
    int stitch_;
};

/// The front: a strategy and the calling thread's engine. Costs no allocation
/// after the thread's first front.
class SWPairwiseAlignment {
public:
    explicit SWPairwiseAlignment(OVERHANG_STRATEGY strategy)
        : strategy_(strategy), engine_(SWEngine::threadEngine()) {}

    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param) {
        engine_->align(result, ref, ref_len, alt, alt_len, param, strategy_);
    }
    void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param) {
        engine_->setReference(ref, ref_len, max_len, param, strategy_);
    }
    /// alt_len must not exceed the max_len given to setReference.
    void alignToReference(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                          int32_t split) {
        engine_->align(alt, alt_len, result, split);
    }

    OVERHANG_STRATEGY strategy() const { return strategy_; }
    SWEngine* engine() const { return engine_; }

private:
    OVERHANG_STRATEGY strategy_;
    SWEngine* engine_;
};

}  // namespace SMITHWATERMAN
