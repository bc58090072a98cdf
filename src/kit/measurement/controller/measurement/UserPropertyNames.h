#pragma once

#include "kit/measurement/messages/InternalNames.h"

// Names of the internal user properties that the user-property and
// on-device conversion code treat specially.
namespace kit::measurement {

using internal_names::kLastAdvertisingIDResetProperty;
using internal_names::kNonPersonalizedAdsProperty;
using internal_names::kSessionIDProperty;
using internal_names::kUserIDProperty;

using internal_names::kPSMEmailCountProperty;
using internal_names::kPSMHashedEmailCountProperty;
using internal_names::kPSMHashedPhoneCountProperty;
using internal_names::kPSMPhoneCountProperty;
using internal_names::kPSMValueProperty;

}  // namespace kit::measurement
