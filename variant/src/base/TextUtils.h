// Base64 and small text helpers shared by the network, model and stage code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// True when text begins with prefix.
inline bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Standard base64 (with '=' padding). Without noLineBreaks a line feed follows
// every 64 characters and ends the text; with it there are none.
std::string base64Encode(const void* bytes, int32_t length, bool noLineBreaks);

// Decodes text into out, which is resized to text's length first (new bytes
// zero). Returns the number of decoded bytes (only the first ones of out are
// the result; the caller trims), 0 or less when nothing could be decoded.
// Line feeds are skipped; decoding stops at the first byte that is not base64.
int32_t base64Decode(const std::string& text, std::vector<uint8_t>& out);

// The same decoding over length bytes of in, written to out (which may be in
// itself: the output never overtakes the input). Returns the decoded length.
size_t base64DecodeBytes(const uint8_t* in, size_t length, uint8_t* out);

// Two lower-case hexadecimal digits per byte.
std::string hexLower(const void* bytes, size_t length);
inline std::string hexLower(const std::string& bytes) { return hexLower(bytes.data(), bytes.size()); }

// n separators give n + 1 fields, empty ones included ("" gives one field).
std::vector<std::string> splitByChar(const std::string& text, char separator);

// The separator goes before an element only when the text so far is not
// empty, so leading empty elements leave no separators.
std::string joinWithChar(const std::vector<std::string>& parts, char separator);

// Adds "key<kvSep>value" pieces separated by pairSep to out; a piece without
// kvSep is a key with an empty value; the first occurrence of a key wins,
// also against entries already in out.
void parseKeyValues(const std::string& text, std::map<std::string, std::string>& out,
                    char pairSep, char kvSep);

// A read's short identity: h = h * 131 + byte over the name's bytes (64-bit,
// wrapping), written as five base64 characters of its low 30 bits, lowest
// sextet first ("AAAAA" for an empty name). Mates share it; different names
// may too, and then count as one read.
std::string readNameHash(const char* name);
