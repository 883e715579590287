# Tests of the Windows build: GoogleTest built for the target from the
# sources Debian's googletest package installs, and the Win32 backend's
# tests, run under Wine by ctest (the toolchain's emulator).
enable_testing()
set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${QV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

file(GLOB QV_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32_*.cc)
add_executable(qv_win32_tests ${QV_WIN32_TEST_SOURCES})
target_include_directories(qv_win32_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qv_win32_tests PRIVATE qv_core gtest gtest_main)
qv_test_program(qv_win32_tests)
gtest_discover_tests(qv_win32_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS windows)

# Once more in code page 932 (double-byte): Wine takes its ANSI code page
# from the locale. Only the code-page test, which fails here if the code
# page did not change.
add_test(NAME win32_code_page_932
  COMMAND qv_win32_tests --gtest_filter=*DoubleByteNames*)
set_tests_properties(win32_code_page_932 PROPERTIES
  ENVIRONMENT "LC_ALL=ja_JP.UTF-8;QV_EXPECT_ACP=932" LABELS windows)
