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

# The demo's somatic and copy-number pipelines with their checks (the whole
# demo is too long for CI); README checked against the demo, and its first
# somatic block and its copy-number block run on that data. Both keep about
# one core busy (CPU over wall time 1.1 at two threads).
add_test(NAME demo_somatic_cnv COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo $<TARGET_FILE:driver> --only somatic,cnv)
set_tests_properties(demo_somatic_cnv PROPERTIES
                     ENVIRONMENT "DEMO_KEEP=${CMAKE_BINARY_DIR}/demo-data;DEMO_THREADS=2"
                     FIXTURES_SETUP demo_data)
add_test(NAME readme_blocks
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/readme_blocks.sh ${CMAKE_SOURCE_DIR}/README.md
                 ${CMAKE_SOURCE_DIR}/scripts/demo $<TARGET_FILE:driver> ${CMAKE_BINARY_DIR}/demo-data "somatic#1,cnv")
set_tests_properties(readme_blocks PROPERTIES FIXTURES_REQUIRED demo_data)



# ---- metrics, recalibration, the rest



# ---- end
