// The standalone trainers of the UMI error models, library entry points that
// no stage calls. Both read chunk files whose records are ordered by their
// UMI tag (each run sorted on its own), gather the reads of each UMI value
// and split them into families with a ClusterUmiReads strategy.
//
// trainErrorModels fits the plain models family by family; trainBigDataModels
// builds locus allele counts with a reader, a worker and an in-order
// consumer thread per chunk file and fits the ByBigData models from them.
// The family selection and task split below are shared with the training
// pass of the collecting stage.
#pragma once

#include "algo/umi/ReadCluster.h"
#include "algo/umi/UmiModel.h"
#include "readdata/streams/ChunkIndex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class thread_coop;
struct Contig;
struct UMIParam;

namespace UMI_MODEL {

class ClusterUmiReads;
class LocusDepthCount;
class UMIBaseErrorModelByBigData;
class UMIIndelErrorModelByBigData;

// Bit 1 of modes asks for a base model, bit 2 for an indel model. A model
// already in *base or *indel is used as it is (it receives families but is
// not trained); a missing one asked for is made and trained. The caller owns
// the models; their training families are emptied before the reads go.
// Families stop once a model's training-data size of reads is reached.
// Records without the UMI tag are skipped and counted in one stderr line.
// Prints "Training used %ld reads, active %ld reads\n" on stderr.
void trainErrorModels(const UMIParam& param, const ClusterUmiReads* clusterer, UMIBaseErrorModel** base,
                      UMIIndelErrorModel** indel, int modes, const std::vector<MultiChunkFileInfo>& files,
                      thread_coop* pool);

// The training families of UMI clusters: per pair cluster one family of its
// first mates and one of its second mates (each of at least 2 reads whose
// first read is mapped), or with combine one of all its reads (at least 2
// pairs); per single cluster its reads (at least 2, the first mapped).
std::vector<std::vector<Read*>> trainingFamilies(const PairedReadClusterArray& pairs,
                                                 const SingleReadClusterArray& singles, bool combine);

// Consecutive datum ranges, each closed when its reads reach 2,000 and at
// the last datum: the families of one pool task.
std::vector<std::pair<size_t, size_t>> familyTaskRanges(const std::vector<int64_t>& datumReads);

// The extension probability of a geometric length histogram: exp of the
// least-squares slope of ln(count) over the first three lengths with a
// positive count; v itself for fewer than two lengths.
double extensionEstimate(const std::map<int32_t, int64_t>& histogram, double v);

// The targets of an interval file, padded (when padding is not 0) and
// merged, as contig indexes of contigs. RuntimeError "Failed to load file
// %s\n" when the file cannot be read; the errors of toTidIntervals.
std::shared_ptr<std::vector<TidInterval>> loadTidIntervals(const char* path, const std::vector<Contig>& contigs,
                                                           int padding);

// Allele counts over param.model.tidIntervals (which must be set) from every
// chunk file, then the ByBigData fits for the mode bits (null without any
// allele count). With a depth count only its major sites train. Each chunk
// file is one pool task (inline without a pool) running its own reader,
// worker and in-order consumer; "umi_read_chunk_size" (bytes, default
// 268,435,456) sizes the reader's chunks. An exception in any of these
// stops the pipeline and is rethrown here once every thread has ended.
void trainBigDataModels(const UMIParam& param, const ClusterUmiReads* clusterer, UMIBaseErrorModelByBigData** base,
                        UMIIndelErrorModelByBigData** indel, int modes, const std::vector<MultiChunkFileInfo>& files,
                        LocusDepthCount* depth, thread_coop* pool);

}  // namespace UMI_MODEL
