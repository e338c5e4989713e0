// The builders of the standard annotators, in one place so that they
// register in the order of the standard set whatever the link order of the
// files: that order decides ties between builders of one key and the order
// of a stage's annotators.
#include "algo/annotator/StandardAnnotators.h"

#include "algo/annotator/Phaser.h"

namespace {

TemplateAnnotatorBuilder<AlleleCountAnnotator> alleleCountBuilder(AlleleCountAnnotator::keyTable);
TemplateAnnotatorBuilder<CoverageAnnotator> coverageBuilder(CoverageAnnotator::keyTable);
TemplateAnnotatorBuilder<GQStatAnnotator> gqStatBuilder(GQStatAnnotator::keyTable);
TemplateAnnotatorBuilder<InbreedingAnnotator> inbreedingBuilder(InbreedingAnnotator::keyTable);
TemplateAnnotatorBuilder<MQZeroAnnotator> mqZeroBuilder(MQZeroAnnotator::keyTable);
TemplateAnnotatorBuilder<RankSumAnnotator> rankSumBuilder(RankSumAnnotator::keyTable);
TemplateAnnotatorBuilder<StrandBiasAnnotator> strandBiasBuilder(StrandBiasAnnotator::keyTable);
TemplateAnnotatorBuilder<TandemRepeatAnnotator> tandemRepeatBuilder(TandemRepeatAnnotator::keyTable);
TemplateAnnotatorBuilder<GCContentAnnotator> gcContentBuilder(GCContentAnnotator::keyTable);
TemplateAnnotatorBuilder<MedianMetricsAnnotator> medianMetricsBuilder(MedianMetricsAnnotator::keyTable);
TemplateAnnotatorBuilder<PhaserAnnotator> phaserBuilder(PhaserAnnotator::keyTable);
TemplateAnnotatorBuilder<EntropyAnnotator> entropyBuilder(EntropyAnnotator::keyTable);

} // namespace
