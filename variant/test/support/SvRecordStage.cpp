// A test-only stage writing called structural variants through the
// long-read record writer: "--candidates FILE" lists one called candidate a
// line, in genome order, as tab-separated columns
//   contig0 pos0 ori0 contig1 pos1 ori1 consensuses depths phase_mode
//   phase_set allele_haps cluster_id record_index
// (consensuses comma-separated, "*" for an empty one; depths comma-separated;
// allele_haps one comma-separated list per allele joined by ';', "." for an
// empty list). "--debug N" sets the writer's debug level.
#include <getopt.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/sv/longread/SvCaller.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// A whole decimal number of the candidate file or an option; the stage names
// what it could not read.
int32_t wholeNumber(const std::string& stage, const std::string& text, const char* what)
{
    // The bounds are those of int32_t, so a number outside them is refused like other unreadable
    // text instead of being cut short.
    int value = 0;
    if (parseWholeInt(text.c_str(), INT32_MIN, INT32_MAX, value) != 0)
        throw InvalidArgument(stage + ": " + what + " is not a whole number: " + text);
    return value;
}

class SvRecordStage : public Algo {
public:
    SvRecordStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        OptionTable options;
        options.text({"candidates", 1, 0, "Called candidates, one a line"}, candidates_)
            .add({"debug", 1, 0, "Debug level of the record writer"},
                 [this](const char* value) { param_.debug = wholeNumber(name_, value, "debug"); });
        // getopt prints nothing itself; a bad option is reported through the exception thrown by
        // the callback below.
        opterr = 0;
        // parse gives back the index of the first argument after the options, where the output
        // path is expected.
        optind = options.parse(argc, argv, [this](int) { throw InvalidArgument(name_ + ": unknown option"); });
        if (optind >= argc || !ctx.reference || candidates_.empty())
            throw InvalidArgument(name_ + ": needs a reference, --candidates and an output");
        output_ = argv[optind];
        declareOutput(output_);
        declareInputs({candidates_});
        // Fixes the contig numbering that done uses twice: the list fills the output's header and
        // index, the index turns the contig names of the candidate file into tids.
        ctx.reference->getContigs(contigs_.list, contigs_.index);
    }

    // Engines bring back an empty result, which is owned here and so just freed.
    void merge(const Shard&, Algo::Result* result) override { delete result; }
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new Engine(ctx, *this); }

    // All the work happens here, one candidate at a time. Records are saved in the order of the
    // lines, with no sorting, which is why the candidate file has to be in genome order already.
    void done() override
    {
        VCFHeader header;
        header.setMeta("fileformat", "VCFv4.2");
        header.addContigs(contigs_.list, nullptr);
        addSvRecordHeaderLines(header);
        header.addSample("SAMPLE");
        VCFWriter writer(name_);
        writer.open(output_);
        writer.index->setContigs(contigs_.list);
        writer.writeHeader(header);
        SvCaller caller(param_, ctx_->reference, contigs_);
        std::ifstream in(candidates_);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitByChar(line, '\t');
            // Thirteen columns, f[0] to f[12]; further ones are ignored. An empty line is too
            // short as well and ends the run.
            if (f.size() < 13)
                throw RuntimeError(name_ + ": short candidate line");
            SVCalledCandidate c;
            c.isSplit = true;
            // Each breakend takes three columns: k = 0 reads f[0] to f[2], k = 1 reads f[3] to
            // f[5]. An orientation other than "+" becomes false.
            for (int k = 0; k < 2; ++k) {
                c.bnds[k].tid = (int32_t)contigs_.index.at(f[(size_t)k * 3]);
                c.bnds[k].pos = (uint32_t)wholeNumber(name_, f[(size_t)k * 3 + 1], "position");
                c.bnds[k].ori = f[(size_t)k * 3 + 2] == "+";
            }
            // An empty consensus still gets its entry, so later ones keep their place: "ACG,*"
            // gives "ACG" and "".
            for (const std::string& s : splitByChar(f[6], ','))
                c.consensuses.push_back(s == "*" ? std::string() : s);
            for (const std::string& d : splitByChar(f[7], ','))
                c.alleleDepths.push_back(wholeNumber(name_, d, "depth"));
            c.phaseMode = wholeNumber(name_, f[8], "phase mode");
            c.phaseSetId = f[9];
            for (const std::string& list : splitByChar(f[10], ';')) {
                // The list is added before its content is looked at, so an allele with "." keeps
                // its slot: "1,2;.;1" gives {1,2}, {} and {1}.
                c.alleleHaps.emplace_back();
                if (list != ".")
                    for (const std::string& h : splitByChar(list, ','))
                        c.alleleHaps.back().push_back(wholeNumber(name_, h, "haplotype"));
            }
            c.clusterId = wholeNumber(name_, f[11], "cluster id");
            c.regionId = wholeNumber(name_, f[12], "record index");
            caller.saveRecord(writer, c);
        }
        writer.close();
    }

private:
    // Does nothing per region; createEngine has to return an engine, and the empty result made
    // here is what merge frees.
    class Engine : public Algo::Engine {
    public:
        Engine(const AlgoContext& ctx, SvRecordStage& stage) : Algo::Engine(ctx, stage) {}
        void exec(Locus, Locus) override {}
        Algo::Result* done() override { return new Algo::Result; }
    };

    LongReadSV::Param param_;
    SvContigs contigs_;
    std::string candidates_;
    std::string output_;
};

} // namespace

TemplateAlgoBuilder<SvRecordStage> svRecordStageBuilder("_SvRecordStage", "_SvRecordStage");
