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

// Counts every thread the process starts and fails each test that starts
// one unless its source file (a path relative to the source tree) is among
// `threadedSources`. Called once, from a static initialiser.
bool installThreadStartGuard(std::string_view binaryName, std::initializer_list<std::string_view> threadedSources);

}  // namespace stubforge::test
