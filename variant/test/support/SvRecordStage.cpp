// A test-only stage writing called structural variants through the
// long-read record writer: "--candidates FILE" lists one called candidate a
// line, in genome order, as tab-separated columns
//   contig0 pos0 ori0 contig1 pos1 ori1 consensuses depths phase_mode
//   phase_set allele_haps cluster_id record_index
// (consensuses comma-separated, "*" for an empty one; depths comma-separated;
// allele_haps one comma-separated list per allele joined by ';', "." for an
// empty list). "--debug N" sets the writer's debug level.
#include <getopt.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/sv/longread/SvCaller.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

const OptionSpec svRecordStageOptions[] = {
    {"candidates", 1, 0, "Called candidates, one a line"},
    {"debug", 1, 0, "Debug level of the record writer"},
    {nullptr, 0, 0, nullptr},
};

std::vector<std::string> splitAt(const std::string& text, char delim)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, delim))
        out.push_back(item);
    if (!text.empty() && text.back() == delim)
        out.emplace_back();
    return out;
}

class SvRecordStage : public Algo {
public:
    SvRecordStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        OptionSet set;
        set.add(svRecordStageOptions);
        optind = 1;
        opterr = 0;
        int c, idx = 0;
        while ((c = set.parse(argc, argv, &idx)) != -1) {
            if (c != 0)
                throw InvalidArgument(name_ + ": unknown option");
            const std::string opt = svRecordStageOptions[idx].name;
            if (opt == "candidates")
                candidates_ = optarg;
            else
                param_.debug = std::stoi(optarg);
        }
        if (optind >= argc || !ctx.reference || candidates_.empty())
            throw InvalidArgument(name_ + ": needs a reference, --candidates and an output");
        output_ = argv[optind];
        declareOutput(output_);
        declareInputs({candidates_});
        ctx.reference->getContigs(contigs_.list, contigs_.index);
    }

    void merge(const Shard&, Algo::Result* result) override { delete result; }
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new Engine(ctx, *this); }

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
            const std::vector<std::string> f = splitAt(line, '\t');
            if (f.size() < 13)
                throw RuntimeError(name_ + ": short candidate line");
            SVCalledCandidate c;
            c.isSplit = true;
            for (int k = 0; k < 2; ++k) {
                c.bnds[k].tid = (int32_t)contigs_.index.at(f[(size_t)k * 3]);
                c.bnds[k].pos = (uint32_t)std::stoul(f[(size_t)k * 3 + 1]);
                c.bnds[k].ori = f[(size_t)k * 3 + 2] == "+";
            }
            for (const std::string& s : splitAt(f[6], ','))
                c.consensuses.push_back(s == "*" ? std::string() : s);
            for (const std::string& d : splitAt(f[7], ','))
                c.alleleDepths.push_back(std::stoi(d));
            c.phaseMode = std::stoi(f[8]);
            c.phaseSetId = f[9];
            for (const std::string& list : splitAt(f[10], ';')) {
                c.alleleHaps.emplace_back();
                if (list != ".")
                    for (const std::string& h : splitAt(list, ','))
                        c.alleleHaps.back().push_back(std::stoi(h));
            }
            c.clusterId = std::stoi(f[11]);
            c.regionId = std::stoi(f[12]);
            caller.saveRecord(writer, c);
        }
        writer.close();
    }

private:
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
