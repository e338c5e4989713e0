# Included by CMakeLists.txt before the test binaries' discovery.
#
# Setup tests (FIXTURES_SETUP) make data once per ctest run that several tests
# share (FIXTURES_REQUIRED); variant_test_group gives tests of a binary, chosen
# by a gtest filter, such properties. PROCESSORS 2 goes only to tests that
# keep two cores busy for most of their time (CPU time over wall time above
# 1.5, as measured): it keeps ctest -j from oversubscribing a small machine,
# while single-threaded tests and short multi-threaded runs fill its cores.
# A test takes the first group whose filter it matches.

# ---- somatic callers, contamination, orientation bias (first half: tnhaplotyper, tnhaplotyper2)



# ---- somatic callers, contamination, orientation bias (second half: kaltrin, tnsnv, contamination, filter)



# ---- structural variants, copy number



# ---- driver, inputs, outputs, read data



# ---- germline callers, assembly, demo



# ---- metrics, recalibration, the rest

# The output contract's inputs, some of them made by the driver.
variant_test_group(test_driver "SharedData.MakeOutputContractInputs" FIXTURES_SETUP output_contract)
variant_test_group(test_driver "OutputContract.*" FIXTURES_REQUIRED output_contract)
variant_test_group(test_algo "SharedData.MakeAlgoReadCacheReads" FIXTURES_SETUP algo_read_cache)
variant_test_group(test_algo "AlgoReadCache.*" FIXTURES_REQUIRED algo_read_cache)
variant_test_group(test_algo "SharedData.MakeDedupStageData" FIXTURES_SETUP dedup_stage)
variant_test_group(test_algo "DedupStage.*" FIXTURES_REQUIRED dedup_stage)
variant_test_group(test_algo "SharedData.MakeCoverageTwoSamples" FIXTURES_SETUP coverage_two_samples)
variant_test_group(test_algo "CoverageMetricsPeer.*:CoverageMetricsDeterminism.*" FIXTURES_REQUIRED coverage_two_samples)
variant_test_group(test_algo "SharedData.MakeSequenceArtifactData" FIXTURES_SETUP sequence_artifact)
variant_test_group(test_algo "SequenceArtifactPeer.*" FIXTURES_REQUIRED sequence_artifact)
variant_test_group(test_algo "SharedData.MakeWgsGcData" FIXTURES_SETUP wgs_gc)
variant_test_group(test_algo "WgsGcPeer.*:WgsGcDeterminism.*" FIXTURES_REQUIRED wgs_gc)
variant_test_group(test_algo "SharedData.MakeLocusCollectorScenario" FIXTURES_SETUP locus_collector)
variant_test_group(test_algo "LocusCollectorRun.*" FIXTURES_REQUIRED locus_collector)
variant_test_group(test_algo "SharedData.MakeLongReadDedupData" FIXTURES_SETUP long_read_dedup)
variant_test_group(test_algo "LongReadDedupStage.*" FIXTURES_REQUIRED long_read_dedup)
variant_test_group(test_algo "SharedData.MakeUmiTrainingRunSimulations" FIXTURES_SETUP umi_training_run)
variant_test_group(test_algo "UmiTrainingRun.*" FIXTURES_REQUIRED umi_training_run)
variant_test_group(test_algo "SharedData.MakeMetricsData" FIXTURES_SETUP metrics_data)
variant_test_group(test_algo "MetricsPeer.FixedLengthPairsMatchPicard:SummaryInsertPeer.*" FIXTURES_REQUIRED metrics_data)
variant_test_group(test_algo "VarCalEndToEnd.SharedRunsAreMade" FIXTURES_SETUP varcal_e2e)
variant_test_group(test_algo "VarCalEndToEnd.*" FIXTURES_REQUIRED varcal_e2e)
variant_test_group(test_algo "VarCalOnHaplotyperCalls.SharedCallsAreMade" FIXTURES_SETUP varcal_haplotyper_calls)
variant_test_group(test_algo "VarCalOnHaplotyperCalls.*" FIXTURES_REQUIRED varcal_haplotyper_calls)
variant_test_group(test_algo "ApplyVarCalEndToEnd.SharedRunsAreMade" FIXTURES_SETUP apply_varcal_e2e)
variant_test_group(test_algo "ApplyVarCalEndToEnd.*" FIXTURES_REQUIRED apply_varcal_e2e)
variant_test_group(test_algo "VariantEvaluatorEndToEnd.SharedCallsAreMade" FIXTURES_SETUP variant_evaluator_e2e)
variant_test_group(test_algo "VariantEvaluatorEndToEnd.*" FIXTURES_REQUIRED variant_evaluator_e2e)
variant_test_group(test_algo "SharedData.MakeRnaSplitReads" FIXTURES_SETUP rna_split_reads)
variant_test_group(test_algo "RnaSplitRun.*" FIXTURES_REQUIRED rna_split_reads)
variant_test_group(test_algo "TNModelCallsMade.SharedCallsAreMade" FIXTURES_SETUP tn_model_calls)
variant_test_group(test_algo "TNModelStages.*:TNModelStagesGB.*" FIXTURES_REQUIRED tn_model_calls)
variant_test_group(test_algo "DNAModelTrainEndToEnd.SharedModelIsMade" FIXTURES_SETUP dna_model_train_e2e)
variant_test_group(test_algo "DNAModelTrainEndToEnd.*" FIXTURES_REQUIRED dna_model_train_e2e)
variant_test_group(test_algo "SharedData.MakeMiscalibratedReads" FIXTURES_SETUP qcal_miscalibrated)
variant_test_group(test_algo "QualCalStage.TablesLearnTheErrorsTheReadsCarry:QualCalStage.RecalibratedReadsErrAtTheirQualities"
                   FIXTURES_REQUIRED qcal_miscalibrated)
variant_test_group(test_algo "DNAModelApplyStage.SharedModelIsMade" FIXTURES_SETUP dna_model_apply)
variant_test_group(test_algo "DNAModelApplyStage.*" FIXTURES_REQUIRED dna_model_apply)


# ---- end
