// One contract for the outputs of every stage that writes files, on real
// runs of the driver at 1 and 8 threads: an output that is an input (or an
// input's index) is refused before the pass and the input stays as it was; an
// output that is a directory, or lies in a missing folder, is refused at
// start-up; a disk that fills up ends the run with one report and leaves
// no output, part or temporary file; and a rename that fails at the end of
// the run leaves none of the run's outputs, while files the outputs would
// have replaced keep what they held.
#include "support/MadeOnce.h"
#include "support/ModelKeys.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/StageOptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One stage as the table runs it. In the arguments, "{name}" is a file of the
// shared inputs, "@name" an output written into the run's output folder and
// "%name.suffix" an output prefix there, "name", to which the stage adds
// suffixes (".suffix" the first).
struct Stage {
    const char* name;
    std::vector<std::string> args;   // driver options, "--algo", the stage's arguments
    const char* input;               // the input an output is set to, and its index's suffix
    const char* indexSuffix;
};

const std::vector<std::string> kReads = {"-r", "{ref}", "-i", "{bam}"};
const std::vector<std::string> kRef = {"-r", "{ref}"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// VarCal's training options on the shared calls, the recal VCF last.
std::vector<std::string> varCalTraining()
{
    return {"--resource", "{truth}", "--resource_param", "truth,known=false,training=true,truth=true,prior=15",
            "--annotation", "DP", "--annotation", "QD", "--max_gaussians", "2", "@o.vcf.gz"};
}

std::vector<Stage> stages()
{
    auto reads = [](const char* algo, const std::vector<std::string>& args) {
        return Stage{algo, with(with(kReads, {"--algo", algo}), args), "bam", ".bai"};
    };
    auto calls = [](const char* algo, const std::vector<std::string>& args) {
        return Stage{algo, with(with(kRef, {"--algo", algo}), args), "calls", ".tbi"};
    };
    // The slowest callers over one contig, which the reference cut short
    // lacks: a pass costs a third, and each output still outgrows the disk
    // limits below as the whole run's does.
    auto slow = [](const char* algo, const std::vector<std::string>& args) {
        return Stage{algo, with(with(kReads, {"--interval", "chrB", "--algo", algo}), args), "bam", ".bai"};
    };
    return {
        reads("AlignmentStat", {"@o.txt"}),
        calls("ApplyVarCal",
              {"--vcf", "{calls}", "--recal", "{recal}", "--tranches_file", "{tranches}", "--sensitivity", "99",
               "@o.vcf.gz"}),
        reads("BaseDistributionByCycle", {"@o.txt"}),
        // Counts only: the table at the output path.
        reads("CNV", {"--target", "{named}", "--create_coverage", "@o.tsv"}),
        calls("CollectVCMetrics", {"--vcf", "{calls}", "--dbsnp", "{truth}", "%o.variant_calling_summary_metrics"}),
        // Reads at sites of a population file where the genotypes are 1/1.
        reads("ContaminationAssessment", {"--pop_vcf", "{pop}", "--genotype_vcf", "{calls}", "--min_basecount", "0",
                                          "--base_report", "@b.txt", "@o.txt"}),
        // The contamination table and the segmentation table.
        reads("ContaminationModel",
              {"--vcf", "{afpop}", "--tumor_sample", "s1", "--tumor_segments", "@s.tsv", "@o.tsv"}),
        reads("CoverageMetrics", {"@depth"}),
        // Only small summary tables.
        reads("CoverageMetrics", {"--omit_base_output", "@depth"}),
        calls("DNAModelApply", {"--model", "{dnamodel}", "--vcf", "{calls}", "@o.vcf.gz"}),
        calls("DNAModelTrain",
              {"--vcf", "{calls}", "--model", "{dnastencil}", "--hyper_param", "{dnahp}", "--out_mat", "2", "@o.model"}),
        // Far mates are looked up in the score file the collector wrote.
        reads("Dedup", {"--score_info", "{score}", "--metrics", "@m.txt", "@o.bam"}),
        reads("GCBias", {"--summary", "@s.txt", "@o.txt"}),
        // Hidden; a prefix to which it adds ".vcf.gz" and "_summary.txt".
        reads("GeneEditEvaluator", {"--treated_sample", "s1", "%o.vcf.gz"}),
        Stage{"GVCFtyper", with(kRef, {"--algo", "GVCFtyper", "--vcf", "{gvcf}", "@o.vcf.gz"}), "gvcf", ".tbi"},
        reads("Genotyper", {"@o.vcf.gz"}),
        // A short name for the read output.
        slow("Haplotyper", {"--bam_output", "@hc.bam", "@o.vcf.gz"}),
        slow("Haplotyper", {"--emit_mode", "gvcf", "@o.g.vcf.gz"}),
        reads("HsMetricAlgo", {"--targets_list", "{targets}", "--baits_list", "{targets}", "@o.txt"}),
        reads("InsertSizeMetricAlgo", {"@o.txt"}),
        // Small and structural variants in one VCF; the caller's VCF and the record files are temporaries.
        slow("Kaltrin", {"--tumor_sample", "s1", "@o.vcf.gz"}),
        // Score records of far mates.
        reads("LocusCollector", {"@o.score.txt.gz"}),
        reads("LongReadDedup", {"@o.bam"}),
        // The signature step: the signature file and its ".align" and ".cov" companions.
        reads("LongReadSV", {"--stage", "0", "--signature", "@sig.txt", "o.vcf"}),
        reads("MeanQualityByCycle", {"@o.txt"}),
        // The prior table, then beside a prefix the two histograms and the alternate table.
        reads("OrientationBias", {"--tumor_sample", "s1", "@o.tsv", "--f1r2_stats", "%f.ref_histogram"}),
        reads("QualCal", {"@o.table"}),
        reads("QualDistribution", {"@o.txt"}),
        reads("QualityYield", {"@o.txt"}),
        slow("Quenlith", {"@o.vcf.gz"}),
        reads("QuenlithHP", {"--repeat_model", "{repeats}", "--repeat_stat", "@stat.txt", "@o.vcf.gz"}),
        reads("ReadWriter", {"@o.cram"}),
        reads("Realigner", {"@o.bam"}),
        reads("RepeatModel", {"--detail", "@d.txt", "@o.txt"}),
        reads("RNASplitReadsAtJunction", {"--reads_hist", "@r.txt", "--splices_hist", "@s.txt", "@o.bam"}),
        reads("SequenceArtifactMetricsAlgo", {"%o.pre_adapter_detail_metrics"}),
        calls("SVSolver", {"--vcf", "{calls}", "@o.vcf.gz"}),
        // Long option names, which the file-option tests replace.
        calls("TNModelApply", {"--model", "{tnmodel}", "--vcf", "{calls}", "@o.vcf.gz"}),
        // The filtered VCF and the statistics file.
        calls("TNfilter", {"--vcf", "{calls}", "--tumor_sample", "s1", "--input_stats", "{tnstats}", "--output_stats",
                           "@o.stats", "@o.vcf.gz"}),
        // All seven outputs: the call stats, five wiggle tracks and the VCF.
        slow("TNsnv", {"--tumor_sample", "s1", "--dbsnp", "{truth}", "--pon", "{calls}", "--call_stats_out",
                       "@cs.txt", "--stdcov_out", "@s.wig", "--q20cov_out", "@q.wig", "--power_out", "@p.wig",
                       "--tumor_depth_out", "@t.wig", "--normal_depth_out", "@n.wig", "@o.vcf.gz"}),
        // The VCF, the area-information table and the haplotype BAM.
        reads("TNhaplotyper", {"--tumor_sample", "s1", "--dbsnp", "{truth}", "--pon", "{calls}", "--area_info",
                               "@a.txt", "--bam_output", "@h.bam", "@o.vcf.gz"}),
        // The VCF, its ".stats" side file and the haplotype BAM.
        slow("TNhaplotyper2", {"--tumor_sample", "s1", "--pon", "{calls}", "--bam_output", "@h.bam", "@o.vcf.gz"}),
        // Hidden; TNhaplotyper2's twin.
        slow("Kaltrin2", {"--tumor_sample", "s1", "--pon", "{calls}", "--bam_output", "@h.bam", "@o.vcf.gz"}),
        // Both record files; the positional name only names default files.
        reads("TNsv", {"--tumor_sample", "s1", "--data_tmp_output", "@d.vcf.gz", "--mate_tmp_output", "@m.vcf.gz",
                       "name"}),
        // One sample as both tumor and normal; an output prefix.
        Stage{"TNcnv",
              with(kReads, {"--interval", "{targets}", "--algo", "TNcnv", "--tumor_sample", "s1", "--normal_sample",
                            "s1", "--tan_normal", "{tncnvtable}", "--cnv", "{tncnvseg}", "%o.seg"}),
              "bam", ".bai"},
        calls("TNModelTrain",
              {"--vcf", "{calls}", "--truth", "{truth}", "--model", "{tnstencil}", "--hyper_param", "{tnhp}", "@o.model"}),
        // The tranches file first: the output that the table sets to an input.
        calls("VarCal", with({"--vcf", "{calls}", "--tranches_file", "@o.tranches"}, varCalTraining())),
        // The phased VCF, the VCF of phased variants and the BED of phase blocks.
        reads("VariantPhaser", {"--vcf", "{calls}", "--out_ext", "@e.vcf.gz", "--out_bed", "@b.bed", "@o.vcf.gz"}),
        // A small sample for the sensitivity model, which costs the run most.
        reads("WgsMetricsAlgo", {"--sample_size", "100", "@o.txt"}),
        // Hidden from the algo list.
        calls("VariantEvaluator", {"--eval", "{calls}", "--comp", "{truth}", "@o.txt"}),
    };
}

// Files whose role follows LongReadSV's --stage: a command line of the stage
// that reads or writes one, the option and its role there, and for an input
// the output of that line it is set to ("@name" in the output folder,
// "{name}suffix" beside a shared input; none when every output is named
// after the input itself). The walks over the table's rows take these
// options only from here.
struct StageFile {
    Stage stage;
    const char* option;
    OptionArg kind;
    const char* clash;
};

std::vector<StageFile> stageFiles()
{
    auto lrsv = [](const std::vector<std::string>& driver, const std::vector<std::string>& args) {
        return Stage{"LongReadSV", with(with(driver, {"--algo", "LongReadSV"}), args), "bam", ".bai"};
    };
    const OptionArg in = OptionArg::kInputFile, out = OptionArg::kOutputFile;
    // Stage -1 writes the signature and candidate files only with debug.
    const Stage debugRun = lrsv(kReads, {"--debug", "1", "--signature", "@s.txt", "--candidate", "@c.txt", "--model",
                                         "{lrmodel}", "@o.vcf.gz"});
    const Stage candidates = lrsv(kRef, {"--stage", "1", "--signature", "{lrsig}", "--candidate", "@c.txt", "o.vcf"});
    const Stage calls = lrsv(kReads, {"--stage", "2", "--candidate", "{lrcand}", "--model", "{lrmodel}",
                                      "--bam_output", "@h.bam", "@o.vcf.gz"});
    // The four tables are named after the candidate file.
    const Stage tables = lrsv(kRef, {"--stage", "99", "--candidate", "{lrcand}", "--truth_bed", "{targets}",
                                     "--truth_vcf", "{truth}", "o.vcf"});
    const Stage training = lrsv(kRef, {"--stage", "98", "--train_param", "{lrparam}", "@o.model"});
    return {
        {debugRun, "signature", out, nullptr},
        {debugRun, "candidate", out, nullptr},
        {candidates, "signature", in, "@c.txt"},
        {calls, "candidate", in, "@o.vcf.gz"},
        {calls, "bam_output", out, nullptr},
        {tables, "candidate", in, nullptr},
        {tables, "truth_bed", in, "{lrcand}_all.csv"},
        {tables, "truth_vcf", in, "{lrcand}_test.csv"},
        {training, "train_param", in, "@o.model"},
    };
}

// Writes text as path, bgzipped and indexed when path ends in ".gz".
void writeVcf(const std::string& path, const std::string& text)
{
    const std::string plain = path.substr(0, path.size() - 3);
    std::ofstream(plain) << text;
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", path});
}

std::map<std::string, std::string> readFasta(const std::string& path)
{
    std::map<std::string, std::string> contigs;
    std::string* at = nullptr;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>')
            at = &contigs[line.substr(1)];
        else if (at)
            *at += line;
    }
    return contigs;
}

// The inputs of every stage, made once per build of this program and of the
// driver (some are the driver's outputs, and this program's code makes them)
// and shared by the tests' processes, which read them only.
class Inputs {
public:
    Inputs()
    {
        // The trainer's OpenMP threads spin while they wait.
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        useModelKeyPair(buildDir() + "/model_key.pem");
        const std::string stamp = "pairs 1500 seed 41; " + fileStamp(DRIVER_PATH) + "; " + programStamp() + "; " +
                                  fileStamp(buildDir() + "/model_key.pem");
        dir_.path = madeOnce("output-contract", stamp, [this](const std::string& dir) {
            dir_.path = dir;
            make();
        });
        std::ifstream list(dir_.file("files.tsv"));
        files_.clear();
        for (std::string key, name; list >> key >> name;)
            files_[key] = dir_.file(name);
        for (const auto& [key, path] : files_)
            for (const std::string& f : {path, path + ".bai", path + ".tbi", path + ".fai"})
                if (access(f.c_str(), F_OK) == 0)
                    snapshot_[f] = readFile(f);
    }

    const std::string& file(const std::string& key) const { return files_.at(key); }

    // Every input file (with its index) still holds what it held.
    void expectUnchanged() const
    {
        for (const auto& [path, bytes] : snapshot_)
            EXPECT_TRUE(readFile(path) == bytes) << path << " changed";
    }

private:
    // Every input into dir_, and the list of them (key and file name) as files.tsv.
    void make()
    {
        SimulatedReads sim(1500, 41);
        sim_ = &sim;
        copyFiles(sim.dir.path(), dir_.path, {"ref.fa", "ref.fa.fai"});
        files_["ref"] = refPath_ = dir_.file("ref.fa");
        makeReads();
        makeCalls();
        std::ofstream(dir_.file("targets.bed")) << "chrA\t1000\t20000\nchrB\t2000\t9000\n";
        files_["targets"] = dir_.file("targets.bed");
        // The same with names, cut into many by the copy-number stage.
        std::ofstream(dir_.file("named.bed")) << "chrA\t1000\t20000\tta\nchrB\t2000\t9000\ttb\n";
        files_["named"] = dir_.file("named.bed");
        // A tangent table and copy-number segments of sample s1 for the
        // tumor/normal copy-number stage.
        std::ofstream(dir_.file("tncnv.tn.tsv")) << "contig\tstart\tstop\tname\ts1\nchrA\t1001\t1200\tt1\t0.1\n"
                                                    "chrA\t3001\t3200\tt2\t-0.1\nchrA\t5001\t5200\tt3\t0.05\n"
                                                    "chrA\t7001\t7200\tt4\t0\n";
        files_["tncnvtable"] = dir_.file("tncnv.tn.tsv");
        std::ofstream(dir_.file("tncnv.seg")) << "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\t"
                                                 "Segment_Call\ns1\tchrA\t1001\t7200\t4\t1.0\t0\n";
        files_["tncnvseg"] = dir_.file("tncnv.seg");
        std::ofstream(dir_.file("repeats.txt")) << "A\t4\t10\t10\t3:30.000000,4:0.004343,5:30.000000\n";
        files_["repeats"] = dir_.file("repeats.txt");
        made("score", "LocusCollector", {"-r", refPath_, "-i", files_["bam"], "--algo", "LocusCollector"},
             "score.txt.gz");
        made("gvcf", "Haplotyper",
             {"-r", refPath_, "-i", files_["bam"], "--algo", "Haplotyper", "--emit_mode", "gvcf"}, "g.g.vcf.gz");
        makeModels();
        makeLongReadFiles();
        files_["tranches"] = dir_.file("snp.tranches");
        std::vector<std::string> training = varCalTraining();
        training.pop_back();
        for (std::string& a : training)
            if (a == "{truth}")
                a = files_["truth"];
        made("recal", "VarCal",
             with({"-r", refPath_, "--algo", "VarCal", "--vcf", files_["calls"], "--tranches_file", files_["tranches"]},
                  training),
             "recal.vcf.gz");
        sim_ = nullptr;
        std::ofstream list(dir_.file("files.tsv"));
        for (const auto& [key, path] : files_)
            list << key << '\t' << path.substr(path.rfind('/') + 1) << '\n';
    }

    // Simulated pairs plus far-mate pairs: each pair three times (duplicates)
    // with its mates on two contigs, so that the score file has records.
    void makeReads()
    {
        const std::map<std::string, std::string> ref = readFasta(refPath_);
        std::string header;
        std::vector<std::string> records;
        splitSam(readFile(sim_->dir.file("sim.sam")), header, records);
        std::mt19937 rng(17);
        const std::string qual(100, 'I');
        for (int i = 0; i < 60; ++i) {
            const int a = 100 + (int)(rng() % 55000), b = 100 + (int)(rng() % 35000);
            for (int copy = 0; copy < 3; ++copy) {
                const std::string name = "far" + std::to_string(i) + "_" + std::to_string(copy);
                records.push_back(name + "\t65\tchrA\t" + std::to_string(a + 1) + "\t60\t100M\tchrB\t" +
                                  std::to_string(b + 1) + "\t0\t" + ref.at("chrA").substr(a, 100) + "\t" + qual +
                                  "\tRG:Z:rg1");
                records.push_back(name + "\t145\tchrB\t" + std::to_string(b + 1) + "\t60\t100M\tchrA\t" +
                                  std::to_string(a + 1) + "\t0\t" + ref.at("chrB").substr(b, 100) + "\t" + qual +
                                  "\tRG:Z:rg1");
            }
        }
        std::string sam = header;
        for (const std::string& r : records)
            sam += r + "\n";
        files_["bam"] = dir_.file("reads.bam");
        samToIndexedBam(sam, files_["bam"]);
    }

    // Calls labelled for the germline training, half of them in the truth.
    void makeCalls()
    {
        std::string head = "##fileformat=VCFv4.2\n";
        for (const auto& [name, length] : sim_->contigs)
            head += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
        const std::map<std::string, std::string> ref = readFasta(refPath_);
        std::string calls = head + "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                                   "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n"
                                   "##INFO=<ID=QD,Number=1,Type=Float,Description=\"Quality by depth\">\n"
                                   "##INFO=<ID=LABEL,Number=1,Type=String,Description=\"Class\">\n"
                                   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                   "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
                                   "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                                   "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
                                   "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
        std::string truth = head + "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
        std::string population = head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (const char* contig : {"chrA", "chrB"}) {
            const std::string& bases = ref.at(contig);
            for (int i = 0; i < 120; ++i) {
                const int pos = 150 + 230 * i;
                // A quarter are deletions of two bases, the others SNPs.
                const std::string r = bases.substr((size_t)pos - 1, i % 8 >= 6 ? 3 : 1);
                const std::string alt = i % 8 >= 6 ? r.substr(0, 1) : r == "A" ? "C" : "A";
                const bool real = i % 2 == 0;
                const int q = real ? 200 + i : 20 + i % 40;
                std::ostringstream line;
                line << contig << '\t' << pos << "\t.\t" << r << '\t' << alt << '\t' << q << "\tPASS\tDP="
                     << 20 + i % 9 << ";MQ=60;QD=" << q / 20.0 << ";LABEL=" << (real ? 1 + i % 3 : 0)
                     << "\tGT:AD:DP:GQ:PL\t" << (i % 3 == 1 ? "1/1" : "0/1") << ":10,10:20:50:50,0,50\n";
                calls += line.str();
                if (r.size() == 1)
                    population += std::string(contig) + '\t' + std::to_string(pos) + "\t.\t" + r + '\t' + alt +
                                  "\t.\tPASS\tCEU={" + alt + "=0.2," + r + "=0.8}\n";
                if (real)
                    truth += std::string(contig) + '\t' + std::to_string(pos) + "\t.\t" + r + '\t' + alt +
                             "\t.\t.\t.\tGT\t0/1\n";
            }
        }
        files_["calls"] = dir_.file("calls.vcf.gz");
        files_["truth"] = dir_.file("truth.vcf.gz");
        writeVcf(files_["calls"], calls);
        writeVcf(files_["truth"], truth);
        files_["pop"] = dir_.file("pop.vcf.gz");
        writeVcf(files_["pop"], population);
        // The same sites with INFO AF, for the contamination model.
        std::string withAf = population;
        withAf.insert(withAf.find("#CHROM"), "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Frequency\">\n");
        for (size_t at; (at = withAf.find("CEU={")) != std::string::npos;)
            withAf.replace(at, withAf.find('}', at) + 1 - at, "AF=0.1");
        files_["afpop"] = dir_.file("afpop.vcf.gz");
        writeVcf(files_["afpop"], withAf);
        files_["tnstats"] = dir_.file("tn.stats");
        std::ofstream(files_["tnstats"]) << "statistic\tvalue\ncallable\t1000\n";
    }

    // Stencils made by the training stages' conversion, and models trained
    // on the calls.
    void makeModels()
    {
        std::ofstream(dir_.file("tn.json"))
            << R"({"ModelType":"TNModelRF","Models":{"SNP":{"Features":["QUAL","QD","MQ","DP"]},)"
               R"("INDEL":{"Features":["QUAL","QD","MQ","DP"]}}})";
        std::ofstream(dir_.file("tnhp.json"))
            << R"({"SNP":{"max_num_of_tree_in_the_forest":5},"INDEL":{"max_num_of_tree_in_the_forest":5}})";
        files_["tnhp"] = dir_.file("tnhp.json");
        made("tnstencil", "TNModelTrain", {"--algo", "TNModelTrain", "-p", dir_.file("tn.json")}, "tn.stencil");
        made("tnmodel", "TNModelTrain",
             {"-r", refPath_, "--algo", "TNModelTrain", "-v", files_["calls"], "--truth", files_["truth"], "-m",
              files_["tnstencil"], "-h", files_["tnhp"]},
             "tn.model");
        std::ofstream(dir_.file("dna.json"))
            << R"({"model_ID":"","algo_name":"lightgbm","algo_param":{"num_class":4},"model_version":20220301})";
        std::ofstream(dir_.file("dnahp.json")) << R"({"num_trees": 10, "early_stopping_round": 5, "learning_rate": 0.3})";
        files_["dnahp"] = dir_.file("dnahp.json");
        made("dnastencil", "DNAModelTrain", {"--algo", "DNAModelTrain", "-p", dir_.file("dna.json")}, "dna.stencil");
        made("dnamodel", "DNAModelTrain",
             {"-r", refPath_, "--algo", "DNAModelTrain", "-v", files_["calls"], "-m", files_["dnastencil"], "-h",
              files_["dnahp"]},
             "dna.model");
    }

    // The long-read stage's files: the signatures and candidates of the
    // reads, its training parameters, and the model they give without
    // tables (one that keeps every candidate).
    void makeLongReadFiles()
    {
        files_["lrsig"] = dir_.file("lr.sig");
        files_["lrcand"] = dir_.file("lr.cand");
        mustRun({DRIVER_PATH, "-r", refPath_, "-i", files_["bam"], "--algo", "LongReadSV", "--stage", "0",
                 "--signature", files_["lrsig"], dir_.file("lr0.vcf")});
        mustRun({DRIVER_PATH, "-r", refPath_, "--algo", "LongReadSV", "--stage", "1", "--signature", files_["lrsig"],
                 "--candidate", files_["lrcand"], dir_.file("lr1.vcf")});
        std::ofstream(dir_.file("lr.json")) << R"({"model_id":"lr","train_data":"","valid_data":""})";
        files_["lrparam"] = dir_.file("lr.json");
        made("lrmodel", "LongReadSV", {"-r", refPath_, "--algo", "LongReadSV", "--train_param", files_["lrparam"]},
             "lr.model");
    }

    // Runs the driver with args and the output name appended; the output
    // becomes files_[key].
    void made(const std::string& key, const std::string& what, std::vector<std::string> args, const std::string& name)
    {
        args.insert(args.begin(), DRIVER_PATH);
        args.push_back(dir_.file(name));
        const CommandResult r = runCommand(args);
        if (r.status != 0)
            throw std::runtime_error(what + " failed: " + r.err);
        files_[key] = dir_.file(name);
    }

    struct Folder {
        std::string path;
        std::string file(const std::string& name) const { return path + "/" + name; }
    };

    const SimulatedReads* sim_ = nullptr;   // while make runs
    std::string refPath_;
    Folder dir_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> snapshot_;
};

class OutputContract : public testing::Test {
protected:
    static void SetUpTestSuite() { inputs_ = new Inputs; }
    static void TearDownTestSuite()
    {
        delete inputs_;
        inputs_ = nullptr;
    }
    void TearDown() override { inputs_->expectUnchanged(); }

    // The command line of a stage, outputs in out (prefix "@" or "%"
    // dropped), other files as overridden or from the shared inputs.
    static std::vector<std::string> command(const Stage& s, const std::string& out, const std::string& temp,
                                            const char* threads,
                                            const std::map<std::string, std::string>& overrides = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-t", threads, "--traverse_param", "20000/1000", "--temp_dir",
                                         temp};
        for (const std::string& a : s.args) {
            auto o = overrides.find(a);
            if (o != overrides.end())
                argv.push_back(o->second);
            else if (a[0] == '@')
                argv.push_back(out + "/" + a.substr(1));
            else if (a[0] == '%')
                argv.push_back(out + "/" + a.substr(1, a.find('.') - 1));
            else if (a[0] == '{')
                argv.push_back(inputs_->file(a.substr(1, a.size() - 2)));
            else
                argv.push_back(a);
        }
        return argv;
    }

    // The outputs of a stage's arguments, as written in the table.
    static std::vector<std::string> outputs(const Stage& s)
    {
        std::vector<std::string> list;
        for (const std::string& a : s.args)
            if (a[0] == '@' || a[0] == '%')
                list.push_back(a);
        return list;
    }

    // A refusal before the pass: status 1, the message names the path, the
    // stages' line of the start-up header was never printed.
    static void expectRefused(const CommandResult& r, const std::string& path, const char* what)
    {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\nalgo:"), std::string::npos) << r.err;
    }

    // One report of the failure: the last line, naming the stage or marked
    // "Error:", and no other line so marked (a writer below the stage may say
    // first what failed, as the model-file writer does); none repeated, as
    // threads failing one after another would.
    static void expectOneFailure(const Stage& s, const std::string& output)
    {
        std::vector<std::string> lines = splitLines(output);
        ASSERT_GE(lines.size(), 2u);
        const std::string& last = lines[lines.size() - 2];   // before "exit 1"
        EXPECT_TRUE(last.find("Error: ") == 0 || last.find(s.name) != std::string::npos) << output;
        size_t marked = 0;
        std::set<std::string> seen;
        for (const std::string& line : lines) {
            marked += line.find("Error") != std::string::npos;
            if (line.find("ailed") != std::string::npos) {
                EXPECT_TRUE(seen.insert(line).second) << "repeated: " << line;
            }
        }
        EXPECT_LE(marked, 1u) << output;
    }

    static Inputs* inputs_;
    ScratchDir temp_;
};

Inputs* OutputContract::inputs_ = nullptr;

// The rows of a stage's options of one kind.
std::vector<RecordedOption> rowsOfKind(const std::string& stage, OptionArg kind)
{
    std::vector<RecordedOption> out;
    const auto& all = stageOptionRows();
    const auto it = all.find(stage);
    if (it != all.end())
        for (const RecordedOption& r : it->second)
            if (r.kind == kind && r.argument != 0)
                out.push_back(r);
    return out;
}

// argv with option given value: its value replaced where the command gives
// it ("--name v", "--name=v"), else "--name value" right after the stage's
// name.
std::vector<std::string> withOption(std::vector<std::string> argv, const std::string& name, const std::string& value)
{
    size_t algo = 0;
    while (algo < argv.size() && argv[algo] != "--algo")
        ++algo;
    for (size_t i = algo; i < argv.size(); ++i) {
        if (argv[i] == "--" + name && i + 1 < argv.size()) {
            argv[i + 1] = value;
            return argv;
        }
        if (argv[i].rfind("--" + name + "=", 0) == 0) {
            argv[i] = "--" + name + "=" + value;
            return argv;
        }
    }
    argv.insert(argv.begin() + (long)std::min(algo + 2, argv.size()), {"--" + name, value});
    return argv;
}

// True when option is one of stage's files listed in stageFiles().
bool stageBound(const std::string& stage, const std::string& option)
{
    for (const StageFile& f : stageFiles())
        if (stage == f.stage.name && option == f.option)
            return true;
    return false;
}

// The shared inputs: under ctest a setup test makes them before the tests
// below, run alone the first of them does.
TEST(SharedData, MakeOutputContractInputs)
{
    const Inputs inputs;
    EXPECT_EQ(access(inputs.file("bam").c_str(), R_OK), 0);
}

// Every stage the registry lists, hidden ones too, has its command line in
// the table above, so that the tests below walk all of them.
TEST_F(OutputContract, EveryRegisteredStageHasACommandHere)
{
    std::set<std::string> listed;
    for (const Stage& s : stages())
        listed.insert(s.name);
    for (const auto& [name, rows] : stageOptionRows())
        if (name[0] != '_')
            EXPECT_TRUE(listed.count(name)) << name << " has no command line in this test";
}

// Every option that names a file is a declared input or output: an input
// option given the run's output, or an output option given the run's
// input, is refused before the pass and leaves everything as it was.
TEST_F(OutputContract, FileOptionsAreDeclaredInputsAndOutputs)
{
    std::set<std::string> seen;
    for (const Stage& s : stages()) {
        if (!seen.insert(s.name).second)
            continue;
        std::string firstOutput;
        for (const std::string& o : outputs(s))
            if (o[0] == '@' && firstOutput.empty())
                firstOutput = o.substr(1);
        for (OptionArg kind : {OptionArg::kInputFile, OptionArg::kOutputFile})
            for (const RecordedOption& row : rowsOfKind(s.name, kind))
                for (const char* threads : {"1", "8"}) {
                    if ((kind == OptionArg::kInputFile && firstOutput.empty()) || stageBound(s.name, row.name))
                        continue;
                    SCOPED_TRACE(std::string(s.name) + " --" + row.name + " -t " + threads);
                    ScratchDir out;
                    const std::string value =
                        kind == OptionArg::kInputFile ? out.file(firstOutput) : inputs_->file(s.input);
                    const CommandResult r =
                        runCommand(withOption(command(s, out.path(), temp_.path(), threads), row.name, value));
                    expectRefused(r, value, "is the same file as");
                    EXPECT_TRUE(listDir(out.path()).empty());
                    EXPECT_TRUE(listDir(temp_.path()).empty());
                }
    }
}

// An input option naming a directory, a missing file or a BAM where a text
// or VCF file belongs: status 1, one message naming it, nothing left.
TEST_F(OutputContract, InputOptionsRefuseWhatTheyCannotRead)
{
    ScratchDir folder;
    const std::string missing = folder.file("missing.txt");
    std::set<std::string> seen;
    for (const Stage& s : stages()) {
        if (!seen.insert(s.name).second)
            continue;
        for (const RecordedOption& row : rowsOfKind(s.name, OptionArg::kInputFile))
            for (const std::string& value : {folder.path(), missing, inputs_->file("bam")})
                for (const char* threads : {"1", "8"}) {
                    if (stageBound(s.name, row.name))
                        continue;
                    SCOPED_TRACE(std::string(s.name) + " --" + row.name + " " + value + " -t " + threads);
                    ScratchDir out;
                    const CommandResult r =
                        runCommand(withOption(command(s, out.path(), temp_.path(), threads), row.name, value));
                    EXPECT_EQ(r.status, 1) << r.err;
                    EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
                    EXPECT_EQ(r.err.find("Uncaught"), std::string::npos) << r.err;
                    EXPECT_TRUE(listDir(out.path()).empty());
                    EXPECT_TRUE(listDir(temp_.path()).empty());
                }
    }
}

// The same two contracts for the files LongReadSV's --stage gives a role:
// each option in the stage that uses it is a declared input or output, and
// as an input refuses what it cannot read. In a stage that does not write
// it, --bam_output is ignored as every other step's file is: no file is made.
TEST_F(OutputContract, StageBoundFilesFollowTheContractInTheirStage)
{
    ScratchDir folder;
    const std::string missing = folder.file("missing.txt");
    for (const StageFile& f : stageFiles())
        for (const char* threads : {"1", "8"}) {
            const std::string trace = f.stage.args[f.stage.args.size() - 1] + " --" + f.option + " -t " + threads;
            if (f.kind == OptionArg::kOutputFile) {
                SCOPED_TRACE(trace);
                ScratchDir out;
                const std::string& value = inputs_->file("bam");
                const CommandResult r =
                    runCommand(withOption(command(f.stage, out.path(), temp_.path(), threads), f.option, value));
                expectRefused(r, value, "is the same file as");
                EXPECT_TRUE(listDir(out.path()).empty());
                EXPECT_TRUE(listDir(temp_.path()).empty());
                continue;
            }
            std::vector<std::string> values = {folder.path(), missing, inputs_->file("bam")};
            if (f.clash)
                values.push_back(f.clash);
            for (const std::string& given : values) {
                ScratchDir out;
                std::string value = given;
                if (given[0] == '@')
                    value = out.file(given.substr(1));
                else if (given[0] == '{')
                    value = inputs_->file(given.substr(1, given.find('}') - 1)) + given.substr(given.find('}') + 1);
                SCOPED_TRACE(trace + " " + value);
                const CommandResult r =
                    runCommand(withOption(command(f.stage, out.path(), temp_.path(), threads), f.option, value));
                if (f.clash && given == f.clash) {
                    expectRefused(r, value, "is the same file as");
                } else {
                    EXPECT_EQ(r.status, 1) << r.err;
                    EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
                    EXPECT_EQ(r.err.find("Uncaught"), std::string::npos) << r.err;
                }
                EXPECT_TRUE(listDir(out.path()).empty());
                EXPECT_TRUE(listDir(temp_.path()).empty());
            }
        }
    for (const Stage& s : stages())
        if (std::string(s.name) == "LongReadSV") {
            ScratchDir out;
            const CommandResult r =
                runCommand(withOption(command(s, out.path(), temp_.path(), "8"), "bam_output", out.file("h.bam")));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(access(out.file("h.bam").c_str(), F_OK), -1);
            EXPECT_FALSE(listDir(out.path()).empty());
        }
}

// A numeric option out of range ends a real run with status 1, naming the
// option, before anything is written (every value of every option is tried
// on the stages built in-process by the numeric-options test).
TEST_F(OutputContract, ANumberOutOfRangeEndsTheRunBeforeItStarts)
{
    std::set<std::string> seen;
    for (const Stage& s : stages()) {
        if (!seen.insert(s.name).second)
            continue;
        std::vector<RecordedOption> rows = rowsOfKind(s.name, OptionArg::kInteger);
        for (const RecordedOption& row : rowsOfKind(s.name, OptionArg::kReal))
            rows.push_back(row);
        if (rows.empty())
            continue;
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(s.name) + " --" + rows[0].name + " nan -t " + threads);
            ScratchDir out;
            const CommandResult r =
                runCommand(withOption(command(s, out.path(), temp_.path(), threads), rows[0].name, "nan"));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(rows[0].name), std::string::npos) << r.err;
            EXPECT_TRUE(listDir(out.path()).empty());
            EXPECT_TRUE(listDir(temp_.path()).empty());
        }
    }
}

// A reference cut short with its old index (a copy that stopped half-way)
// fails every stage that reads its bases: status 1, the stage's report last,
// the FASTA named with the reason, nothing left. A stage that needs no
// bases runs to the end without an error and writes its outputs.
TEST_F(OutputContract, AReferenceCutShortFailsTheStagesThatReadIt)
{
    // The stages that need no bases on these inputs.
    const std::set<std::string> noBases = {
        "ApplyVarCal", "BaseDistributionByCycle", "CollectVCMetrics", "DNAModelApply", "DNAModelTrain", "Dedup",
        "InsertSizeMetricAlgo", "LocusCollector", "LongReadDedup", "LongReadSV", "MeanQualityByCycle",
        "QualDistribution", "QualityYield", "SVSolver", "TNModelApply", "TNModelTrain", "VarCal", "VariantEvaluator"};
    // The CRAM encoder's report of the bases it lacks names no stage.
    const std::set<std::string> unnamedReport = {"ReadWriter"};
    // The reader's own line, or the stage's line with the reason ("REF" is the cut FASTA).
    const std::regex fastaLine("Error: (Truncated contig \\w+ in FASTA file REF|Failed to seek to contig \\w+:[0-9]+ "
                               "in FASTA file REF: Invalid argument)");
    const std::regex stageLine("Error: \\w+: Failed to read reference REF at \\w+:[0-9]+-[0-9]+: the file is "
                               "shorter than its index says");
    ScratchDir cut;
    const std::string ref = cut.file("ref.fa"), whole = readFile(inputs_->file("ref"));
    std::ofstream(ref, std::ios::binary) << whole.substr(0, whole.size() * 3 / 10);
    std::ofstream(ref + ".fai", std::ios::binary) << readFile(inputs_->file("ref") + ".fai");
    std::set<std::string> ran;
    for (const Stage& s : stages()) {
        if (std::find(s.args.begin(), s.args.end(), "{ref}") == s.args.end())
            continue;
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(s.name) + " " + s.args.back() + " -t " + threads);
            ScratchDir out;
            const CommandResult r = runCommand(command(s, out.path(), temp_.path(), threads, {{"{ref}", ref}}));
            std::vector<std::string> errors;
            std::string last;
            for (std::string line : splitLines(r.err)) {
                for (size_t at; (at = line.find(ref)) != std::string::npos;)
                    line.replace(at, ref.size(), "REF");
                if (line.compare(0, 6, "Error:") == 0)
                    errors.push_back(line);
                if (!line.empty())
                    last = line;
            }
            if (noBases.count(s.name)) {
                ran.insert(s.name);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(errors.empty()) << r.err;
                EXPECT_EQ(r.err.find("ailed"), std::string::npos) << r.err;
                EXPECT_FALSE(listDir(out.path()).empty()) << r.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(!errors.empty() && last == errors.back()) << r.err;
                const std::string prefix =
                    unnamedReport.count(s.name) ? "Error: " : "Error: " + std::string(s.name) + ": ";
                EXPECT_EQ(last.compare(0, prefix.size(), prefix), 0) << r.err;
                const bool named = std::regex_match(last, stageLine) ||
                                   std::any_of(errors.begin(), errors.end(),
                                               [&](const std::string& l) { return std::regex_match(l, fastaLine); });
                EXPECT_TRUE(named) << r.err;
                EXPECT_EQ(r.err.find("Uncaught"), std::string::npos) << r.err;
                EXPECT_TRUE(listDir(out.path()).empty()) << r.err;
            }
            EXPECT_TRUE(listDir(temp_.path()).empty());
        }
    }
    for (const std::string& name : noBases)
        EXPECT_TRUE(ran.count(name)) << name << " is not a stage of the table";
}

// The output is the input itself, the input's index, or another name
// leading to the input (the one way for an output prefix to meet it).
TEST_F(OutputContract, AnOutputThatIsAnInputIsRefusedBeforeReading)
{
    enum Way { ITSELF, INDEX, LINK };
    for (const Stage& s : stages())
        for (const char* threads : {"1", "8"})
            for (Way way : {ITSELF, INDEX, LINK}) {
                const std::string first = outputs(s)[0];
                const bool prefix = first[0] == '%';
                if (prefix && way != LINK)
                    continue;
                SCOPED_TRACE(std::string(s.name) + " " + s.args.back() + " -t " + threads + " way " +
                             std::to_string(way));
                ScratchDir in, out;
                const std::string original = inputs_->file(s.input), base = original.substr(original.rfind('/') + 1);
                const std::string copy = in.file("input" + base.substr(base.find('.')));
                for (const std::string& suffix : {std::string(), std::string(s.indexSuffix)})
                    std::ofstream(copy + suffix, std::ios::binary) << readFile(original + suffix);
                std::string target = way == INDEX ? copy + s.indexSuffix : copy, output = target;
                if (way == LINK) {
                    target = prefix ? in.file("link" + first.substr(first.find('.'))) : in.file("link");
                    output = prefix ? in.file("link") : target;
                    ASSERT_EQ(symlink(copy.c_str(), target.c_str()), 0);
                }
                const std::map<std::string, std::string> over = {{"{" + std::string(s.input) + "}", copy},
                                                                 {first, output}};
                const std::vector<std::string> before = listDir(in.path());
                const CommandResult r = runCommand(command(s, out.path(), temp_.path(), threads, over));
                expectRefused(r, target, "is the same file as");
                EXPECT_NE(r.err.find(copy), std::string::npos) << r.err;
                EXPECT_EQ(listDir(in.path()), before);
                EXPECT_TRUE(readFile(copy) == readFile(original));
                EXPECT_TRUE(readFile(copy + s.indexSuffix) == readFile(original + s.indexSuffix));
                EXPECT_TRUE(listDir(out.path()).empty());
                EXPECT_TRUE(listDir(temp_.path()).empty());
            }
}

TEST_F(OutputContract, OutputPathsAreCheckedAtStartUp)
{
    for (const Stage& s : stages())
        for (const char* threads : {"1", "8"})
            for (const std::string& output : outputs(s))
                for (bool directory : {true, false}) {
                    // A prefix names no file of its own: only its folder counts.
                    if (directory && output[0] == '%')
                        continue;
                    SCOPED_TRACE(std::string(s.name) + " " + s.args.back() + " -t " + threads + " " + output +
                                 (directory ? " a directory" : " in a missing folder"));
                    ScratchDir out;
                    const std::string name = output[0] == '%' ? output.substr(1, output.find('.') - 1) : output.substr(1);
                    const std::string path = directory ? out.file("taken") : out.file("missing/" + name);
                    if (directory) {
                        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                    }
                    const CommandResult r = runCommand(command(s, out.path(), temp_.path(), threads, {{output, path}}));
                    expectRefused(r, path, directory ? "Is a directory" : "No such file or directory");
                    EXPECT_EQ(listDir(out.path()), directory ? std::vector<std::string>{"taken"}
                                                             : std::vector<std::string>{});
                    EXPECT_TRUE(listDir(temp_.path()).empty());
                }
}

// A disk that fills up (a file-size limit fails writes the same way) at
// the first, a later or a last write: one message, status 1, nothing left.
TEST_F(OutputContract, AFullDiskLeavesNoOutput)
{
    for (const Stage& s : stages())
        for (const char* blocks : {"1", "8", "64"})
            for (const char* threads : {"1", "8"}) {
                SCOPED_TRACE(std::string(s.name) + " " + s.args.back() + " limit " + blocks + " -t " + threads);
                ScratchDir out;
                const CommandResult r = runWithFileSizeLimit(blocks, command(s, out.path(), temp_.path(), threads));
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out.find("Uncaught"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("Backtrace"), std::string::npos) << r.out;
                if (r.out.find("exit 0\n") != std::string::npos) {
                    // Small enough to fit: the run must be whole.
                    EXPECT_FALSE(listDir(out.path()).empty());
                } else {
                    EXPECT_NE(r.out.find("exit 1\n"), std::string::npos) << r.out;
                    expectOneFailure(s, r.out);
                    EXPECT_TRUE(listDir(out.path()).empty()) << r.out;
                }
                EXPECT_TRUE(listDir(temp_.path()).empty());
            }
}

// The last rename of a run fails (its name became a directory): the
// renames before it are undone. Files of those names held before the run
// hold the same bytes again; names that did not exist are gone.
TEST_F(OutputContract, ALateFailedRenameLeavesNoneOfTheOutputs)
{
    for (const Stage& s : stages())
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(s.name) + " " + s.args.back() + " -t " + threads);
            ScratchDir whole;
            CommandResult r = runCommand(command(s, whole.path(), temp_.path(), threads));
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> names = listDir(whole.path());
            ASSERT_FALSE(names.empty());

            const bool existed = std::string(threads) == "1";
            ScratchDir out;
            for (const std::string& name : names)
                if (existed)
                    std::ofstream(out.file(name)) << "old " << name;
            std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + RENAME_FAULT_LIBRARY,
                                             "RENAME_FAULT_DIR=" + out.path(),
                                             "RENAME_FAULT_AT=" + std::to_string(names.size())};
            const std::vector<std::string> run = command(s, out.path(), temp_.path(), threads);
            argv.insert(argv.end(), run.begin(), run.end());
            r = runCommand(argv);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
            std::vector<std::string> left;
            for (const std::string& name : listDir(out.path())) {
                struct stat st;
                ASSERT_EQ(stat(out.file(name).c_str(), &st), 0);
                if (S_ISDIR(st.st_mode))
                    continue;   // the one the rename met
                left.push_back(name);
                EXPECT_EQ(readFile(out.file(name)), "old " + name);
            }
            EXPECT_EQ(left.size(), existed ? names.size() - 1 : 0u);
            EXPECT_TRUE(listDir(temp_.path()).empty());
        }
}

// A write that fails on a working file of the stage (a part, a staged
// table or the calls before a later pass) is reported as a failure of the
// output the user named, with the system's reason, on the stage's line.
TEST_F(OutputContract, AFullDiskNamesTheOutputAndTheReason)
{
    for (const Stage& s : stages()) {
        const std::string name = s.name;
        if (name != "TNsnv" && name != "Kaltrin" && name != "OrientationBias")
            continue;
        size_t failed = 0;
        for (const char* blocks : {"1", "8", "16", "32", "64", "128", "256", "512", "1024", "4096"})
            for (const char* threads : {"1", "8"}) {
                SCOPED_TRACE(name + " limit " + blocks + " -t " + threads);
                ScratchDir out;
                const CommandResult r = runWithFileSizeLimit(blocks, command(s, out.path(), temp_.path(), threads));
                ASSERT_EQ(r.status, 0) << r.err;
                if (r.out.find("exit 0\n") != std::string::npos)
                    continue;
                ++failed;
                const std::vector<std::string> lines = splitLines(r.out);
                ASSERT_GE(lines.size(), 2u);
                const std::string& last = lines[lines.size() - 2];
                EXPECT_EQ(last.find("Error: " + name + ": "), 0u) << r.out;
                EXPECT_NE(last.find("File too large"), std::string::npos) << r.out;
                bool named = false;
                for (const std::string& o : outputs(s))
                    named = named || last.find(out.file(o[0] == '%' ? o.substr(1, o.find('.') - 1) : o.substr(1))) !=
                                         std::string::npos;
                EXPECT_TRUE(named) << r.out;
                // Only that line: no line of its own for the temporary file.
                for (size_t i = 0; i + 2 < lines.size(); ++i)
                    EXPECT_EQ(lines[i].find("File too large"), std::string::npos) << r.out;
            }
        EXPECT_GT(failed, 0u) << name << ": no limit met a write";
    }
}

} // namespace
