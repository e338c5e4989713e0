/*
 * Accepts and carries the recalibration table's path, from option text or directly from
 * createQualCalFilter, but processes no reads: init reports failure and apply throws.
 */
#include "readdata/filters/QualCalFilter.h"

#include "readdata/filters/ReadFilter_internal.h"

#include "base/Exception.h"

#include <cstdio>
#include <map>

bool QualCalFilter::setOptions(const char* options)
{
    std::map<std::string, std::string> kv;
    readfilter::optionMap(options, kv);
    bool ok = true;
    // An unknown key does not end the loop, so each one is reported and a valid table is still
    // stored.
    for (const auto& [key, value] : kv) {
        if (key == "table") {
            table = value;
        } else {
            readfilter::unknownOption(name_, key);
            ok = false;
        }
    }
    return ok;
}

bool QualCalFilter::init(const ReadFileHeader*, FAHandle*, thread_coop*)
{
    fprintf(stderr, "%s: base quality recalibration is not available in this build (table %s)\n", name_.c_str(),
            table.c_str());
    return false;
}

Read* QualCalFilter::apply(Read*)
{
    throw RuntimeError(name_ + ": base quality recalibration is not available in this build");
}

ReadFilter* QualCalFilter::clone(FAHandle*)
{
    QualCalFilter* c = new QualCalFilter(name_);
    c->table = table;
    return c;
}

void QualCalFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,table=FILE\n", name);
    fprintf(stderr, "\n");
}

// Bypasses setOptions and its splitting at ','. The table must not be null, as it is assigned to a
// std::string; the caller receives a filter allocated with new.
ReadFilter* createQualCalFilter(const char* table)
{
    QualCalFilter* f = new QualCalFilter("QualCalFilter");
    f->table = table;
    return f;
}

static TemplateReadFilterBuilder<QualCalFilter> qualCalFilterBuilder("QualCalFilter", "QualCalFilter");
