// The raw-text binding and the binding of records read by readModelRecord
// must give bit-identical features (NaN included) on every record of real
// VCF files (test packages' and our callers'), whole and cut short.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/VariantExpression.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Appends every path under dir that ends in ".vcf", going down into subdirectories. A directory
// that cannot be opened adds nothing, so a missing test package shows only in the caller's check
// of the file count.
void findVcfs(const std::string& dir, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        // A symbolic link has the type DT_LNK, so a linked directory is not entered and cannot
        // cause an endless descent. The length test keeps size() - 4 from wrapping on short names.
        if (e->d_type == DT_DIR)
            findVcfs(path, out);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vcf") == 0)
            out.push_back(path);
    }
    closedir(d);
}

struct Field {
    std::string name;
    bool format;
    std::string number;
};

std::vector<Field> numericFields(const VCFHeader& h)
{
    std::vector<Field> out;
    for (const char* kind : {"INFO", "FORMAT"}) {
        auto it = h.fields.find(kind);
        if (it == h.fields.end())
            continue;
        for (const VCFHeader::Field& f : it->second) {
            const char *number = nullptr, *type = nullptr, *description = nullptr;
            const bool format = std::strcmp(kind, "FORMAT") == 0;
            bool ok = format ? h.getFormatDef(f.ID.c_str(), number, type, description)
                             : h.getInfoDef(f.ID.c_str(), number, type, description);
            // strcmp gives nonzero for a difference, so this passes over types that are neither
            // Integer nor Float.
            if (!ok || !type || (std::strcmp(type, "Integer") && std::strcmp(type, "Float")))
                continue;
            bool nameOk = !f.ID.empty() && (isalpha((unsigned char)f.ID[0]) || f.ID[0] == '_');
            for (char c : f.ID)
                nameOk = nameOk && (isalnum((unsigned char)c) || c == '_');
            // C number parsing accepts words starting with inf or nan in any case, so a field with
            // such a name could be taken for a number.
            if (!nameOk || strncasecmp(f.ID.c_str(), "inf", 3) == 0 || strncasecmp(f.ID.c_str(), "nan", 3) == 0)
                continue;
            // randomTerm uses the bare word QUAL for the record's own quality. A FORMAT field of
            // that name stays, since its sample index tells it apart.
            if (!format && f.ID == "QUAL")
                continue;
            out.push_back(Field{f.ID, format, number ? number : ""});
        }
    }
    return out;
}

// Gives QUAL one time in ten, an integer from 0 to 6 one time in ten, and otherwise a header
// field. The integer may be 0, so divisions by zero occur and their results are compared too.
std::string randomTerm(std::mt19937& rng, const std::vector<Field>& fields, size_t samples)
{
    const int pick = (int)(rng() % 10);
    if (pick == 0)
        return "QUAL";
    if (pick == 1 || fields.empty())
        return std::to_string(rng() % 7);
    const Field& f = fields[rng() % fields.size()];
    // Without samples there is no index to choose, and rng() % samples would divide by zero.
    if (f.format && samples == 0)
        return "1.5";
    std::string s = f.name;
    if (f.format)
        s += "<" + std::to_string(rng() % samples) + ">";
    // An index is added about half the time. Number=4 gives 0 to 3, Number=0 gives none, and
    // letters or "." give 0 to 2, which may lie past the values a record holds.
    if (f.number != "1" && rng() % 2) {
        uint32_t bound = 3;
        if (!f.number.empty() && isdigit((unsigned char)f.number[0]))
            bound = (uint32_t)std::stoul(f.number);
        if (bound > 0)
            s += "[" + std::to_string(rng() % bound) + "]";
    }
    return s;
}

std::vector<std::string> randomExpressions(std::mt19937& rng, const std::vector<Field>& fields, size_t samples)
{
    static const char* ops[] = {" + ", " - ", " * ", " / ", " % "};
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
        std::string e = randomTerm(rng, fields, samples);
        for (int n = (int)(rng() % 4); n > 0; --n) {
            std::string t = randomTerm(rng, fields, samples);
            // One time in three the expression so far is negated in parentheses: QUAL and 3 can
            // give "-(QUAL) * 3" instead of "QUAL * 3".
            e = rng() % 3 ? e + ops[rng() % 5] + t : "-(" + e + ")" + ops[rng() % 5] + t;
        }
        out.push_back(e);
    }
    return out;
}

// Compares bytes because == would call two equal NaNs different and would not tell 0.0 from -0.0.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ExpressionProperty, BindingsAgreeOnRealRecords)
{
    std::vector<std::string> files;
    findVcfs("/usr/share/doc/python-pysam/tests", files);
    findVcfs("/usr/share/htslib-test/test", files);
    ASSERT_GT(files.size(), 10u) << "python-pysam-tests and htslib-test are needed";
    // Our callers' own output, plain text: a VCF and a gVCF with its blocks.
    SimulatedReads sim(4000, 11);
    for (const std::vector<std::string>& call : std::vector<std::vector<std::string>>{
             {"Genotyper", "genotyper.vcf"}, {"Haplotyper", "--emit_mode", "gvcf", "haplotyper.g.vcf"}}) {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", sim.ref, "-i", sim.bam, "--algo"};
        // The last word of each call is the output file, which needs the scratch directory in
        // front. The words before it go to the driver as they are.
        argv.insert(argv.end(), call.begin(), call.end() - 1);
        argv.push_back(sim.dir.file(call.back()));
        CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        files.push_back(sim.dir.file(call.back()));
    }
    std::mt19937 rng(7);
    size_t records = 0, compared = 0;
    for (const std::string& path : files) {
        const std::string text = readFile(path);
        size_t headerEnd = 0;
        while (headerEnd < text.size() && text[headerEnd] == '#') {
            size_t nl = text.find('\n', headerEnd);
            headerEnd = nl == std::string::npos ? text.size() : nl + 1;
        }
        VCFHeader h;
        {
            // The result is ignored on purpose of coverage: the expressions use whatever fields
            // and samples h holds afterwards.
            MemoryIOHandle in(text.data(), (int64_t)headerEnd);
            (void)h.read(&in);
        }
        const std::vector<std::string> exprs = randomExpressions(rng, numericFields(h), h.samples.size());
        VariantExpression x(h, exprs);
        for (const std::string& line : splitLines(text.substr(headerEnd))) {
            ++records;
            // The whole line, and cuts at a few places.
            for (size_t cut : {line.size(), line.size() * 3 / 4, line.size() / 2, line.size() / 3}) {
                // Each cut is parsed from its own NUL-terminated copy. A line of 90 characters is
                // tried at 90, 67, 45 and 30.
                std::vector<char> buf(line.begin(), line.begin() + (ptrdiff_t)cut);
                buf.push_back(0);
                VcfEvent ev;
                // Cuts that do not parse are passed over, which is why records and compared are
                // counted apart.
                if (VcfLine::parse(ev, buf.data()) != 0)
                    continue;
                VariantContext kept, parsed;
                readModelRecord(ev, kept, h);
                VariantGetter g;
                parseVariantContext(g, ev, h, parsed);
                std::vector<double> raw, fromRecord;
                x.evaluator->evaluate(ev, raw);
                x.evaluator->evaluate(kept, fromRecord);
                ++compared;
                ASSERT_TRUE(sameBits(raw, fromRecord)) << path << ": " << line.substr(0, cut);
                ASSERT_EQ(raw.size(), exprs.size());
            }
        }
    }
    // These floors keep the test from passing when hardly any line was read or parsed.
    EXPECT_GT(records, 300u);
    EXPECT_GT(compared, 1000u);
}

} // namespace
