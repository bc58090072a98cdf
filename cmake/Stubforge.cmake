# Shared helpers for the project's targets.

include(${CMAKE_CURRENT_LIST_DIR}/UnitySeparate.cmake)

# Our own code builds with every warning on, and as an error in tests and CI
# (STUBFORGE_WERROR), so a newer compiler's new warning never stops a user's
# build; third-party headers come in as system includes and are not held to it.
# A name that hides another (-Wshadow) and a polymorphic class deleted through
# a base without a virtual destructor (-Wnon-virtual-dtor) count too.
function(stubforge_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor $<$<BOOL:${STUBFORGE_WERROR}>:-Werror>)
endfunction()

# A test program's own code, never shipped, compiles unoptimised in the
# ordinary tree, in half the time; the libraries under test keep the build's
# optimisation. A sanitizer tree keeps its own settings.
function(stubforge_test_code target)
  if(NOT STUBFORGE_SANITIZE AND NOT STUBFORGE_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# A library of ours: sources listed one per line, a public include/
# directory when it has one, warnings on.
function(stubforge_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${STUBFORGE_UNITY_LIBRARIES} UNITY_BUILD_BATCH_SIZE 16)
  foreach(source ${ARG_SOURCES})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    if(path IN_LIST STUBFORGE_UNITY_SEPARATE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  stubforge_warnings(${name})
endfunction()

# What every test process gets in its environment. Sanitizer builds also
# carry the leak suppressions, so plain ctest runs there as ./dev test does.
# No test reaches a session bus: the address names a socket that is never
# made, so a connection fails at once, where with no address libdbus would
# fork to launch a bus (a fork that a sanitizer's allocator can deadlock).
# GTK's accessibility bridge, should a GTK theme load, stays off too.
set(STUBFORGE_TEST_ENVIRONMENT
  "STUBFORGE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus"
  "NO_AT_BRIDGE=1"
  # The test scripts' wait on a program while it gets on.
  "STUBFORGE_WAIT_WHILE_WORKING=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stubforge-wait-while-working"
  # See STUBFORGE_QTEST_TIMEOUT.
  "QTEST_FUNCTION_TIMEOUT=600000")
# The limits on a QTest program, one inside the next. A wait of a window
# test gives up once the program has done nothing for 300 s, naming what
# it waited for. QtTest's watchdog ends a test function after 600 s (its
# default of 300 s would end a function whose wait stalled before the wait
# said so), so a wait that stalls in a function's first 5 minutes speaks
# first, and a function that hangs outside any wait is named by the
# watchdog. ctest ends the whole program after 1200 s, past the watchdog of
# a function started in the program's first 10 minutes; a passing program
# takes seconds.
set(STUBFORGE_QTEST_TIMEOUT 1200)
if(STUBFORGE_SANITIZE)
  list(APPEND STUBFORGE_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan-suppressions.txt")
endif()
# GLib's slice allocator hands a freed block to another thread through locks
# the race checker cannot see, so two threads' pango attributes in one
# reused block look like a race in our code; from malloc it sees the reuse.
if(STUBFORGE_TSAN)
  list(APPEND STUBFORGE_TEST_ENVIRONMENT "G_SLICE=always-malloc")
endif()

set(STUBFORGE_SANITIZER_SHARDS 6)

# A run of many tests of a binary (a sanitizer tree's shard, a kit binary's
# whole shuffled run) goes through tools/run-gtest.py: it fails a run that
# ends before its tests are done or runs none, whatever the exit status, and
# appends the tests the run skipped or left out as disabled, with their
# reasons, to this log, which ./dev test prints after each stage. The
# ordinary tree runs one test per process, and the QTest programs and the
# driver's Python tests run whole, through tests/support/RunWhole.cpp: a
# compiled launcher that costs a fork, where a Python runner would cost more
# than most tests; besides the status, it requires a gtest process's own XML
# report, naming a test run, and the others' closing line. Their skips are
# in ctest's own log, and ctest lists the disabled tests it registered.
set(STUBFORGE_SKIPPED_LOG ${CMAKE_BINARY_DIR}/Testing/skipped-tests.txt)
# A version manager's python3 can be a shim (pyenv's is a shell script that
# runs several more) that costs more CPU at each start than a driver test's
# own checks; every Python test and runner starts the interpreter the shim
# names instead (a driver test holds them to that). Naming the interpreter
# to cmake as Python3_EXECUTABLE takes that one.
if(NOT DEFINED CACHE{Python3_EXECUTABLE})
  find_program(python_command NAMES python3 NO_CACHE)
  if(python_command)
    execute_process(COMMAND ${python_command} -c "import sys; print(sys.executable)"
      RESULT_VARIABLE python_status OUTPUT_VARIABLE python_interpreter ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(python_status EQUAL 0 AND IS_ABSOLUTE "${python_interpreter}" AND EXISTS "${python_interpreter}")
      set(Python3_EXECUTABLE ${python_interpreter} CACHE FILEPATH "The Python interpreter the tests start")
    endif()
  endif()
  unset(python_command)
  unset(python_status)
  unset(python_interpreter)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(STUBFORGE_GTEST_RUNNER
  ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/run-gtest.py --skipped-log ${STUBFORGE_SKIPPED_LOG} --)
# A path, not a target: a test binary's emulator is no generator expression.
set(STUBFORGE_RUN_WHOLE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stubforge-run-whole)
# The launcher's status for a gtest process whose own report says that each
# test it ran skipped, with no failure: the ordinary tree's SKIP_RETURN_CODE.
# ctest takes no line of a test's output for a skip there, since the output
# holds that of any child the test starts of its own binary.
set(STUBFORGE_SKIP_STATUS 77)

# In the ordinary tree, a test that starts a thread fails unless its source
# is among its binary's THREADED ones (all of them where a binary has no
# such list; none in the single-threaded directories, which the
# ThreadSanitizer tree leaves out whole), so nothing that crosses threads is
# missed by the race checker's tree.
function(stubforge_guard_thread_starts name threaded)
  file(RELATIVE_PATH directory ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT threaded AND NOT directory IN_LIST STUBFORGE_SINGLE_THREADED_TEST_DIRS)
    return()
  endif()
  set(listed "")
  foreach(source ${threaded})
    if(IS_ABSOLUTE ${source})
      file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
    else()
      set(source ${directory}/${source})
    endif()
    string(APPEND listed "\"${source}\", ")
  endforeach()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}_thread_start_guard.cpp)
  file(CONFIGURE OUTPUT ${generated} CONTENT [=[
// Generated from the THREADED sources of @name@.
#include "ThreadStartGuard.h"

namespace {
const bool installed = stubforge::test::installThreadStartGuard("@name@", {@listed@});
}  // namespace
]=] @ONLY)
  target_sources(${name} PRIVATE ${generated} ${PROJECT_SOURCE_DIR}/tests/support/ThreadStartGuard.cpp)
  set_source_files_properties(${generated} ${PROJECT_SOURCE_DIR}/tests/support/ThreadStartGuard.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  # Libraries that start threads find the counting pthread_create in the
  # binary only if the binary exports it.
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=pthread_create)
endfunction()

# One gtest binary per library, registered with ctest.
# THREADED names the sources whose tests run our code on more than one thread
# (starting a thread or a queue, or calling code that does). A test that runs
# on one thread proves nothing to ThreadSanitizer, so that tree builds only
# these sources (every source where the list is absent). HEAVY_TESTS is a
# regular expression for the tests of the binary that still move much data
# (processes that write and read megabytes of store): ctest runs no two of
# them, of any binary, at once, so that they do not share a disk's time.
# STUBFORGE_UNITY_TESTS compiles a binary's sources in batches, each batch
# parsing the shared headers once: ./dev test turns it on, a hand build keeps
# one file per unit.
function(stubforge_test name)
  cmake_parse_arguments(ARG "" "HEAVY_TESTS" "SOURCES;THREADED;LIBS" ${ARGN})
  if(STUBFORGE_TSAN AND ARG_THREADED)
    set(ARG_SOURCES ${ARG_THREADED})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${STUBFORGE_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 16)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Header-only helpers shared by every test binary.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  stubforge_warnings(${name})
  if(STUBFORGE_SANITIZE OR STUBFORGE_TSAN)
    # A shard runs through the runner that holds it to the tests it was
    # meant to run and logs the ones it skipped.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${STUBFORGE_GTEST_RUNNER}")
  else()
    # ctest runs each test through the launcher that holds it to its own
    # XML report, says whether it skipped, and sets its environment
    # (gtest_discover_tests would split the list into separate properties,
    # keeping its first entry alone); the build lists the tests through it
    # too.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${STUBFORGE_RUN_WHOLE};gtest;${STUBFORGE_TEST_ENVIRONMENT};--")
    add_dependencies(${name} stubforge-run-whole)
    stubforge_guard_thread_starts(${name} "${ARG_THREADED}")
  endif()
  stubforge_test_code(${name})
  if(STUBFORGE_SANITIZE)
    # The tests' own code keeps AddressSanitizer and the arithmetic checks;
    # the null, alignment and dynamic-type checks, a third of its compile
    # time, stay on the libraries under test (AddressSanitizer stops a null
    # dereference in a test all the same).
    target_compile_options(${name} PRIVATE -fno-sanitize=null,alignment,vptr)
  endif()
  if(STUBFORGE_TSAN)
    # At the race checker's -O1, g++'s analysis of possibly uninitialised
    # values misreads the std::variant a promise test keeps; the ordinary
    # tree holds the same code to that warning.
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(STUBFORGE_SANITIZE AND name MATCHES "^kit_.*_tests$")
    # A kit binary runs whole and shuffled here, which shows a test that
    # leans on state another left behind, with the memory checks watching
    # across tests; the runner picks the seed and prints it. The longest
    # runs of the tree, they start first. The longest took some 31 minutes
    # on two cores busy with a disk and CPU load besides: an hour is left
    # to a hang alone. The runner ends a run a minute before ctest would,
    # naming the test it hangs in.
    add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_brief=1 --gtest_shuffle)
    set_tests_properties(${name}.shuffled PROPERTIES
      ENVIRONMENT "${STUBFORGE_TEST_ENVIRONMENT};STUBFORGE_GTEST_SECONDS=3540" TIMEOUT 3600 COST 1000)
  elseif(STUBFORGE_SANITIZE OR STUBFORGE_TSAN)
    # Under a sanitizer, starting a process and its exit checks cost more
    # than most tests: the binary runs in a few shards of its tests instead
    # of one process per test. Each test still runs; the ordinary tree runs
    # them one per process, and the AddressSanitizer tree runs the kit
    # binaries whole and shuffled, which shows a test that leans on another.
    foreach(shard RANGE 1 ${STUBFORGE_SANITIZER_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}.shard${shard} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name}.shard${shard} PROPERTIES
        ENVIRONMENT "${STUBFORGE_TEST_ENVIRONMENT};GTEST_TOTAL_SHARDS=${STUBFORGE_SANITIZER_SHARDS};GTEST_SHARD_INDEX=${index};STUBFORGE_GTEST_SECONDS=1140"
        TIMEOUT 1200)
    endforeach()
  else()
    # Discovered through our script, which leaves out the output pattern
    # CMake's gives for a skip; the launcher's status says it.
    set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/TestDiscovery.cmake)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES SKIP_RETURN_CODE ${STUBFORGE_SKIP_STATUS})
    if(ARG_HEAVY_TESTS)
      # The discovered names are known only when ctest reads the list the
      # discovery wrote (<name>_TESTS); this script runs after it.
      set(lock_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_heavy_tests.cmake")
      file(WRITE "${lock_script}"
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  if(test MATCHES [=[${ARG_HEAVY_TESTS}]=])\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK stubforge_heavy_data)\n"
        "  endif()\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_script}")
    endif()
  endif()
endfunction()

# build/share/stubforge holds links to each entry of resources/ plus the
# generated Info.plist and analytics options file, the same shape as an
# installed share/stubforge.
function(stubforge_stage_resources)
  set(staged ${CMAKE_BINARY_DIR}/share/stubforge)
  file(MAKE_DIRECTORY ${staged})
  file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/resources
       ${PROJECT_SOURCE_DIR}/resources/*)
  foreach(entry ${entries})
    if(NOT EXISTS ${staged}/${entry})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/resources/${entry} ${staged}/${entry} SYMBOLIC)
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${staged}/Info.plist @ONLY)
  set(STUBFORGE_STAGED_INFO_PLIST ${staged}/Info.plist PARENT_SCOPE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/LumenService-Info.plist.in ${staged}/LumenService-Info.plist @ONLY)
  set(STUBFORGE_STAGED_OPTIONS_PLIST ${staged}/LumenService-Info.plist PARENT_SCOPE)
endfunction()

# Every source builds in some target: a file under src/, tests/ or fuzz/ that
# no target lists would be built, and so run or tested, by no tree, and
# nothing would say so. The ThreadSanitizer tree leaves files out on purpose
# and is not checked; the other trees build every such source.
function(stubforge_check_sources)
  set(built "")
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      get_target_property(target_directory ${target} SOURCE_DIR)
      foreach(source ${sources})
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_directory} NORMALIZE)
        list(APPEND built ${source})
      endforeach()
    endforeach()
  endwhile()
  # The thread-start guard is the ordinary tree's alone: a sanitizer
  # intercepts thread starts itself.
  list(APPEND built ${PROJECT_SOURCE_DIR}/tests/support/ThreadStartGuard.cpp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
  set(unbuilt "")
  foreach(source ${sources})
    if(NOT source IN_LIST built)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      list(APPEND unbuilt ${relative})
    endif()
  endforeach()
  if(unbuilt)
    list(JOIN unbuilt "\n  " unbuilt)
    message(FATAL_ERROR "No target builds these sources, so no tree would build, run or test them; "
      "add each to the SOURCES of its directory's CMakeLists.txt:\n  ${unbuilt}")
  endif()
endfunction()
