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
# The 300 kb tumor/normal kit, and TNhaplotyper's default runs on it.
variant_test_group(test_algo "SharedData.MakeTnKit300k" FIXTURES_SETUP tn_kit_300000_7)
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



# ---- somatic callers, contamination, orientation bias (second half: kaltrin, tnsnv, contamination, filter)



# ---- structural variants, copy number



# ---- driver, inputs, outputs, read data



# ---- germline callers, assembly, demo



# ---- metrics, recalibration, the rest



# ---- end
