#pragma once

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace kit {

// The program's bundle as the current kit context found it: read when the
// context first needs it, so a new context (a test's) reads its own.
const platform::Bundle& mainBundle();

// The kit's own resources: the folder "LumenKit.bundle" in the main
// bundle's resources, read when the context first needs it. Resources the
// program does not bring itself are looked up there after the main bundle.
const platform::Bundle& kitBundle();

// The settings suite named after that bundle's identifier, the window's
// standard suite in the product (one state per file).
platform::UserDefaults& standardDefaults();

}  // namespace kit
