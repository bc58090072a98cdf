#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the public analytics class: calls made before the
// default app is configured, and hashed values of the wrong length.
namespace kit::measurement::hlo_analytics_lines {

using log_lines::Line;
using log_lines::log;

inline constexpr Line kEventNotLogged{25018, 3, "Event not logged. Call +[HLOApp configure]"};
inline constexpr Line kUserPropertyNotSet{25019, 3, "User property not set. Call +[HLOApp configure]"};
inline constexpr Line kEmailAddressNotSet{25051, 3, "Email address not set. Call +[HLOApp configure]"};
inline constexpr Line kPhoneNumberNotSet{25052, 3, "Phone number not set. Call +[HLOApp configure]"};
inline constexpr Line kHashedEmailAddressNotSet{25053, 3, "Hashed email address not set. Call +[HLOApp configure]"};
inline constexpr Line kHashedPhoneNumberNotSet{25054, 3, "Hashed phone number not set. Call +[HLOApp configure]"};
inline constexpr Line kHashedEmailAddressLength{25056, 4, "Hashed email address should be 32 bytes (256 bits)"};
inline constexpr Line kHashedPhoneNumberLength{25057, 4, "Hashed phone number should be 32 bytes (256 bits)"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {
    &kEventNotLogged,           &kUserPropertyNotSet,      &kEmailAddressNotSet,       &kPhoneNumberNotSet,
    &kHashedEmailAddressNotSet, &kHashedPhoneNumberNotSet, &kHashedEmailAddressLength, &kHashedPhoneNumberLength};

}  // namespace kit::measurement::hlo_analytics_lines
