# Discovers a gtest binary's tests as CMake's own script does, then takes out
# the SKIP_REGULAR_EXPRESSION it gives each test. ctest takes "[  SKIPPED ]"
# anywhere in a test's output for a skip, before it looks at the status, and
# a test's output holds that of any child it starts of its own binary: a test
# that ran a skipping child and then failed would count as skipped. The
# launcher (tests/support/RunWhole.cpp) says instead, from the test process's
# own report, when it skipped, by the status registered as SKIP_RETURN_CODE.
# Run after each link (gtest_discover_tests' POST_BUILD mode), with the
# variables CMake's script reads.
include(${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${CTEST_FILE}" script)
  string(REPLACE [=[ SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]=] "" script "${script}")
  if(script MATCHES "SKIP_REGULAR_EXPRESSION")
    # A newer CMake writes the pattern otherwise: fail rather than let it stand.
    message(FATAL_ERROR "${CTEST_FILE} still gives its tests a SKIP_REGULAR_EXPRESSION; "
      "cmake/TestDiscovery.cmake no longer matches how CMake writes it")
  endif()
  file(WRITE "${CTEST_FILE}" "${script}")
endif()
