/*
 * Converts between bytes and text and takes simple delimited text apart. Base64 decoding uses a
 * lookup table built on first use for whole groups of four characters and falls back to single
 * characters elsewhere. The alphabet serves both the encoder and the short name hash. Apart from
 * that table, which does not change once built, the functions share no changing state.
 */
#include "base/TextUtils.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A byte's sextet placed at each of the four positions of a quad, or kNotSextet.
const uint32_t kNotSextet = 1u << 31;
struct QuadTables {
    uint32_t q[4][256];
};

const QuadTables& quadTables()
{
    // A sextet fills 6 of the low 24 bits according to its position, which leaves bit 31 free as
    // the mark for an invalid byte. Four entries can therefore be ORed together and checked with
    // one test.
    static const QuadTables tables = [] {
        QuadTables t{};
        for (int c = 0; c < 256; ++c) {
            int v = sextet((uint8_t)c);
            for (int k = 0; k < 4; ++k)
                t.q[k][c] = v < 0 ? kNotSextet : (uint32_t)v << (6 * (3 - k));
        }
        return t;
    }();
    return tables;
}

} // namespace

std::string base64Encode(const void* bytes, int32_t length, bool noLineBreaks)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    if (length <= 0)
        return out;
    // Each started group of three bytes gives four characters: 100 bytes make 136. With line
    // breaks these fill lines of 64, 64 and 8, and the reserve of 136 + 2 + 1 fits exactly.
    size_t chars = ((size_t)length + 2) / 3 * 4;
    out.reserve(chars + chars / 64 + 1);
    size_t lineChars = 0;
    auto put = [&](char c) {
        out.push_back(c);
        // The layout of OpenSSL's base64 filter: 64 characters per line.
        if (!noLineBreaks && ++lineChars == 64) {
            out.push_back('\n');
            lineChars = 0;
        }
    };
    int32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One byte left over gives two letters and "==", two bytes give three letters and one '='. The
    // missing low bits are zero.
    if (i < length) {
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < length)
            v |= (uint32_t)p[i + 1] << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    // A last line of exactly 64 characters has already got its line end and reset the count, so no
    // empty line follows.
    if (!noLineBreaks && lineChars != 0)
        out.push_back('\n');
    return out;
}

size_t base64DecodeBytes(const uint8_t* in, size_t length, uint8_t* out)
{
    // The caller provides the room in out, at most three bytes for every four characters of input.
    // Decoding stops at the first invalid character, or at a letter after padding, and returns the
    // count of bytes written so far without reporting an error.
    const QuadTables& t = quadTables();
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    size_t i = 0;
    while (i < length) {
        // Whole quads on a byte boundary are most of a text; the rest
        // (line ends, padding, a stray byte) takes the one-character step.
        if (bits == 0 && !padded) {
            while (i + 4 <= length) {
                // "TWFu" gives the sextets 19, 22, 5 and 46, which combine to 0x4D616E, the bytes
                // of "Man".
                uint32_t v = t.q[0][in[i]] | t.q[1][in[i + 1]] | t.q[2][in[i + 2]] | t.q[3][in[i + 3]];
                if (v & kNotSextet)
                    break;
                out[n] = (uint8_t)(v >> 16);
                out[n + 1] = (uint8_t)(v >> 8);
                out[n + 2] = (uint8_t)v;
                n += 3;
                i += 4;
            }
            if (i == length)
                break;
        }
        uint8_t c = in[i++];
        if (c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        int v = sextet(c);
        if (v < 0 || padded)
            break;
        // Over four letters bits goes 6, 4, 2, 0, with a byte written at each of the last three.
        // Back at 0, the fast loop can take over again, for instance after a line end. Bits left
        // over at the end of the input are dropped.
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (uint8_t)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return n;
}

int32_t base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    // Sized for the worst case and not shrunk afterwards: zeros follow the decoded bytes, and only
    // the returned count tells where they end.
    out.assign(text.size(), 0);
    return (int32_t)base64DecodeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data());
}

std::vector<std::string> splitByChar(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    // There is always one field more than there are separators, so empty text gives one empty
    // field and "a,,b," gives "a", "", "b" and "".
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            fields.emplace_back(text, start);
            return fields;
        }
        fields.emplace_back(text, start, at - start);
        start = at + 1;
    }
}

std::string joinWithChar(const std::vector<std::string>& parts, char separator)
{
    std::string out;
    for (const std::string& part : parts) {
        // The test looks at the text so far, not at the position, so empty parts at the front add
        // no separator: "", "a", "b" joined with ',' give "a,b".
        if (!out.empty())
            out.push_back(separator);
        out += part;
    }
    return out;
}

void parseKeyValues(const std::string& text, std::map<std::string, std::string>& out,
                    char pairSep, char kvSep)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(pairSep, pos);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(pos, end - pos);
        size_t eq = piece.find(kvSep);
        // emplace keeps an entry that is already there, so the first value of a key wins,
        // including one that out held before the call: "a=1;b;a=2" gives a the value "1" and b an
        // empty one. Only the first kvSep splits, so "k=x=y" gives "x=y".
        if (eq == std::string::npos)
            out.emplace(piece, std::string());
        else
            out.emplace(piece.substr(0, eq), piece.substr(eq + 1));
        pos = end + 1;
    }
}

std::string readNameHash(const char* name)
{
    // Null and empty names both leave h at 0 and give "AAAAA". Overflow simply wraps, and the
    // result uses the low 30 bits, lowest six first: "A" has h = 65, which is 1 + 1 * 64, and
    // gives "BBAAA".
    uint64_t h = 0;
    for (const char* p = name; p && *p; ++p)
        h = h * 131 + (uint8_t)*p;
    std::string out(5, 'A');
    for (int i = 0; i < 5; ++i)
        out[(size_t)i] = kAlphabet[(h >> (6 * i)) & 63];
    return out;
}

std::string hexLower(const void* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    // Unsigned bytes keep the shifted value within 0 to 15, so it can index the digits.
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[in[i] >> 4];
        out += kDigits[in[i] & 15];
    }
    return out;
}
