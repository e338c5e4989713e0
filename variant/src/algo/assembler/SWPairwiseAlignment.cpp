/*
 * Supplies the letter codes, trace decode tables, scoring parameters and engine selection that the
 * alignment engines build on. Letters become small indices through the base table or an alphabet's
 * own table, and a row fill's 4-bit codes become traceback moves through the decode tables.
 * Environment variables choose the modes and the engine. Each thread lazily gets an engine of its
 * own, which keeps the stitch mode it was constructed with.
 */
#include "algo/assembler/SWPairwiseAlignment.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"
#include "base/Exception.h"

namespace SMITHWATERMAN {

namespace {

// Unset or empty gives dflt, but text with no leading number gives 0, as strtol does.
int readEnvInt(const char* name, int dflt) {
    const char* v = std::getenv(name);
    if (!v || !*v) return dflt;
    return static_cast<int>(std::strtol(v, nullptr, 10));
}

constexpr std::array<uint8_t, 256> makeBaseCodes() {
    std::array<uint8_t, 256> t{};
    // Other letters share index 4, the N of baseLetters: 'g' gives 2, 'R' gives 4.
    for (auto& v : t) v = 4;
    const char* letters = "ACGT";
    for (int i = 0; i < 4; ++i) {
        t[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(i);
        t[static_cast<uint8_t>(letters[i] + ('a' - 'A'))] = static_cast<uint8_t>(i);
    }
    return t;
}

}  // namespace

int swStitch() {
    // Read once per process, so later changes of the environment have no effect.
    static const int mode = readEnvInt("stitch", 0);
    return mode;
}

int swDebug() {
    static const int level = readEnvInt("swdbg", 0);
    return level;
}

const char baseLetters[6] = "ACGTN";
constinit const std::array<uint8_t, 256> baseCodeTable = makeBaseCodes();
// Decoded row-engine codes: bits 0-1 the H move, bit 2 the gap of move code 1
// extended through the cell, bit 5 the gap of move code 2.
constinit const std::array<uint8_t, 16> traceDecodeRA = {0x24, 0x26, 0x25, 0x25, 0x21, 0x21, 0x22, 0x20,
                                                         0x00, 0x02, 0x01, 0x01, 0x05, 0x05, 0x06, 0x04};
// Move code 1 is the outer gap in both tables: a deletion for RA, an insertion here. For example,
// a diagonal cell whose outer gap opens afresh has code 0 ^ 7 = 7, decoded as 0x20: move 0, bit 2
// clear, inner gap still extended.
constinit const std::array<uint8_t, 16> traceDecodeAR = {0x24, 0x25, 0x26, 0x26, 0x22, 0x22, 0x21, 0x20,
                                                         0x00, 0x01, 0x02, 0x02, 0x06, 0x06, 0x05, 0x04};

Parameters::Parameters(int w_match, int w_mismatch, int w_open, int w_extend)
    : w_match(w_match), w_mismatch(w_mismatch), w_open(w_open), w_extend(w_extend) {
    // Penalties are added to scores, so they must not be positive: open -11 and extend -1 make a
    // gap of 3 cost -13.
    ALWAYS_ASSERT(w_mismatch <= 0);
    ALWAYS_ASSERT(w_open <= 0);
    ALWAYS_ASSERT(w_extend <= 0);
}

Parameters::Parameters(const Parameters& o)
    : w_match(o.w_match), w_mismatch(o.w_mismatch), w_open(o.w_open), w_extend(o.w_extend),
      w_matrix(o.w_matrix), alphabet(o.alphabet), matrixWidth(o.matrixWidth), skipFarCells(o.skipFarCells),
      blockCells(o.blockCells), packCells(o.packCells) {
    // The index table has a single owner, so a copy needs its own 256 bytes.
    if (o.letterIndex) {
        letterIndex.reset(new uint8_t[256]);
        std::memcpy(letterIndex.get(), o.letterIndex.get(), 256);
    }
}

Parameters& Parameters::operator=(const Parameters& o) {
    if (this != &o) {
        // Copying first means a failed allocation throws before any member has changed.
        Parameters copy(o);
        w_match = copy.w_match;
        w_mismatch = copy.w_mismatch;
        w_open = copy.w_open;
        w_extend = copy.w_extend;
        w_matrix = copy.w_matrix;
        alphabet = copy.alphabet;
        matrixWidth = copy.matrixWidth;
        skipFarCells = copy.skipFarCells;
        blockCells = copy.blockCells;
        packCells = copy.packCells;
        letterIndex = std::move(copy.letterIndex);
    }
    return *this;
}

Parameters::~Parameters() = default;

void Parameters::setAlphabet(const char* text) {
    if (!text) {
        // Without a table, letterTable and profileRows fall back to the base codes and 5 rows.
        letterIndex.reset();
        alphabet = nullptr;
        matrixWidth = 0;
        return;
    }
    size_t len = std::strlen(text);
    if (!letterIndex) letterIndex.reset(new uint8_t[256]);
    // Letters outside the alphabet share the extra last index: with "ACGT", N gets 4 and
    // matrixWidth is 5.
    std::memset(letterIndex.get(), static_cast<int>(len), 256);
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        letterIndex[c] = static_cast<uint8_t>(i);
        // Both cases get the same index, and a later duplicate wins: "Aa" maps both to 1.
        if (c >= 'a' && c <= 'z') letterIndex[c - ('a' - 'A')] = static_cast<uint8_t>(i);
        if (c >= 'A' && c <= 'Z') letterIndex[c + ('a' - 'A')] = static_cast<uint8_t>(i);
    }
    alphabet = text;
    matrixWidth = static_cast<int32_t>(len) + 1;
}

SWEngine::SWEngine() : stitch_(swStitch()) {}

SWEngine::~SWEngine() = default;

// An unset swimpl selects neon-ar; an unknown name, even an empty one, throws.
std::unique_ptr<SWEngine> SWEngine::create() {
    const char* v = std::getenv("swimpl");
    std::string name = v ? v : "neon-ar";
    if (name == "neon-ar") return std::make_unique<SWEngineARNEON>();
    if (name == "neon-ra") return std::make_unique<SWEngineRANEON>();
    if (name == "base-ra") return std::make_unique<SWEngineRA>();
    if (name == "base-ar") return std::make_unique<SWEngineAR>();
    if (name == "orig") return std::make_unique<SWEngineOrig>();
    throw InvalidArgument("Unknown Smith-Waterman engine in swimpl: \"" + name +
                          "\" (expected neon-ar, neon-ra, base-ar, base-ra or orig)");
}

// The thread keeps ownership, so callers must not delete the pointer or use it after the thread
// ends. If create throws, the next call tries again.
SWEngine* SWEngine::threadEngine() {
    // Destroyed by the thread-exit clean-up of thread_local objects.
    thread_local std::unique_ptr<SWEngine> engine;
    if (!engine) engine = create();
    return engine.get();
}

}  // namespace SMITHWATERMAN
