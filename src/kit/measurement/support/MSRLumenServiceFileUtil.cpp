/*
 * Finds the "LumenService-Info.plist" resource in a list of bundles and loads it as a dictionary
 * value. An empty list means the main bundle first and then the kit bundle, and the first bundle
 * that has the resource wins. Loading gives nullopt when the file is missing, the stream goes bad,
 * the bytes do not parse as a plist, or the top level is not a dictionary.
 */
#include "kit/measurement/support/MSRLumenServiceFileUtil.h"

#include <fstream>
#include <iterator>
#include <string>

namespace kit::measurement {

std::optional<std::filesystem::path> MSRLumenServiceFileUtil::lumenServiceInfoPlistPath(Bundles bundles) {
    if (bundles.size() == 0) {
        // The recursive call passes two bundles, so it cannot recurse again.
        return lumenServiceInfoPlistPath({&kit::mainBundle(), &kit::kitBundle()});
    }
    for (const platform::Bundle* bundle : bundles) {
        if (auto path = bundle->pathForResource("LumenService-Info", "plist")) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<platform::Value> MSRLumenServiceFileUtil::dictionaryFromLumenServiceInfoPlist(Bundles bundles) {
    const auto path = lumenServiceInfoPlistPath(bundles);
    if (!path) {
        return std::nullopt;
    }
    std::ifstream file(*path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto value = file.bad() ? std::nullopt : platform::Value::fromPlist(bytes);
    if (!value || !value->isDictionary()) {
        return std::nullopt;
    }
    return std::move(*value);
}

}  // namespace kit::measurement
