/*
 * Builds the default generation context from the system clock, the environment's locale, the
 * system random source, the standard defaults and the main bundle.
 */
#include "stubforge/core/GenerationContext.h"

namespace stubforge {

GenerationContext GenerationContext::standard() {
    return GenerationContext(platform::systemClock(), platform::UserLocale::fromEnvironment(), platform::systemRandom(),
                             platform::UserDefaults::standard(), platform::Bundle::main());
}

}  // namespace stubforge
