# The test tiers, as ctest labels, one to a test: `unit` runs in the test
# process alone; `e2e` starts a built program (or a shell, or installs the
# tree); `slow` is the few e2e tests that take seconds, so that
# `ctest -LE slow` is the quick round; `windows` (cmake/windows_tests.cmake)
# runs under Wine.
#   ctest --preset asan -L unit        ctest --preset release -L 'e2e|slow'
# A test belongs to a tier by its GoogleTest name, as filters below; a new
# suite that runs programs is added to QV_E2E_TESTS.
#
# Besides its tier, `threads` marks a test that runs a second thread, in the
# test process or in the program it starts: the unpacker's helper thread
# (two threads a piece each, the structure check on the second thread, the
# work ahead) and its console's flusher, the packer's workers, runs of the
# packer side by side. The tsan preset runs them: `ctest --preset tsan`.
# A new suite or test of that kind is added to QV_THREAD_TESTS.
include(GoogleTest)

set(QV_E2E_TESTS
  "EndToEndTest.*:*FullDiskTest.*:FaultTest.*:OutputSafetyTest.*:ConsolePipeTest.*"
  ":LeakCheckTest.*:BlockcodecTest.*:MessageBlockTest.BadBlock*:PackCliTest.*"
  ":PackArchiveTest.KilledRun*:PackUpdateEndToEnd.*:PackUpdateTest.KilledUpdate*"
  ":PackUpdateTest.KernelCopy*:PackVerifyEndToEnd.*")
string(CONCAT QV_E2E_TESTS ${QV_E2E_TESTS})
# Taken out of the e2e tier.
set(QV_SLOW_TESTS "ConsolePipeTest.*:PackArchiveTest.KilledRun*:PackUpdateTest.KilledUpdate*")

set(QV_THREAD_TESTS
  "ConsoleBufferTest.*:WorkAheadTest.*:SplitInflateTest.*:FastInflateTest.*"
  ":HelperAllocationTest.*:DeflateCheckTest.*:ProcessArchiveTest.*:RunProgramTest.*"
  ":EndToEndTest.*:ConsolePipeTest.*"
  ":PackArchiveTest.*:PackUpdateTest.*:PackExtractTest.*:PackInspectTest.*"
  ":PackUpdateEndToEnd.ParallelUpdates*")
string(CONCAT QV_THREAD_TESTS ${QV_THREAD_TESTS})

# The GoogleTest filter `filter` ("A.*:B.c", no "-") as a regular expression
# for whole ctest names.
function(qv_filter_regex filter out)
  # "\\." in the script ctest reads: a dot itself.
  string(REPLACE "." "\\\\." regex "${filter}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  string(REPLACE ":" "|" regex "${regex}")
  set(${out} "^(${regex})$" PARENT_SCOPE)
endfunction()

# Discovers the tests of `target` once per tier, each with its labels; the
# tests of QV_THREAD_TESTS get `threads` beside their tier once found (a
# script ctest reads after the lists of discovered tests).
function(qv_discover_tests target)
  set(common DISCOVERY_TIMEOUT 120)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "-${QV_E2E_TESTS}:${QV_SLOW_TESTS}"
    TEST_LIST ${target}_unit_tests
    PROPERTIES LABELS unit TIMEOUT 300)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "${QV_E2E_TESTS}-${QV_SLOW_TESTS}"
    TEST_LIST ${target}_e2e_tests
    PROPERTIES LABELS e2e TIMEOUT 300)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "${QV_SLOW_TESTS}"
    TEST_LIST ${target}_slow_tests
    PROPERTIES LABELS slow TIMEOUT 600)
  qv_filter_regex("${QV_THREAD_TESTS}" regex)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_threads_label.cmake")
  file(WRITE "${script}" "foreach(tier unit e2e slow)
  foreach(test IN LISTS ${target}_\${tier}_tests)
    if(test MATCHES \"${regex}\")
      set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${tier};threads\")
    endif()
  endforeach()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
