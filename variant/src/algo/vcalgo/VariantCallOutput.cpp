// The output writer of the caller base: single or split by sample groups, the
// group file, and the merge of partial outputs.
#include "algo/vcalgo/VariantCallAlgo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFSplitWriter.h"

namespace {

// The first file of a merge, read like the output: block-gzip when the
// output's name ends in ".gz".
IOHandle* openLikeOutput(const std::string& output, const char* file)
{
    IOHandle* h = IOHandle::create(file, "r");
    // The null test comes first, so a failed open is returned as null instead of being wrapped.
    if (!h || !IOHandle::hasGzExtension(output.c_str()))
        return h;
    return new BGZFHandle(h, -1);
}

} // namespace

// Each row is a group name followed by sample names, parted by tabs; a row whose first field is
// empty continues the group above it. The row "A, tab, S1" followed by "tab, S2" gives A = {S1,
// S2}. A group name that comes back later adds to its earlier list, and repeated samples are kept
// here for createVcfWriter to reject.
void readSplitGroups(TextFileReader& in, const std::string& stage,
                     std::map<std::string, std::vector<std::string>>& groups)
{
    const std::string shown = redactSecrets(in.path());
    std::string group, text;
    for (;;) {
        try {
            if (!in.next(text))
                break;
        } catch (const RuntimeError& e) {
            // What is wrong and where, then the failure in its usual words.
            fprintf(stderr, "%s\n", e.what());
            throw InvalidArgument(stage + ": failed to load split config file " + shown);
        }
        if (!text.empty() && text[0] == '#')
            continue;
        // Trailing tabs go first so that a row of nothing but tabs counts as blank instead of
        // continuing the group.
        while (!text.empty() && text.back() == '\t')
            text.pop_back();
        if (text.empty())
            continue;
        std::vector<std::string> fields = splitByChar(text, '\t');
        if (!fields[0].empty())
            group = fields[0];
        if (group.empty()) {
            fprintf(stderr, "%s: Missing split group name at line %zu in file %s\n", stage.c_str(), in.lineNumber(),
                    shown.c_str());
            throw InvalidArgument(stage + ": failed to load split config file " + shown);
        }
        // Indexing creates the entry even when the row names no sample, which is how
        // createVcfWriter gets to see and report an empty group.
        std::vector<std::string>& members = groups[group];
        for (size_t i = 1; i < fields.size(); ++i)
            if (!fields[i].empty())
                members.push_back(fields[i]);
    }
}

void VariantCallAlgo::loadSplitConfig(const std::string& path)
{
    declareInput(path);
    // Only local paths can be tested with access(); a remote one is first tried by the reader.
    if (!IOHandle::isRemote(path.c_str()) && access(path.c_str(), R_OK) != 0)
        throw InvalidArgument(name_ + ": failed to open split config file " + redactSecrets(path) + ", " +
                              strerror(errno));
    TextFileReader in(name_, path);
    in.keepCarriageReturns();
    readSplitGroups(in, name_, splitGroups);
}

// The caller owns the returned writer. Splitting needs hdr.samples filled beforehand and each
// header sample in exactly one group: with samples S1, S2, S3 and groups A = {S1, S3}, B = {S2},
// the writer gets columns A = {0, 2} and B = {1}. With no groups, or with options.exact, the
// groups are not checked and one plain output is opened.
VCFWriter* VariantCallAlgo::createVcfWriter(const std::string& stage, const std::string& path,
                                            const std::map<std::string, std::vector<std::string>>& groups,
                                            VCFHeader& hdr, const VcfWriterOptions& options)
{
    if (groups.empty() || options.exact) {
        auto w = std::make_unique<GVCFWriter>(stage);
        w->param = options;
        w->open(path);
        return w.release();
    }
    // This changes the caller's header, so the header must be written after this call for the
    // definition to be in it.
    hdr.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
    std::map<std::string, int32_t> columnOf;
    for (size_t i = 0; i < hdr.samples.size(); ++i)
        columnOf.emplace(hdr.samples[i], (int32_t)i);
    std::map<std::string, std::vector<int32_t>> columns;
    std::map<std::string, std::string> groupOf;
    // Mistakes are counted and printed as they are found, so one run shows them all before the
    // throw.
    int errors = 0;
    for (const auto& [group, names] : groups) {
        if (names.empty()) {
            fprintf(stderr, "%s: empty split group '%s'\n", stage.c_str(), group.c_str());
            ++errors;
            continue;
        }
        std::vector<int32_t>& list = columns[group];
        for (const std::string& name : names) {
            auto column = columnOf.find(name);
            auto earlier = groupOf.find(name);
            if (column == columnOf.end()) {
                fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", stage.c_str(), name.c_str(),
                        group.c_str());
                ++errors;
            } else if (earlier != groupOf.end()) {
                // A sample listed twice in one group ends here too, with the same group named
                // twice.
                fprintf(stderr, "%s: sample name '%s' in both split group '%s' and '%s'\n", stage.c_str(),
                        name.c_str(), group.c_str(), earlier->second.c_str());
                ++errors;
            } else {
                list.push_back(column->second);
                groupOf.emplace(name, group);
            }
        }
    }
    for (const std::string& s : hdr.samples)
        if (!groupOf.count(s)) {
            fprintf(stderr, "%s: sample name '%s' not in any split group\n", stage.c_str(), s.c_str());
            ++errors;
        }
    if (errors)
        throw InvalidArgument(stage + ": split group configuration error");
    auto w = std::make_unique<VCFSplitWriter>(stage);
    w->param = options;
    w->open(path, columns);
    return w.release();
}

void VariantCallAlgo::mergePartialFiles(int count, char** files)
{
    // Partial files may hold reference blocks, which the writer joins.
    VcfWriterOptions options{"vcf", false, true, false};
    // Split output needs the sample columns before the writer exists, so they come from the first
    // partial file's header. If that cannot be read, the groups are dropped and createVcfWriter
    // opens a single output.
    if (!splitGroups.empty() && count > 0) {
        std::unique_ptr<IOHandle> first(openLikeOutput(outputPath, files[0]));
        if (!first || !header.read(first.get()))
            splitGroups.clear();
    }
    writer = createVcfWriter(name_, outputPath, splitGroups, header, options);
    if (ctx_->pool && ctx_->pool->threadCount() > 1)
        writer->setAsync(ctx_->pool);
    if (!splitGroups.empty())
        writer->writeHeader(header);
    if (ctx_->reference)
        writer->limitSitesTo(*ctx_->reference);
    for (int i = 0; i < count; ++i) {
        writer->merge(std::string(files[i]));
        // Recorded after the merge returns, so a file whose merge throws is not listed.
        mergedFiles.push_back(files[i]);
    }
    writer->close();
    delete writer;
    writer = nullptr;
}
