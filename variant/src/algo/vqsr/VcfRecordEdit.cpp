/*
 * Takes one VCF record apart into its FILTER values and INFO entries, lets the caller change them,
 * and writes the line back. parse() must run first, because addFilter() and write() work on the
 * state it fills and write() still reads the other columns from the event. A second parse()
 * replaces the whole state, so one object can serve many records in turn.
 */
#include "algo/vqsr/VcfRecordEdit.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "algo/vqsr/VariantDatum.h"
#include "base/ParseUtils.h"

namespace {

// Indexes for VcfEvent::column(), counted from ID because write() puts out the contig and position
// itself. A column is there only when count is greater than its index.
enum Column { ID, REF, ALT, QUAL, FILTER, INFO };

} // namespace

void VcfRecordEdit::parse(const VcfEvent* e)
{
    event = e;
    filters.clear();
    info.clear();
    const bool hasAlt = e->count > ALT;
    varType = hasAlt ? vqsr::variantTypeOf(e->column(REF), e->column(ALT), nullptr) : 0;
    if (e->count > FILTER)
        split(e->column(FILTER), ";", filters);
    if (e->count <= INFO || std::strcmp(e->column(INFO), ".") == 0)
        return;
    VcfFieldIter it;
    for (int more = it.init(*e, -1); more > 0; more = it.next()) {
        // An empty entry ("A;;B", a trailing ";") carries nothing; kept, it
        // would come out first in key order as a stray ";".
        if (it.keyLength == 0 && !it.value)
            continue;
        std::string& value = info[std::string(it.key, (size_t)it.keyLength)];
        if (it.value)
            value.assign(it.value, (size_t)it.valueLength);
        else
            value.clear();
    }
}

void VcfRecordEdit::addFilter(const std::string& f)
{
    // Only the first value decides whether the list is replaced: "PASS" plus "LOW_VQSLOD" gives
    // just "LOW_VQSLOD", and adding that again changes nothing.
    if (filters.empty() || filters[0].empty() || filters[0] == "." || strcasecmp(filters[0].c_str(), "PASS") == 0) {
        filters.assign(1, f);
        return;
    }
    for (const std::string& have : filters)
        if (have == f)
            return;
    filters.push_back(f);
}

void VcfRecordEdit::write(std::string& out) const
{
    out += event->text;
    out += '\t';
    // The event's position is 0-based and VCF text is 1-based, so 99 is written as 100.
    out += std::to_string((unsigned long)event->pos + 1);
    for (int c = 0; c < (int)event->count; ++c) {
        out += '\t';
        if (c == FILTER) {
            if (filters.empty())
                out += "PASS";
            for (size_t i = 0; i < filters.size(); ++i) {
                if (i)
                    out += ';';
                out += filters[i];
            }
        } else if (c == INFO) {
            if (info.empty())
                out += '.';
            bool first = true;
            for (const auto& [key, value] : info) {
                if (!first)
                    out += ';';
                first = false;
                out += key;
                // "A" and "A=" are both held as an empty value, so both come out as "A".
                if (!value.empty()) {
                    out += '=';
                    out += value;
                }
            }
        } else {
            out += event->column(c);
        }
    }
    out += '\n';
}
