/*
 * Turns textual flag conditions into bit masks and tests each read's flag word against them. Text
 * is cut into pairs or values and then into '+' terms, which parseFlagTerm maps to bits through
 * the same table the help texts print. The drop/pass form becomes an ordered entry list that fold
 * reduces to one mask and a mode; parseReadFlagMask uses the same parser but folds again from a
 * stage's default. The mask:values form needs no folding and keeps a set of accepted results. Both
 * apply methods only read the state that a constructor or setOptions left.
 */
#include "readdata/filters/ReadFlagFilter.h"

#include "readdata/reads/Read.h"
#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/bam/bam1.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

// The abbreviations are what users type, so renaming one changes the accepted option text.
const ReadFlagName kReadFlagNames[12] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
};

namespace {

// The OR of the twelve bits above. fold takes an entry equal to it as "all", so listing every flag
// by hand has the same effect.
constexpr uint32_t kSamFlags = 0xfff;

void printFlagTable()
{
    // Width 12 is a minimum: shorter abbreviations are right-aligned and the 13-letter
    // SUPPLEMENTARY is printed whole.
    fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
    fprintf(stderr, "  %s\n", std::string(68, '-').c_str());
    for (const ReadFlagName& f : kReadFlagNames)
        fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, f.abbreviation, f.bit, f.description);
}

// One '+' term: a number below 2^32 without bit 31 (base prefix allowed,
// trailing characters ignored) or a flag abbreviation in any case.
bool parseFlagTerm(const std::string& term, uint32_t& bits)
{
    // A leading digit marks a number, so a signed term such as "-1" goes on to the name search and
    // fails there.
    if (!term.empty() && isdigit((unsigned char)term[0])) {
        unsigned long long v = strtoull(term.c_str(), nullptr, 0);
        // On overflow strtoull returns its largest value, which the first test rejects. Base 0
        // reads "0x10" as 16, "010" as 8 and "16" as 16.
        if (v >= (1ull << 32) || (v & 0x80000000u))
            return false;
        bits = (uint32_t)v;
        return true;
    }
    for (const ReadFlagName& f : kReadFlagNames)
        if (!strcasecmp(term.c_str(), f.abbreviation)) {
            bits = f.bit;
            return true;
        }
    return false;
}

// A whole flag value of ReadFlagFilter: terms OR-ed, no bits masked off.
bool parseFlagValue(const std::string& text, uint32_t& out)
{
    std::vector<std::string> terms;
    split(text, "+", terms);
    uint32_t bits = 0;
    for (const std::string& p : terms) {
        uint32_t b = 0;
        if (!parseFlagTerm(p, b))
            return false;
        // A repeated flag changes nothing: "PAIRED+1+0x2" gives 0x1 | 0x1 | 0x2 = 0x3.
        bits |= b;
    }
    // Written only after every term has parsed, so a failure leaves out as it was.
    out = bits;
    return true;
}

// The drop/pass pairs in written order; false when any pair was bad.
bool parseDropPass(const std::string& name, const char* text, std::vector<AlgoFlagFilterModifier::Entry>& entries)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // A pair list and not a map, because fold depends on the written order and on repeated keys.
    readfilter::optionPairs(text, pairs);
    bool ok = true;
    for (const auto& [key, value] : pairs) {
        if (key != "pass" && key != "drop") {
            readfilter::unknownOption(name, key);
            ok = false;
            continue;
        }
        std::vector<std::string> terms;
        split(value, "+", terms);
        if (terms.empty()) {
            fprintf(stderr, "%s: Empty %s\n", name.c_str(), key.c_str());
            ok = false;
            continue;
        }
        uint32_t bits = 0;
        bool all = false;
        for (const std::string& p : terms) {
            uint32_t b = 0;
            if (p == "all") {
                all = true;
                b = kSamFlags;
            } else if (!parseFlagTerm(p, b)) {
                fprintf(stderr, "%s: Unknown bam flag value %s\n", name.c_str(), p.c_str());
                ok = false;
            }
            bits |= b;
        }
        if (all && terms.size() > 1) {
            fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n", name.c_str());
            ok = false;
        }
        // Numbers may carry higher bits, which are cut here: "drop=0x1400" becomes 0x400. The
        // decode marks above bit 11 therefore cannot be selected through drop/pass lists.
        entries.push_back({key == "pass", bits & kSamFlags});
    }
    return ok;
}

// Applies the entries from left to right, each changing what the earlier ones left. From bits 0
// and mode true, "drop=all,pass=READ1" first gives bits 0 with mode false, then bits 0x40, so only
// reads with 0x40 pass. Written as "pass=READ1,drop=all" it ends at bits 0 with mode false, and
// every read is dropped.
void fold(const std::vector<AlgoFlagFilterModifier::Entry>& entries, uint32_t& bits, bool& mode)
{
    for (const AlgoFlagFilterModifier::Entry& e : entries) {
        // "all" wipes what came before it: an empty dropping list keeps every read, an empty
        // required list keeps none.
        if (e.bits == kSamFlags) {
            bits = 0;
            mode = e.pass;
        } else if (mode == e.pass) {
            // mode true lists dropping flags, so "drop" adds; mode false
            // lists required flags, so "pass" adds.
            bits &= ~e.bits;
        } else {
            bits |= e.bits;
        }
    }
}

}  // namespace

bool AlgoFlagFilterModifier::setOptions(const char* options)
{
    if (!options)
        return true;
    // Cleared so that a second call replaces the earlier conditions instead of adding to them;
    // null text above leaves them in force.
    entries.clear();
    bool ok = parseDropPass(name_, options, entries);
    mode = true;
    mask = 0;
    // Folded even when a pair was bad, from whatever entries were added, so the result must be
    // checked before the filter is used.
    fold(entries, mask, mode);
    return ok;
}

Read* AlgoFlagFilterModifier::apply(Read* read)
{
    // One shared bit is enough for a hit. "drop=DUP+QCFAIL" gives mask 0x600 and mode true, so
    // flag 0x401 is dropped and flag 0x1 is kept.
    bool hit = (mask & read->flagWord()) != 0;
    return hit != mode ? read : nullptr;
}

ReadFilter* AlgoFlagFilterModifier::clone(FAHandle*)
{
    AlgoFlagFilterModifier* c = new AlgoFlagFilterModifier(name_);
    c->entries = entries;
    c->mode = mode;
    c->mask = mask;
    return c;
}

void AlgoFlagFilterModifier::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
    fprintf(stderr,
            "  %s option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
            name);
    printFlagTable();
    fprintf(stderr, "\n");
}

uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t keep)
{
    // Used for its parsing and its messages, which start with this name. Its own mask and mode are
    // ignored, because they were folded from 0 and not from the default.
    AlgoFlagFilterModifier parser("read_flag_mask");
    if (!parser.setOptions(text))
        throw InvalidArgument(formatError("%s: Invalid value \"%s\"\n", "read_flag_mask", text));
    uint32_t bits = defaultMask;
    if (!parser.entries.empty()) {
        bool mode = true;
        // With default 0x704, "pass=DUP" clears 0x400 and leaves 0x304. "drop=all,pass=READ1"
        // discards the default and ends at 0x40 with mode false, which the inversion turns into
        // 0xfbf.
        fold(parser.entries, bits, mode);
        // The passed flags become every other SAM flag to skip.
        if (!mode)
            bits = ~bits & kSamFlags;
    }
    // Bits of keep come from the default whether they are set or clear there: with 0x4 in both,
    // "pass=UNMAP" does not remove it.
    uint32_t result = (defaultMask & keep) | (bits & ~keep);
    if (getenv("PRINT_READ_FLAG_MASK")) {
        char letters[32];
        variant::bam_flag_to_text(result, letters);
        fprintf(stderr, "%s: %s\n", "read_flag_mask", letters);
    }
    return result;
}

bool ReadFlagFilter::setOptions(const char* options)
{
    if (!options)
        return true;
    auto invalid = [&] {
        fprintf(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name_.c_str(), options);
        return false;
    };
    std::vector<std::string> parts;
    split(options, ":", parts);
    // The mask is stored before the values are checked, so a false result can leave it changed,
    // along with values already inserted. Numbers are not cut to the SAM bits here, so decode
    // marks can be tested too.
    if (parts.size() != 2 || !parseFlagValue(parts[0], mask))
        return invalid();
    std::vector<std::string> listed;
    split(parts[1], ",", listed);
    if (listed.empty())
        return invalid();
    for (const std::string& text : listed) {
        uint32_t v = 0;
        if (!parseFlagValue(text, v))
            return invalid();
        // mask & flag has no bits outside the mask, so such a value could never match: "0x2:0x3"
        // is refused because 0x1 is not in 0x2.
        if (v & ~mask) {
            fprintf(stderr, "%s: Invalid value %u, having bits not included mask\n", name_.c_str(), v);
            return false;
        }
        values.insert(v);
    }
    return true;
}

Read* ReadFlagFilter::apply(Read* read)
{
    // Tests equality, not overlap: with "0x3:0x3", flag 0x1 gives 0x1, which is not listed, so the
    // read is dropped.
    return values.count(mask & read->flagWord()) ? read : nullptr;
}

// The presets differ from the base class only in constructor arguments, so a base object stands in
// for any of them.
ReadFilter* ReadFlagFilter::clone(FAHandle*) { return new ReadFlagFilter(name_, mask, values); }

void ReadFlagFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,mask:v1[,v2,v3]\n\n", name);
    fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
    fprintf(stderr, "  that reads will pass through if (mask & flag) is one of the listed values.\n");
    fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
    fprintf(stderr, "  Exmaples:\n");
    fprintf(stderr, "  1. Proper paired reads only\n");
    fprintf(stderr, "\t--%s 0x2:0x2\n", name);
    fprintf(stderr, "  2. No unmapped or mate unmapped\n");
    fprintf(stderr, "\t--%s 12:0\n", name);
    fprintf(stderr, "\n  BAM flag description:\n");
    printFlagTable();
    fprintf(stderr, "\n");
}

void readFlagBitsHelpTopic(int, char**)
{
    printFlagTable();
    fprintf(stderr, "\n");
}

static TemplateReadFilterBuilder<AlgoFlagFilterModifier> algoFlagFilterModifierBuilder("AlgoFlagFilterModifier",
                                                                                       "__INTERNAL__");
static TemplateReadFilterBuilder<ReadFlagFilter> readFlagFilterBuilder("ReadFlagFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<MalformedReadFilter> malformedReadFilterBuilder("MalformedReadFilter",
                                                                                 "__INTERNAL__");
static TemplateReadFilterBuilder<WellformedReadFilter> wellformedReadFilterBuilder("WellformedReadFilter",
                                                                                   "__INTERNAL__");
static TemplateReadFilterBuilder<BadCigarReadFilter> badCigarReadFilterBuilder("BadCigarReadFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<GoodCigarReadFilter> goodCigarReadFilterBuilder("GoodCigarReadFilter",
                                                                                 "__INTERNAL__");
