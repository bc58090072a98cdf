# Shared helpers for the project's targets.

# Our own code builds with every warning on, and as an error in tests and CI
# (STUBFORGE_WERROR), so a newer compiler's new warning never stops a user's
# build; third-party headers come in as system includes and are not held to it.
# A name that hides another (-Wshadow) and a polymorphic class deleted through
# a base without a virtual destructor (-Wnon-virtual-dtor) count too.
function(stubforge_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor $<$<BOOL:${STUBFORGE_WERROR}>:-Werror>)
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
  "NO_AT_BRIDGE=1")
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

# One gtest binary per library, registered with ctest.
# THREADED names the sources whose tests run our code on more than one thread
# (starting a thread or a queue, or calling code that does). A test that runs
# on one thread proves nothing to ThreadSanitizer, so that tree builds only
# these sources (every source where the list is absent). STUBFORGE_UNITY_TESTS
# compiles a binary's sources in batches, each batch parsing the shared
# headers once: ./dev test turns it on, a hand build keeps one file per unit.
function(stubforge_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;THREADED;LIBS" ${ARGN})
  if(STUBFORGE_TSAN AND ARG_THREADED)
    set(ARG_SOURCES ${ARG_THREADED})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${STUBFORGE_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 16)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Header-only helpers shared by every test binary.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  stubforge_warnings(${name})
  if(STUBFORGE_TSAN)
    # At the race checker's -O1, g++'s analysis of possibly uninitialised
    # values misreads the std::variant a promise test keeps; the ordinary
    # tree holds the same code to that warning.
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(STUBFORGE_SANITIZE OR STUBFORGE_TSAN)
    # Under a sanitizer, starting a process and its exit checks cost more
    # than most tests: the binary runs in a few shards of its tests instead
    # of one process per test. Each test still runs; the ordinary tree runs
    # them one per process, and ./dev test its kit binaries whole and
    # shuffled, which show a test that leans on another.
    foreach(shard RANGE 1 ${STUBFORGE_SANITIZER_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}.shard${shard} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name}.shard${shard} PROPERTIES
        ENVIRONMENT "${STUBFORGE_TEST_ENVIRONMENT};GTEST_TOTAL_SHARDS=${STUBFORGE_SANITIZER_SHARDS};GTEST_SHARD_INDEX=${index}"
        TIMEOUT 1200)
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${STUBFORGE_TEST_ENVIRONMENT}")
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
