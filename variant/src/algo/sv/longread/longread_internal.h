// What the files of this folder share and nothing else includes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// printf into the end of text.
void appendf(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Calls fn(index, line) for every line of in, index counting from 0 and the
// line with its line feeds cut off; a last line without one is reported as
// "Incomplete line (without EOL) for line <index + numberBase> <text>" and
// not handed on.
// A field of the text files read whole as the writers print it ("%d"): no
// trailing text, within int32.
bool wholeFieldInt(const char* text, int32_t& out);
void forEachLine(FILE* in, int numberBase, const std::function<void(int, std::string&)>& fn);
