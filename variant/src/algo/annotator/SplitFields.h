// Cutting a value text into delimiter-separated pieces without copying.
#pragma once

#include <cstddef>
#include <functional>

// Calls piece(start, length) for every piece of [text, text + length)
// between delimiters, stopping with false at the first false. A text whose
// last character is the delimiter ends with an empty piece, whose result is
// returned; otherwise true (also for an empty text, which has no piece).
bool splitFields(const char* text, size_t length, char delimiter,
                 const std::function<bool(const char*, size_t)>& piece);
