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



# ---- driver, inputs, outputs, read data



# ---- germline callers, assembly, demo



# ---- metrics, recalibration, the rest



# ---- end
