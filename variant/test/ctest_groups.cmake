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



# ---- germline callers, assembly, demo



# ---- metrics, recalibration, the rest



# ---- end
