# The test tiers, as ctest labels, one to a test: `unit` runs in the test
# process alone; `e2e` starts a built program (or a shell, or installs the
# tree); `slow` is the few e2e tests that take seconds, so that
# `ctest -LE slow` is the quick round; `windows` (cmake/windows_tests.cmake)
# runs under Wine.
#   ctest --preset asan -L unit        ctest --preset release -L 'e2e|slow'
# A test belongs to a tier by its GoogleTest name, as filters below; a new
# suite that runs programs is added to QV_E2E_TESTS.
include(GoogleTest)

set(QV_E2E_TESTS
  "EndToEndTest.*:*FullDiskTest.*:FaultTest.*:OutputSafetyTest.*:ConsolePipeTest.*"
  ":LeakCheckTest.*:BlockcodecTest.*:MessageBlockTest.BadBlock*:PackCliTest.*"
  ":PackArchiveTest.KilledRun*:PackUpdateEndToEnd.*:PackUpdateTest.KilledUpdate*"
  ":PackUpdateTest.KernelCopy*:PackVerifyEndToEnd.*")
string(CONCAT QV_E2E_TESTS ${QV_E2E_TESTS})
# Taken out of the e2e tier.
set(QV_SLOW_TESTS "ConsolePipeTest.*:PackArchiveTest.KilledRun*:PackUpdateTest.KilledUpdate*")

# Discovers the tests of `target` once per tier, each with its labels.
function(qv_discover_tests target)
  set(common DISCOVERY_TIMEOUT 120)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "-${QV_E2E_TESTS}:${QV_SLOW_TESTS}"
    PROPERTIES LABELS unit TIMEOUT 300)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "${QV_E2E_TESTS}-${QV_SLOW_TESTS}"
    PROPERTIES LABELS e2e TIMEOUT 300)
  gtest_discover_tests(${target} ${common}
    TEST_FILTER "${QV_SLOW_TESTS}"
    PROPERTIES LABELS slow TIMEOUT 600)
endfunction()
