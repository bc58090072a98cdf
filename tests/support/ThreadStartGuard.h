// Holds a test binary to its list of sources whose tests start threads.
//
// The race checker's tree builds only the test sources listed as threaded,
// since a test on one thread gives it nothing to find. A test outside the
// list that starts a thread would so never meet the race checker; linked
// into each test binary of the ordinary tree, this fails such a test.
#pragma once

#include <initializer_list>
#include <string_view>

namespace stubforge::test {

// Fails each test that starts a thread, in its body, fixture or its suite's
// SetUpTestSuite/TearDownTestSuite, unless its source file (a path relative
// to the source tree) is among `threadedSources`. A thread counts if it
// started through pthread_create (the binary's own, which it exports), or if
// it is alive at the end of that span and was not at its start: a thread
// glibc starts inside a call (timer_create with SIGEV_THREAD) is seen while
// it lives. Threads started before the first suite (static initialisers, a
// global test environment) count against no test. Called once, from a static
// initialiser.
bool installThreadStartGuard(std::string_view binaryName, std::initializer_list<std::string_view> threadedSources);

}  // namespace stubforge::test
