// What the files of this folder share and nothing else includes.
#pragma once

#include "base/thread_coop.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// A file closed when it goes out of scope; a writer that must see the close
// fail releases it and closes it itself.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// printf into the end of text.
void appendf(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

class TextFileReader;

// A field of the text files read whole as the writers print it ("%d"): no
// trailing text, within int32.
bool wholeFieldInt(const char* text, int32_t& out);
// A line no writer of these files writes (too few columns, a number that is
// not one): with broken, reason goes there and the reader ends the run
// naming the file and line, since such a file is cut or damaged; without,
// "parse candidate <line> failed due to <reason>" goes to standard error.
// Returns false.
bool brokenLine(std::string* broken, int line, const std::string& reason);
// Calls fn(index, line, in) for every line of the text file path
// (TextFileReader in), index counting from 0 and the line without its line
// feed. Every line the writers write ends with one, so a last line without
// it is a cut file: RuntimeError "<algo>: Incomplete line (without EOL) in
// file <path> at line <n>". Throws RuntimeError naming algo and path for a
// file that is not a readable regular file, a line holding a NUL byte (a
// binary file) and a read error.
void forEachLine(const std::string& algo, const std::string& path,
                 const std::function<void(int, std::string&, const TextFileReader&)>& fn);

// Runs fn(i) for every i < count: as tasks of pool when it has more than one
// worker, else in order on this thread. The calls must not depend on each
// other, so the results are the same either way.
template <class Fn>
void runEach(thread_coop* pool, size_t count, const Fn& fn)
{
    if (pool && pool->threadCount() > 1 && count > 1) {
        runTasks(pool, count, fn);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        fn(i);
}
