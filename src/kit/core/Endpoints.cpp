/*
 * Builds the kit's Endpoints from a dictionary, or from the endpoints plist resource of a bundle,
 * and keeps one current value per kit context. fromDictionary fills members through the key table;
 * fromBundle reads and parses the file and falls back to a default Endpoints. current() loads from
 * the main bundle on first use, and setCurrent replaces what it answers. Both hold the context's
 * mutex, so racing first callers wait and the bundle is read at most once per context.
 */
#include "kit/core/Endpoints.h"

#include "CoreLines.h"

#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"
#include "kit/core/Logger.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

namespace kit {
namespace {

struct TextField {
    std::string_view key;
    std::string Endpoints::*field;
};

// Each plist key maps to a string member through a member pointer, so adding a text field takes
// one entry here.
constexpr TextField kTextFields[] = {
    {"ConsoleURL", &Endpoints::consoleURL},
    {"SetupGuideURL", &Endpoints::setupGuideURL},
    {"LoggingDocumentationURL", &Endpoints::loggingDocumentationURL},
    {"InstallationsBaseURL", &Endpoints::installationsBaseURL},
    {"MeasurementHost", &Endpoints::measurementHost},
    {"MeasurementUploadHost", &Endpoints::measurementUploadHost},
    {"MeasurementUploadConsentHost", &Endpoints::measurementUploadConsentHost},
    {"ConfigurationHost", &Endpoints::configurationHost},
    {"ExperimentHost", &Endpoints::experimentHost},
    {"DeepLinkHost", &Endpoints::deepLinkHost},
    {"AdAttributionHost", &Endpoints::adAttributionHost},
    {"CAFile", &Endpoints::caFile},
};

constexpr std::string_view kConnectToKey = "ConnectTo";

// What current() answers, one per kit context.
struct CurrentEndpoints {
    std::mutex mutex;
    std::optional<Endpoints> endpoints;  // guarded by mutex
};

CurrentEndpoints& shared() { return KitContext::current().service<CurrentEndpoints>(); }

}  // namespace

Endpoints Endpoints::fromDictionary(const platform::Value& dictionary) {
    Endpoints endpoints;
    // A key that is missing or holds a value that is not a string leaves its member at the
    // default.
    for (const TextField& entry : kTextFields) {
        if (const platform::Value* value = dictionary.find(entry.key)) {
            if (const std::string* text = value->asString()) {
                endpoints.*entry.field = *text;
            }
        }
    }
    if (const platform::Value* value = dictionary.find(kConnectToKey)) {
        if (const platform::Value::Array* list = value->asArray()) {
            // Items of ConnectTo that are not strings are skipped; the rest are kept in order.
            for (const platform::Value& item : *list) {
                if (const std::string* text = item.asString()) {
                    endpoints.connectTo.push_back(*text);
                }
            }
        }
    }
    return endpoints;
}

Endpoints Endpoints::fromBundle(const platform::Bundle& bundle) {
    const auto path = bundle.pathForResource(kEndpointsResourceName, kEndpointsResourceType);
    if (!path) {
        // A missing resource is not logged; only a file that exists but cannot be read or parsed
        // is.
        return {};
    }
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::optional<platform::Value> value;
    // The bytes are parsed only while the file stream is still in a good state. Otherwise value
    // stays empty and the file is logged as malformed.
    if (file) {
        value = platform::Value::fromPlist(bytes.str());
    }
    if (!value || !value->isDictionary()) {
        core_lines::log(core_lines::kEndpointsMalformed, path->string());
        return {};
    }
    return fromDictionary(*value);
}

Endpoints Endpoints::current() {
    CurrentEndpoints& current = shared();
    std::lock_guard lock(current.mutex);
    // The first result is kept even when it is the default from a missing or malformed file, so a
    // later call does not retry the bundle.
    if (!current.endpoints) {
        current.endpoints = fromBundle(kit::mainBundle());
    }
    // Returns a copy, so a later setCurrent does not change what callers already hold.
    return *current.endpoints;
}

void Endpoints::setCurrent(Endpoints endpoints) {
    CurrentEndpoints& current = shared();
    std::lock_guard lock(current.mutex);
    current.endpoints = std::move(endpoints);
}

}  // namespace kit
