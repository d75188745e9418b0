# GoogleTest for a cross build, compiled from the sources of Debian's
# googletest package with the target's compiler. Provides the same targets
# as find_package(GTest): GTest::gtest and GTest::gtest_main.
set(TROVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${TROVIK_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${TROVIK_GOOGLETEST_SOURCE}"
                      " (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TROVIK_GOOGLETEST_SOURCE}/googletest ${PROJECT_BINARY_DIR}/googletest
  EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main)
  # Not our code: its warnings are not ours to fail on.
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()

# Whether this host runs the build's programs under Wine: a 32-bit build
# needs a kernel with 32-bit support for Wine's 32-bit loader.
math(EXPR trovik_target_bits "${CMAKE_SIZEOF_VOID_P} * 8")
execute_process(
  COMMAND bash -c ". '${PROJECT_SOURCE_DIR}/scripts/wine-env.sh' && wine_can_run_${trovik_target_bits}bit"
  RESULT_VARIABLE trovik_wine_runs OUTPUT_QUIET ERROR_QUIET)
if(trovik_wine_runs EQUAL 0)
  set(TROVIK_TESTS_RUN_HERE ON)
else()
  set(TROVIK_TESTS_RUN_HERE OFF)
  message(STATUS "This host cannot run ${trovik_target_bits}-bit Windows programs: "
                 "only the checks of the built files (label host) run here")
endif()
