// Number, boolean and list parsing for option values and small settings.
// The numeric parsers return errno numbers (0, EINVAL 22 "no value",
// ERANGE 34 "out of range"), never print and never throw.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// strtol in base 0 (so "0x10" is 16 and "010" is 8); trailing text is
// ignored. Out of range stores the violated bound and returns 34.
int parseIntInRange(const char* text, const int& lowest, const int& highest, int& out);
int parseDoubleInRange(const char* text, const double& lowest, const double& highest, double& out);
// Whole-text forms, through the one reader (OptionValue.h) under the C
// library's rule (leading blanks; hexadecimal reals): base 10 for integers,
// and the number must fill the whole text (22 for an empty text or trailing
// characters). Range errors as in parseIntInRange; reals as parseDouble.
int parseWholeInt(const char* text, const int& lowest, const int& highest, int& out);
int parseWholeDouble(const char* text, double& out);
// Digits filling the whole text, no sign or blank, as an unsigned 32-bit
// value in base 10, or in base 0 ("0x10" is 16, "010" is 8). 22 for an empty
// text, a first character that is not a digit or trailing characters; 34 past
// 32 bits. out is set only on success.
int parseWholeUInt32(const std::string& text, int base, uint32_t& out);
// The same over every byte of text (a NUL is a character that is not a
// digit), as an unsigned 64-bit value; 34 past 64 bits.
int parseWholeUInt64(std::string_view text, int base, uint64_t& out);
// A decimal integer read as strtol reads it (leading blanks, a sign, digits)
// from p, never past end; p is left after what was read. False when no digit
// was read or the value leaves int32.
bool readBoundedInt(const char*& p, const char* end, int32_t& out);
// Overflow stores the largest finite double (with its sign), underflow 0; both return 34.
int parseDouble(const char* text, double& out);
// "true" or "false" in any letter case; anything else returns 22.
int parseBool(const char* text, bool& out);
// The environment variable name as a positive size with an optional suffix K,
// M or G (either case); fallback when unset, not positive, above 32 bits or
// followed by anything else.
uint32_t sizeFromEnv(const char* name, uint32_t fallback);

// Pieces between separators; a trailing empty piece is dropped, inner and
// leading ones are kept ("a,,b" -> a, "", b; "a," -> a; ",a" -> "", a).
void split(const std::string& text, const std::string& sep, std::vector<std::string>& out);
// The same, cutting text in place with zero bytes over the separators.
void splitInPlace(char* text, const std::string& sep, std::vector<char*>& out);
// head = text before the first separator, tail = after it ("" without one); returns tail.
std::string splitOnce(const std::string& text, const std::string& sep, std::string& head, std::string& tail);
// Pieces cut once at the key-value separator; duplicate keys are all kept.
void splitKeyValuePairs(const std::string& text, const std::string& pairSep, const std::string& kvSep,
                        std::vector<std::pair<std::string, std::string>>& out);
// The same into a map: a later value for a key replaces the earlier one.
void parseKeyValueMap(const std::string& text, const std::string& pairSep, const std::string& kvSep,
                      std::map<std::string, std::string>& out);
