#pragma once

#include "kit/core/MainBundle.h"
#include "platform/Bundle.h"
#include "platform/Value.h"

#include <filesystem>
#include <initializer_list>
#include <optional>

namespace kit::measurement {

// The service-info file "LumenService-Info.plist" of the application.
class MSRLumenServiceFileUtil {
public:
    using Bundles = std::initializer_list<const platform::Bundle*>;

    // Its path in the first of the bundles that has it: the main bundle, then
    // the kit's own (kit::kitBundle()) unless others are given.
    static std::optional<std::filesystem::path> lumenServiceInfoPlistPath(Bundles bundles = {});
    // Its dictionary; none when absent or not a dictionary plist.
    static std::optional<platform::Value> dictionaryFromLumenServiceInfoPlist(Bundles bundles = {});
};

}  // namespace kit::measurement
