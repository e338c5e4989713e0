/*
 * Collects option rows and compiles them on the first parse into the arrays getopt_long wants,
 * which stay in use until a row is added or reset is called. Each added row is also copied to the
 * thread's active recorder, if there is one. getopt keeps its position in process-wide variables,
 * so parses must not overlap.
 */
#include "base/OptionSet.h"

#include <getopt.h>

#include <cstdarg>
#include <cstring>

namespace {

thread_local OptionRecorder* recorder = nullptr;
thread_local bool unknownFlag = false;

// Copies the strings, so a recorded row outlives the table it came from.
void record(const OptionSpec& row)
{
    if (recorder && row.name)
        recorder->rows.push_back(RecordedOption{row.name, row.argument, row.kind, row.lowest, row.highest,
                                                !row.help, row.help ? row.help : ""});
}

} // namespace

// Recorders form a stack through previous_, so they must be destroyed in reverse order of
// creation.
OptionRecorder::OptionRecorder() : previous_(recorder) { recorder = this; }

OptionRecorder::~OptionRecorder() { recorder = previous_; }

OptionSet::OptionSet() = default;

OptionSet::~OptionSet() { reset(); }

void OptionSet::add(const OptionSpec* table)
{
    for (const OptionSpec* r = table; r && r->name; ++r) {
        rows_.push_back(*r);
        record(*r);
    }
    // The compiled arrays no longer match rows_, so the next parse has to build them again.
    reset();
}

void OptionSet::addOption(const OptionSpec& row)
{
    rows_.push_back(row);
    record(row);
    reset();
}

void OptionSet::reset()
{
    delete[] longOpts_;
    longOpts_ = nullptr;
    shortOpts_.clear();
}

int OptionSet::parse(int argc, char* const* argv, int* longIndex)
{
    if (!longOpts_) {
        for (const OptionSpec& r : rows_) {
            if (!r.letter)
                continue;
            shortOpts_ += (char)r.letter;
            if (r.argument == 1)
                shortOpts_ += ':';
            else if (r.argument == 2)
                shortOpts_ += "::";
        }
        longOpts_ = new struct option[rows_.size() + 1];
        // With a null flag pointer getopt_long returns the letter itself, or 0 for a long-only
        // row. Index i equals the row index, which is what *longIndex reports.
        for (size_t i = 0; i < rows_.size(); ++i)
            longOpts_[i] = {rows_[i].name, rows_[i].argument, nullptr, rows_[i].letter};
        longOpts_[rows_.size()] = {nullptr, 0, nullptr, 0};
        // 0, not 1: glibc then also forgets a short-option cluster left half
        // read by an earlier parse that stopped at an error.
        optind = 0;
    }
    const int c = getopt_long(argc, argv, shortOpts_.c_str(), longOpts_, longIndex);
    if (c == '?' || c == ':')
        unknownFlag = true;
    return c;
}

bool OptionSet::unknownSeen() { return unknownFlag; }

void OptionSet::clearUnknownSeen() { unknownFlag = false; }

void OptionSet::printHelp(FILE* out, const char* headerFmt, ...) const
{
    if (rows_.empty())
        return;
    if (headerFmt) {
        va_list ap;
        va_start(ap, headerFmt);
        vfprintf(out, headerFmt, ap);
        va_end(ap);
    }
    const int column = 24;
    for (const OptionSpec& r : rows_) {
        if (!r.help)
            continue;
        int n = r.letter ? fprintf(out, "  -%c, --%s", r.letter, r.name)
                         : fprintf(out, "      --%s", r.name);
        // Text of 24 or more characters leaves no gap before the help column, so the help starts
        // on the next line. "  -o, --out" is 11 wide and gets 13 spaces.
        if (n > column - 1) {
            fputc('\n', out);
            n = 0;
        }
        const char* p = r.help;
        for (;;) {
            fprintf(out, "%*s", column - n, "");
            const char* nl = strchr(p, '\n');
            size_t len = nl ? (size_t)(nl - p) : strlen(p);
            fwrite(p, 1, len, out);
            fputc('\n', out);
            // A newline at the very end of the help does not produce an extra blank line.
            if (!nl || !nl[1])
                break;
            p = nl + 1;
            n = 0;
        }
    }
}
