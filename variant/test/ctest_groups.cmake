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
# TNhaplotyper's default runs on the 300 kb tumor/normal kit (made by the
# second half's setup test).
variant_test_group(test_algo "SharedData.MakeTNhaplotyperRuns" FIXTURES_SETUP tnhaplotyper_runs
                   FIXTURES_REQUIRED tn_kit_300000_7)
variant_test_group(test_algo "TNhaplotyperCalls.*" FIXTURES_REQUIRED tnhaplotyper_runs)
variant_test_group(test_algo "TNhaplotyperRegions.*" FIXTURES_REQUIRED tn_kit_300000_7)
# TNhaplotyper2's and Kaltrin2's default calls on the kit; the phase test
# reads a kit of its own.
variant_test_group(test_algo "SharedData.MakeTNhaplotyper2Calls" FIXTURES_SETUP tnhaplotyper2_calls
                   FIXTURES_REQUIRED tn_kit_300000_7)
variant_test_group(test_algo "TNhaplotyper2Calls.CloseSnvsOfOneCloneSharePhase")
variant_test_group(test_algo "TNhaplotyper2Calls.*:Kaltrin2Calls.*" FIXTURES_REQUIRED tnhaplotyper2_calls)
# The nested kit (two contigs, four clones); fixture KT's tumor/normal pair,
# made by the Kaltrin tests' setup where the tree has it.
variant_test_group(test_algo "SharedData.MakeTnNestedKit" FIXTURES_SETUP tn_nested_200000_13)
variant_test_group(test_algo "TNhaplotyper2Kit.NestedClonesOnTwoContigs:TNhaplotyper2HapBam.*"
                   FIXTURES_REQUIRED tn_nested_200000_13)
variant_test_group(test_algo "TNhaplotyper2Kit.CallableTruthAndDeterminism" FIXTURES_REQUIRED tn_kit_300000_7)
variant_test_group(test_algo "TNhaplotyper2Kit.ShardsMeetingAtACallWriteItOnce" FIXTURES_REQUIRED kt_tn_150000_7)
# The three callers' haplotype BAMs judged by picard.
variant_test_group(test_algo "SomaticHaplotypeBam.*" FIXTURES_REQUIRED tn_kit_300000_7)



# ---- somatic callers, contamination, orientation bias (second half: kaltrin, tnsnv, contamination, filter)

# Kits made once per ctest run before the tests reading them: the
# tumor/normal kit (also read by the haplotype callers' tests), fixture KT,
# the contamination mixes and the ContaminationModel inputs made from them,
# the orientation-bias tumor and the TNfilter call sets.
variant_test_group(test_algo "SharedData.MakeTumorNormalKit" FIXTURES_SETUP tn_kit_300000_7)
variant_test_group(test_algo "SharedData.MakeKtTumorNormal" FIXTURES_SETUP kt_tn_150000_7)
variant_test_group(test_algo "SharedData.MakeContaminationMixes" FIXTURES_SETUP contamination_mixes)
variant_test_group(test_algo "SharedData.MakeContaminationModelInputs"
                   FIXTURES_SETUP contamination_model_inputs FIXTURES_REQUIRED contamination_mixes)
variant_test_group(test_algo "SharedData.MakeOrientationBiasTumor"
                   FIXTURES_SETUP orientation_bias_tumor FIXTURES_REQUIRED tn_kit_300000_7)
variant_test_group(test_algo "SharedData.MakeTnfilterTnSimCalls"
                   FIXTURES_SETUP tnfilter_tn_sim_calls FIXTURES_REQUIRED tn_kit_300000_7)
variant_test_group(test_algo "SharedData.MakeTnfilterCallSets" FIXTURES_SETUP tnfilter_call_sets)
variant_test_group(test_algo "TumorNormalFixture.*:TNsnvFixture.*:TNfilterSim.*" FIXTURES_REQUIRED tn_kit_300000_7)
# Measured CPU over wall time above 1.5 (Kaltrin's whole runs over the two
# contigs, one shard each, stay below it).
variant_test_group(test_algo "KaltrinCalls.*:KaltrinActivity.CountsEqualSamtoolsMpileup:\
KaltrinActivity.SomaticEventsActiveGermlineSitesNot:KaltrinActivity.AreaInfoAndHaplotypeBamPartsMergedInShardOrder:\
KaltrinRun.OneVcfWithTheCallerHeaderAndTheStructuralVariants:KaltrinRun.BadInputsEndTheRunWithoutOutput:\
KaltrinRun.WithoutTheStructuralVariantDetectorTheCallerWritesTheOutput:\
KaltrinRun.SolverRunOverASingleRunsFilesGivesItsRecords:KaltrinRun.ShardsMeetingAtCallsGiveTheSingleRunsRecords"
                   FIXTURES_REQUIRED kt_tn_150000_7 PROCESSORS 2)
variant_test_group(test_algo "KaltrinActivity.*:KaltrinRegions.*:KaltrinRun.*" FIXTURES_REQUIRED kt_tn_150000_7)
variant_test_group(test_algo "Contamination.*" FIXTURES_REQUIRED contamination_mixes)
variant_test_group(test_algo "ContaminationModelRun.*" FIXTURES_REQUIRED contamination_model_inputs)
variant_test_group(test_algo "OrientationBiasRun.*" FIXTURES_REQUIRED orientation_bias_tumor)
variant_test_group(test_algo "TNfilterTnSim.*" FIXTURES_REQUIRED tnfilter_tn_sim_calls)
variant_test_group(test_algo "TNfilterStage.DenseCallsGiveTheSameOutputOnAnyThreadCount"
                   FIXTURES_REQUIRED tnfilter_call_sets PROCESSORS 2)
variant_test_group(test_algo "TNfilterStage.*:TNfilterMoreStage.*" FIXTURES_REQUIRED tnfilter_call_sets)



# ---- structural variants, copy number

# The short-read SV kit, and the driver runs on it that several tests read.
variant_test_group(test_algo "SharedData.MakeSVKit" FIXTURES_SETUP sv_kit)
variant_test_group(test_algo "SharedData.MakeShiftedSVKit" FIXTURES_SETUP sv_kit_shifted)
variant_test_group(test_algo "SharedData.MakeSVDetectKitRuns" FIXTURES_SETUP svdetect_kit_runs FIXTURES_REQUIRED sv_kit)
variant_test_group(test_algo "SharedData.MakeTNsvKitRun" FIXTURES_SETUP tnsv_kit_run FIXTURES_REQUIRED sv_kit)
variant_test_group(test_algo "SVDetectKit.*:SVDetectKitPairs.*" FIXTURES_REQUIRED svdetect_kit_runs)
variant_test_group(test_algo "SVDetectKitMapper.*" FIXTURES_REQUIRED sv_kit_shifted)
variant_test_group(test_algo "TNsvKit.*" FIXTURES_REQUIRED tnsv_kit_run)
variant_test_group(test_algo "SvReadPairPool.*" FIXTURES_REQUIRED sv_kit)
variant_test_group(test_algo "SharedData.MakeSVSolverKtRuns" FIXTURES_SETUP svsolver_kt_runs)
variant_test_group(test_algo "SVSolverKt.*" FIXTURES_REQUIRED svsolver_kt_runs)

# The long-read kits, and the calling kit's candidates.
variant_test_group(test_algo "SharedData.MakeLongReadKit" FIXTURES_SETUP longread_kit)
variant_test_group(test_algo "SharedData.MakeCallingKit" FIXTURES_SETUP calling_kit)
variant_test_group(test_algo "SharedData.MakeInversionKit" FIXTURES_SETUP inversion_kit FIXTURES_REQUIRED calling_kit)
variant_test_group(test_algo "SharedData.MakeCallingKitCandidates" FIXTURES_SETUP calling_kit_candidates
                   FIXTURES_REQUIRED calling_kit)
variant_test_group(test_algo "SvCallSingle.*" FIXTURES_REQUIRED calling_kit_candidates)
variant_test_group(test_algo "LongReadSVCall.NoIndelsInsidePlantedInversionsWhilePlantedIndelsAreFound"
                   FIXTURES_REQUIRED inversion_kit)
variant_test_group(test_algo "LongReadSVCall.*:LongReadSVCallFailure.*:SvCallRegion.*" FIXTURES_REQUIRED calling_kit)
variant_test_group(test_algo "LongReadSVKit.*:SvCallerKitClips.*:SvCallerKitRecords.*:TrainingTablesKit.*:CandidateModelTrainTest.FirstRoundWithoutSplitSavesTheLabelMeanModel"
                   FIXTURES_REQUIRED longread_kit)

# The simulated copy-number samples, their panels, and the somatic stage's
# runs on the long layout.
variant_test_group(test_algo "SharedData.MakeCnvFixture" FIXTURES_SETUP cnv_fixture)
variant_test_group(test_algo "SharedData.MakeCnvFixtureLong" FIXTURES_SETUP cnv_fixture_long)
variant_test_group(test_algo "SharedData.MakeCnvPanel" FIXTURES_SETUP cnv_panel FIXTURES_REQUIRED cnv_fixture)
variant_test_group(test_algo "SharedData.MakeCnvPanelAllTargets" FIXTURES_SETUP cnv_panel_all_targets
                   FIXTURES_REQUIRED cnv_fixture_long)
variant_test_group(test_algo "SharedData.MakeTncnvStageRuns" FIXTURES_SETUP tncnv_stage_runs
                   FIXTURES_REQUIRED cnv_panel_all_targets)
variant_test_group(test_algo "CnvCalling.*" FIXTURES_REQUIRED cnv_panel)
variant_test_group(test_algo "CnvCallingLong.*" FIXTURES_REQUIRED cnv_panel_all_targets)
variant_test_group(test_algo "TncnvStage.*" FIXTURES_REQUIRED tncnv_stage_runs)
variant_test_group(test_algo "CnvPanel.*:CnvFixtureCounts.*" FIXTURES_REQUIRED cnv_fixture)



# ---- driver, inputs, outputs, read data

# Simulated read sets several suites share: a setup test makes each once
# (support/SimulatedReads.h) before the tests reading it.
foreach(set IN ITEMS 10000_7 10000_11 20000_3 8000_21 6000_11 6000_29 6000_31 3000_23 2000_5)
  string(REPLACE "_" "Seed" name "${set}")
  variant_test_group(test_readdata "SharedData.MakeReads${name}" FIXTURES_SETUP reads_${set})
endforeach()
foreach(set IN ITEMS 20000_13 15000_31 10000_21 3000_11)
  string(REPLACE "_" "Seed" name "${set}")
  variant_test_group(test_driver "SharedData.MakeReads${name}" FIXTURES_SETUP reads_${set})
endforeach()
variant_test_group(test_driver "SharedData.MakeChr20Reads20000Seed3" FIXTURES_SETUP chr20_reads_20000_3)

variant_test_group(test_readdata "ReadCache.*" FIXTURES_REQUIRED reads_10000_7)
variant_test_group(test_readdata "BamInput.*" FIXTURES_REQUIRED reads_10000_11)
variant_test_group(test_readdata "BaiAgainstSamtools.*" FIXTURES_REQUIRED reads_20000_3)
variant_test_group(test_readdata "BamWriterTest.*" FIXTURES_REQUIRED reads_8000_21)
variant_test_group(test_readdata "CramInput.*" FIXTURES_REQUIRED reads_6000_11)
variant_test_group(test_readdata "CramWriterTest.*" FIXTURES_REQUIRED reads_6000_29)
variant_test_group(test_readdata "CramRemote.*" FIXTURES_REQUIRED reads_6000_31)
variant_test_group(test_readdata
  "ChunkIndex.*:ChunkMerge.*:MultiChunk.*:BlockStream.*:ReadStreamErrors.*:ReadStreamMerge.*:ReadStreamOrder.*:HierarchicalMerge.*:ReadAhead.*"
  FIXTURES_REQUIRED reads_3000_23)
variant_test_group(test_readdata "BamHeaderEdit.*:ReadFileHeader.*:ReadGroupModifier.*" FIXTURES_REQUIRED reads_2000_5)

variant_test_group(test_driver "DriverReads.*" FIXTURES_REQUIRED reads_10000_7)
variant_test_group(test_driver "StageOutputs.*" FIXTURES_REQUIRED reads_6000_29)
variant_test_group(test_driver "ReadWriterRun.*" FIXTURES_REQUIRED reads_20000_13)
variant_test_group(test_driver "CramOutputRun.*" FIXTURES_REQUIRED reads_15000_31)
variant_test_group(test_driver "VariantCaller.*" FIXTURES_REQUIRED reads_10000_21)
variant_test_group(test_driver "DriverReadFilter.*:RemoteInput.BamIndexAndIntervalsOverHttpAndHttps"
  FIXTURES_REQUIRED reads_3000_11)
variant_test_group(test_driver "RemoteInput.TricklingReferenceFailsInOneTimeOutSteadySlowOneIsRead"
  FIXTURES_REQUIRED reads_3000_11)
variant_test_group(test_driver "RemoteInput.CramOverHttpAndAServerErrorWhileReading" FIXTURES_REQUIRED reads_6000_31)
variant_test_group(test_driver "SmallGenomeShards.*" FIXTURES_REQUIRED chr20_reads_20000_3)

# ---- germline callers, assembly, demo
# Simulations and driver runs that a suite's tests read, each made by a setup
# test (CallerData.*) before them.
foreach(pair
    "MakeRandomContigReads;caller_random_reads;HaplotyperStage.*:QuenlithStage.*"
    "MakeLocalAssemblySlice;caller_assembly_slice;LocalAssemblyEndToEnd.*"
    "MakeHaplotyperRegionsSlice;caller_regions_slice;HaplotyperRegions.*"
    "MakeHaplotyperTasksSlice;caller_tasks_slice;HaplotyperTasks.*"
    "MakeHaplotyperCalls;caller_haplotyper_calls;HaplotyperCalls.*"
    "MakeQuenlithCalls;caller_quenlith_calls;QuenlithCalls.*:QuenlithGvcf.*"
    "MakeQuenlithApplyCalls;caller_quenlith_apply;QuenlithApply.*"
    "MakePhaserShortReads;caller_phaser_short;PhaserE2E.*"
    "MakePhaserLongReads;caller_phaser_long;PhaserLongReadE2E.*"
    "MakeGenotyperChr20Reads;caller_genotyper_chr20;GenotyperOnChr20.*"
    "MakeGenotyperThreeSamples;caller_three_samples;GenotyperAnnotations.*"
    "MakeGvcftyperCohort;caller_gvcf_cohort;GVCFtyperCohort.*"
    "MakeHaplotyperCohortGvcfs;caller_haplotyper_cohort;GVCFtyperHaplotyperCohort.*"
    "MakeRepeatModelReads;caller_repeat_reads;RepeatModelChr20.*"
    "MakeRealignerIndelReads;caller_realigner_reads;RealignerRun.*")
  list(GET pair 0 setup)
  list(GET pair 1 fixture)
  list(GET pair 2 users)
  variant_test_group(test_algo "CallerData.${setup}" FIXTURES_SETUP ${fixture})
  variant_test_group(test_algo "${users}" FIXTURES_REQUIRED ${fixture})
endforeach()

# The demo's pipelines with their checks, all but the long-read one (its
# model training costs most and its README block trains again); README
# checked against the demo, and every block of those sections runs on their
# data. They keep about one core busy (CPU over wall time 1.1 at two threads).
# The copy-number and recalibration kits are the ones their tests share.
add_test(NAME demo_sections COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo $<TARGET_FILE:driver>
         --only germline,metrics,somatic,sv,cnv,varcal,phasing,geneedit,rna,umi)
set_tests_properties(demo_sections PROPERTIES
                     ENVIRONMENT
                     "DEMO_KEEP=${CMAKE_BINARY_DIR}/demo-data;DEMO_THREADS=2;DEMO_FIXTURES=${CMAKE_BINARY_DIR}/test-fixtures"
                     FIXTURES_SETUP demo_data FIXTURES_REQUIRED cnv_fixture COST 500)
add_test(NAME readme_blocks
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/readme_blocks.sh ${CMAKE_SOURCE_DIR}/README.md
                 ${CMAKE_SOURCE_DIR}/scripts/demo $<TARGET_FILE:driver> ${CMAKE_BINARY_DIR}/demo-data
                 "germline,somatic,sv,cnv,varcal,phasing,geneedit,rna,umi")
set_tests_properties(readme_blocks PROPERTIES FIXTURES_REQUIRED demo_data)
# The Snakemake workflow of examples/shards on two cores, against single runs.
add_test(NAME snakemake_shards
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/snakemake_shards.sh $<TARGET_FILE:driver>
                 ${CMAKE_SOURCE_DIR}/examples/shards/Snakefile ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(snakemake_shards PROPERTIES PROCESSORS 2)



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
