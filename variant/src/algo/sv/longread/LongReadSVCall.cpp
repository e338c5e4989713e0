// The calling step of the stage's end of run: candidates filtered and
// scored, called by the calling run, the call file written.
#include "algo/sv/longread/LongReadSV.h"

#include "algo/sv/longread/SvCaller.h"
#include "algo/sv/longread/SvReadFloors.h"
#include "algo/sv/longread/longread_internal.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadCache.h"

#include <cerrno>
#include <cstring>
#include <memory>

// Narrows the candidates twice, by callable and then by the model, and hands the survivors to
// SvCaller. A whole run finds them already in the member; stage 2 loads them first.
void LongReadSV::callCandidates()
{
    if (param_.stage == 2) {
        fprintf(stderr, "Loading candidate ... ");
        loadCandidates(candidate);
        fprintf(stderr, " %d candidates\n", (int)candidates.size());
    }
    fprintf(stderr, "Filtering candidates ... ");
    {
        // Survivors move to a new queue in their old order, and the swap lets the rejected ones go
        // at the end of the block.
        std::deque<SVCandidate> kept;
        for (SVCandidate& c : candidates)
            if (callable(c, param_))
                kept.push_back(std::move(c));
        candidates.swap(kept);
    }
    fprintf(stderr, " %d candidates\n", (int)candidates.size());

    if (!model.empty()) {
        fprintf(stderr, "Apply model ... \n");
        // Row i describes candidate i, so rows are built for the whole queue and nothing may be
        // removed until the predictions have been read.
        std::deque<CandidateModel::CandidateData> rows;
        for (const SVCandidate& c : candidates) {
            rows.emplace_back();
            makeFeatureRow(contigs, param_.max_sv_size, c, rows.back());
        }
        model_.predict(rows, false);
        std::deque<SVCandidate> kept;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (rows[i].predict == 1)
                kept.push_back(std::move(candidates[i]));
        candidates.swap(kept);
        fprintf(stderr, " %d candidates\n", (int)candidates.size());
        try {
            saveCandidates(name_, candidateCompanion(".apply"), contigs, candidates);
        } catch (const InvalidArgument& e) {
            // Turns a failed write of this file into a run failure instead of an argument error.
            throw RuntimeError(e.what());
        }
    }

    // Sized once, because the caller keeps a pointer to it. The loop copies just the SVCandidate
    // part; the fields the derived type adds keep their initial values until the caller runs.
    std::vector<SVCalledCandidate> called(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        static_cast<SVCandidate&>(called[i]) = candidates[i];

    SvCaller caller(param_, ctx_->reference, contigs, ctx_->reads);
    caller.pool = ctx_->pool;
    if (floors_) {
        // The notes are finished before the caller gets them. Only a whole run has them; otherwise
        // caller.floors is left alone.
        floors_->finish();
        caller.floors = floors_.get();
    }
    std::unique_ptr<HapBamWriter> hapBam;
    if (!bam_output.empty()) {
        BamHeaderEdit edit(ctx_->reads->getHeader());
        const std::string id = "mirovane-" + name_;
        edit.addProgram(id, programLine_, id);
        hapBam = std::make_unique<HapBamWriter>(ctx_->reads->getHeader(), edit, WriterOptions());
        hapBam->open(bam_output);
        // The caller gets plain pointers, so the writer, the case file and the called list must
        // stay alive until run returns.
        caller.hapBam = hapBam.get();
    }
    caller.header = header_.get();
    OwnedFile caseFile;
    if (param_.debug >= 3) {
        const std::string path = output + ".case";
        caseFile.reset(fopen(path.c_str(), "w"));
        // A case file that cannot be opened only warns, and the caller then gets a null pointer.
        if (!caseFile)
            fprintf(stderr, "WARN: %s: cannot open case file %s, %s\n", name_.c_str(), redactSecrets(path).c_str(),
                    strerror(errno));
        caller.caseFile = caseFile.get();
    }
    caller.records = &called;
    caller.outputPath = output;
    caller.algoName = name_;
    caller.run();

    if (writesCallFile()) {
        const std::string path = candidateCompanion(".call");
        TextFileWriter file;
        if (!file.tryOpen(path))
            throw RuntimeError(name_ + ": Failed to open candidate call file " + redactSecrets(path) + ", " +
                               strerror(errno));
        std::string line;
        for (const SVCalledCandidate& c : called) {
            line.clear();
            c.appendLine(line, contigs);
            // The flags form the last column and bring the line's end with them.
            appendf(line, "\t%d\n", c.callFlags);
            file.write(line);
        }
        file.commit(name_);
    }
    if (hapBam)
        hapBam->close();
    // Released first so that the handle is not closed twice. The result is checked because
    // buffered text may fail to reach the disk only at the close.
    if (caseFile && fclose(caseFile.release()) != 0)
        throw RuntimeError(name_ + ": Failed to close case file " + redactSecrets(output + ".case") + ", " +
                           strerror(errno));
}
