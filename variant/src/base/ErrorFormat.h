// The one formatter of failure messages, and the program-wide register of the
// format texts handed to it.
//
// Every call site of formatError / lookupErrorFormat adds a pointer to its
// format literal to the data section "set_err_fmt" at link time, so the whole
// register exists before main. ErrorFormatCatalog counts the texts of
// the register and holds the catalogue texts that may replace a format.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <unordered_map>

// Formats a printf-style message into the calling thread's 4096-byte buffer:
// the catalogue text of fmt when there is one, otherwise "Error: " followed by
// the formatted fmt. Never fails; a long result is cut. The result stays valid
// until the next formatError / lookupErrorFormat call on the same thread.
// fmt must be a string literal (it is registered at link time); usable only
// inside a function body (a statement expression).
#define formatError(fmt, ...)                                                  \
    ({                                                                         \
        VARIANT_REGISTER_ERROR_FORMAT_(fmt);                                   \
        formatErrorImpl(fmt __VA_OPT__(, ) __VA_ARGS__);                       \
    })

// Returns the format to print with one's own printf-family call: the catalogue
// text of fmt when there is one, otherwise "Error: " followed by fmt with its
// conversions left in place (in the thread's buffer, valid as above).
#define lookupErrorFormat(fmt)                                                 \
    ({                                                                         \
        VARIANT_REGISTER_ERROR_FORMAT_(fmt);                                   \
        lookupErrorFormatImpl(fmt);                                            \
    })

const char* formatErrorImpl(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* lookupErrorFormatImpl(const char* fmt) __attribute__((format_arg(1)));

// A pointer variable with section("set_err_fmt") cannot be used here with
// GCC 12: statics of inline functions are COMDAT and clash ("section type
// conflict") with those of ordinary functions in the same file, and the
// attribute is silently dropped inside templates. A pushed section from asm
// works in every context. Inlined or per-file copies of one call site may add
// the same pointer more than once; only the counts of the usage map see that.
// The "" concatenation rejects anything but a string literal.
#if defined(__x86_64__)
#define VARIANT_ERROR_FORMAT_CONSTRAINT_ "i"
#elif defined(__aarch64__)
#define VARIANT_ERROR_FORMAT_CONSTRAINT_ "S"
#else
#error "error format register: unsupported architecture"
#endif
#define VARIANT_REGISTER_ERROR_FORMAT_(fmt)                                    \
    __asm__(".pushsection set_err_fmt,\"aw\"\n\t"                              \
            ".balign 8\n\t"                                                    \
            ".quad %c0\n\t"                                                    \
            ".popsection" ::VARIANT_ERROR_FORMAT_CONSTRAINT_("" fmt))

// The replacement and usage tables of the formats. One static instance serves
// the program (instance()); tests build their own from a given catalogue list
// and register. Every text given to build must outlive the catalogue.
class ErrorFormatCatalog {
public:
    using Register = std::span<const char* const>;

    // The text hash: h = h * 131 + byte, unsigned 64-bit.
    static uint64_t hash(std::string_view text);

    // The register assembled by the linker (empty when no call site exists):
    // the sections of every module loaded at start (the program and the
    // shared libraries it links), each module's section once.
    static Register linkedRegister();

    // Adds one module's section to the register (and to the program's
    // catalogue when that is built already); a section added before, or an
    // empty one, is ignored. Called before main by every file that includes
    // this header.
    static int addModule(const char* const* begin, const char* const* end);

    // The program's catalogue, built from the empty catalogue list and the
    // linked register before main (or at first use, if that is earlier).
    static const ErrorFormatCatalog& instance();

    // Adds a null-terminated list of catalogue entries ("<prefix>) <format>";
    // an entry without ')' is ignored, a later entry with the same format
    // wins) and counts the texts of the register.
    void build(const char* const* catalogue);
    void build(const char* const* catalogue, Register formats);

    // The catalogue entry replacing fmt, or nullptr.
    const char* replacement(const char* fmt) const;
    // Number of register entries with this text.
    int usageCount(const char* fmt) const;

    // formatError / lookupErrorFormat against this catalogue.
    const char* vformat(const char* fmt, va_list ap) const;
    const char* format(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    const char* lookup(const char* fmt) const;

    // Lists the formats by catalogue number ("%d\t%s" each, -1 for formats
    // without a catalogue text), case-insensitively sorted, each distinct text
    // once. For each -1 text the nearest catalogue keys (up to the value of
    // "match_error_format_top", default 1, read once) go to stderr as "???\t%s".
    void dump(FILE* out) const;
    // The same with the suggestion stream and count given.
    void dump(FILE* out, FILE* suggestions, int top) const;

private:
    struct TextHash {
        size_t operator()(std::string_view text) const { return hash(text); }
    };
    std::unordered_map<std::string_view, const char*, TextHash> replacements_;
    std::unordered_map<std::string_view, int, TextHash> usage_;
};

// The linker bounds the section in each module (program or shared library)
// separately; these names refer to the including module's own section (weak:
// null in a module without any call site).
extern "C" {
extern const char* const __start_set_err_fmt[] __attribute__((weak, visibility("hidden")));
extern const char* const __stop_set_err_fmt[] __attribute__((weak, visibility("hidden")));
}

namespace {
[[maybe_unused]] const int variantErrorFormatModule_ =
    ErrorFormatCatalog::addModule(__start_set_err_fmt, __stop_set_err_fmt);
} // namespace
