// ApplyVarCal's output header: the input's header with the recal VCFs' INFO
// definitions, the models' FILTER definitions and the provenance lines
// merged in, written straight through the output's stream.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "algo/vqsr/ApplyVarCal.h"
#include "algo/vqsr/VqsrModel.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Reads and writes header text; every failure names the stage and the file.
class HeaderText {
public:
    // Stores references, not copies, so the caller's stage name and path must outlive the object;
    // writeHeader passes members of the stage and of its models.
    HeaderText(const std::string& stage, const std::string& path) : stage_(stage), path_(path)
    {
        in_.reset(IOHandle::createGz(path.c_str(), "r"));
        if (!in_)
            throw RuntimeError(stage_ + ": Failed to open file " + redactSecrets(path_) + ", " + std::strerror(errno));
    }

    // The next line with its newline, read in chunks of at most 4095 bytes;
    // false at the end of the text.
    bool next(std::string& line)
    {
        line.clear();
        char chunk[4096];
        for (;;) {
            // A line longer than the chunk arrives in pieces: 10000 bytes come as 4095, 4095 and
            // 1810, and the loop goes on until a piece ends in a newline.
            const ssize_t got = in_->read_until(chunk, sizeof chunk - 1, '\n');
            if (got < 0)
                throw RuntimeError(stage_ + ": Failed to read from file " + redactSecrets(path_) + ", " +
                                   std::strerror(errno));
            // A last line without a newline is still returned as a line; the call after it finds
            // nothing and returns false.
            if (got == 0)
                return !line.empty();
            line.append(chunk, (size_t)got);
            if (line.back() == '\n')
                return true;
        }
    }

    // Throws when the stream recorded an error.
    void finish()
    {
        if (in_->error())
            throw RuntimeError(stage_ + ": " + in_->strerror());
        // Releases the handle, so next must not be called after finish.
        in_.reset();
    }

private:
    const std::string& stage_;
    const std::string& path_;
    std::unique_ptr<IOHandle> in_;
};

// Keeps the first line of each ID.
void keep(std::map<std::string, std::string>& table, const std::string& line)
{
    table.try_emplace(ApplyVarCal::headerLineId(line), line);
}

} // namespace

std::string ApplyVarCal::headerLineId(const std::string& line)
{
    // For ##INFO=<ID=DP,Number=1,Description="a,b"> the body becomes
    // ID=DP,Number=1,Description="a,b" and the first comma ends the field that yields DP.
    const size_t open = line.find("=<");
    if (open == std::string::npos)
        return "";
    std::string body = line.substr(open + 2);
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    if (!body.empty() && body.back() == '>')
        body.pop_back();
    size_t fieldStart = 0;
    bool quoted = false;
    // Runs one position past the last character so that the end of the body closes the last field
    // too, even inside an unclosed quote.
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || (body[i] == ',' && !quoted)) {
            if (body.compare(fieldStart, 3, "ID=") == 0)
                return body.substr(fieldStart + 3, i - fieldStart - 3);
            // After a trailing comma fieldStart equals the body's size, which compare still
            // accepts as an empty field.
            fieldStart = i + 1;
        } else if (body[i] == '"' && (i == fieldStart || body[i - 1] != '\\')) {
            quoted = !quoted;
        }
    }
    return "";
}

void ApplyVarCal::writeCommandLineHeader()
{
    const std::string line =
        formatText("##MirovaneCommandLine.%s=<ID=%s,%s=\"%s\",%s=\"%s\",%s=\"%s\">\n", name_.c_str(), name_.c_str(),
                   "Version", BamHeaderEdit::programVersion().c_str(), "Date", provenanceDateText().c_str(),
                   "CommandLine", redactSecrets(commandLine).c_str());
    if (writer->out->write(line.data(), line.size()) != (ssize_t)line.size())
        throw RuntimeError(formatError("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                       redactSecrets(outputPath).c_str(), writer->out->strerror()));
}

void ApplyVarCal::writeHeader()
{
    HeaderText input(name_, vcfPath);
    std::map<std::string, std::string> infoLines, filterLines;
    std::vector<std::string> provenance;
    std::string line;
    // Precedence comes from the order of the keep calls: earlier models go before later ones, and
    // the input's own lines come last. An INFO or FILTER ID defined both by a model and by the
    // input therefore gets the model's text.
    for (const auto& m : models) {
        HeaderText recal(name_, m->recalPath);
        while (recal.next(line) && !startsWith(line, "#CHROM")) {
            if (startsWith(line, "##INFO"))
                keep(infoLines, line);
            else if (startsWith(line, "##MirovaneCommandLine"))
                provenance.push_back(line);
        }
        recal.finish();
        for (const std::string& f : m->filterHeaderLines())
            keep(filterLines, f);
    }

    auto put = [&](const std::string& text) {
        if (writer->out->write(text.data(), text.size()) != (ssize_t)text.size())
            throw RuntimeError(formatError("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                           redactSecrets(outputPath).c_str(), writer->out->strerror()));
    };
    // The provenance block goes right behind the input's run of CommandLine lines, or just before
    // the #CHROM line if the input has none. The flag lets both places call putProvenance while
    // the block is written once.
    bool seenCommandLine = false, provenanceWritten = false;
    auto putProvenance = [&]() {
        if (provenanceWritten)
            return;
        for (const std::string& p : provenance)
            put(p);
        writeCommandLineHeader();
        provenanceWritten = true;
    };
    // Lines other than INFO and FILTER pass through in their order. INFO and FILTER lines are held
    // back until #CHROM, because the merged set is complete only there, and come out sorted by ID,
    // FILTER first.
    while (input.next(line)) {
        if (line.find("CommandLine.") != std::string::npos)
            seenCommandLine = true;
        else if (seenCommandLine)
            putProvenance();
        if (startsWith(line, "##INFO")) {
            keep(infoLines, line);
        } else if (startsWith(line, "##FILTER")) {
            keep(filterLines, line);
        } else if (startsWith(line, "#CHROM")) {
            for (const auto& [id, text] : filterLines)
                put(text);
            for (const auto& [id, text] : infoLines)
                put(text);
            putProvenance();
            put(line);
            // Stops at the column line, so the input's records are not read here.
            break;
        } else {
            put(line);
        }
    }
    input.finish();
    writer->indexCache.add(0, 0);
}
