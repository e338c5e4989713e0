// What the tests of the count, model and learning TN filters share: records
// written as compact texts, filters made through the registry with a model,
// and the reference values of tnfilter_more_oracle.py.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"
#include "support/RunCommand.h"

namespace tnmore {

// "KEY=v,v;FLAG;KEY2=v" -> key -> values (a flag has no values).
inline std::map<std::string, std::vector<std::string>> fields(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> items;
    split(text, ";", items);
    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        std::vector<std::string> values;
        if (eq != std::string::npos)
            split(item.substr(eq + 1), ",", values);
        out[item.substr(0, eq)] = values;
    }
    return out;
}

// A VCF data line on ctg1 at a 0-based position, with INFO ("." when empty)
// and the FORMAT values of T and N ("KEY=v,v;KEY2=v" each), parsed by
// parseVariantContext as the stage parses its input. A key one sample lacks
// is "." there, which the parser leaves out.
struct Rec {
    std::vector<char> text;
    VcfEvent event;
    VariantContext vc;
    VariantGetter g;

    Rec(const std::string& ref, const std::vector<std::string>& alts, const std::string& info,
        const std::string& tumor = "", const std::string& normal = "", int pos = 99)
    {
        const auto t = fields(tumor), n = fields(normal);
        std::vector<std::string> keys;
        for (const auto* sample : {&t, &n})
            for (const auto& [key, values] : *sample)
                if (std::find(keys.begin(), keys.end(), key) == keys.end())
                    keys.push_back(key);
        auto column = [&](const std::map<std::string, std::vector<std::string>>& sample) {
            std::vector<std::string> values;
            for (const std::string& key : keys) {
                auto it = sample.find(key);
                values.push_back(it == sample.end() ? "." : joinWithChar(it->second, ','));
            }
            return joinWithChar(values, ':');
        };
        std::string line = "ctg1\t" + std::to_string(pos + 1) + "\t.\t" + ref + "\t" +
                           (alts.empty() ? "." : joinWithChar(alts, ',')) + "\t.\t.\t" +
                           (info.empty() ? "." : info);
        if (!keys.empty())
            line += "\t" + joinWithChar(keys, ':') + "\t" + column(t) + "\t" + column(n);
        text.assign(line.begin(), line.end());
        text.push_back(0);
        EXPECT_EQ(VcfLine::parse(event, text.data()), 0) << line;
        VCFHeader header;
        header.addSample("T");
        header.addSample("N");
        parseVariantContext(g, event, header, vc);
    }
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
};

struct Made {
    std::unique_ptr<SomaticClustering> model = std::make_unique<SomaticClustering>(1e6);
    std::unique_ptr<TNFilter> filter;
};

// The filter id built through the registry, with a fresh model of its own.
inline Made make(const std::string& id, const std::map<std::string, std::string>& options = {},
                 const std::string& normal = "N")
{
    Made m;
    TNFilterContext ctx{"T", normal, m.model.get()};
    m.filter.reset(tnFilterRegistry().at(id)->create(options, ctx, id));
    return m;
}

inline std::string creationFailure(const std::string& id, const std::map<std::string, std::string>& options)
{
    try {
        make(id, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The values the oracle prints for its arguments.
inline std::vector<double> oracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/tnfilter_more_oracle.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = runCommand(argv);
    std::vector<double> out;
    std::istringstream in(r.out);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

inline std::string num(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

inline bool near(double got, double expected, double relative = 1e-12)
{
    return std::fabs(got - expected) <= relative * std::fabs(expected);
}

const std::vector<unsigned char> kNoBases;

// The INFO value key that the filter's annotate writes into a record with
// the given INFO, "" when it writes none.
inline std::string annotation(const TNFilter& f, const std::string& info, const std::vector<double>& p,
                              const std::string& key)
{
    Rec r("A", {"ACA"}, info);
    f.annotate(r.vc, p, 0.5);
    auto it = r.vc.INFO.find(key);
    return it == r.vc.INFO.end() ? "" : it->second.at(0);
}

// The last attribute (the Description) of the header line the filter adds
// for kind and id, "" when it adds none.
inline std::string headerDescription(const TNFilter& f, const char* kind, const std::string& id)
{
    VCFHeader h;
    f.addHeader(h);
    size_t cursor = 0;
    const VCFHeader::Field* line = h.findField(kind, id.c_str(), cursor);
    return line ? line->attributes.back() : "";
}

} // namespace tnmore
