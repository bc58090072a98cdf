/*
 * Decides whether an event is exempt from listeners: any event from the "am" origin, or either ad
 * exposure event by name.
 */
#include "kit/measurement/controller/MSREventIsListenerExempt.h"

#include "kit/measurement/messages/InternalNames.h"

namespace kit::measurement {

bool MSREventIsListenerExempt(std::string_view origin, std::string_view name) {
    return origin == "am" || name == internal_names::kAdExposureEvent || name == internal_names::kAdUnitExposureEvent;
}

// Reads the event's origin and name and defers to the form above.
bool MSREventIsListenerExempt(const MSREvent& event) { return MSREventIsListenerExempt(event.origin(), event.name()); }

}  // namespace kit::measurement
