# How the test programs themselves are compiled. The code under test keeps
# the build's own flags; the tests' code (fixtures, GoogleTest's macros) is
# compiled for a quick build instead: most of a build's time went into
# optimising it at -O3 for no gain, since the work a test waits on happens
# in the library and the programs it runs.
# -Og warns of "maybe uninitialized" inside the standard library's own
# templates (std::function in <regex>), which the optimised builds do not;
# the product code is still checked for it at the build's own level.
function(qv_test_program target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og -Wno-maybe-uninitialized>)
  endif()
endfunction()
