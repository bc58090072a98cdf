/*
 * Builds event parameters from a screen: MSRScreenParametersForScreen for the screen being shown
 * and MSRPreviousScreenParametersForScreen for the one being left. Each includes the screen's ID,
 * plus its class and name when they pass the screen-value check.
 */
#include "kit/measurement/controller/MSRScreen.h"

#include "kit/measurement/messages/InternalNames.h"

#include "ReporterLines.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <utility>

namespace kit::measurement {

MSRScreen::MSRScreen(std::optional<std::string> name, std::optional<std::string> className, std::int64_t instanceID)
    : name_(std::move(name)), className_(std::move(className)), instanceID_(instanceID) {}

// Builds a fresh screen from the name, class and instance ID alone.
MSRScreen MSRScreen::copy() const { return MSRScreen(name_, className_, instanceID_); }

namespace {

// A missing value is invalid; failureCode, when given, receives the validator's reason.
bool isValidScreenValue(const std::optional<std::string>& value, int* failureCode = nullptr) {
    return value && MSRDataTypeValidator::isValidScreenParameterValue(*value, failureCode);
}

}  // namespace

MSRParameters MSRScreenParametersForScreen(const MSRScreen& screen) {
    MSRParameters parameters;
    parameters.emplace(std::string(internal_names::kScreenIDParameter), MSRValue::initWithInt64(screen.instanceID()));
    const std::optional<std::string>& className = screen.className();
    // A missing or empty class is logged, but an empty class still goes on to the validity check.
    if (!className || className->empty()) {
        reporter_lines::log(reporter_lines::kScreenClassNameEmpty);
    }
    if (className) {
        int failureCode = 0;
        if (!isValidScreenValue(className, &failureCode)) {
            reporter_lines::log(reporter_lines::kScreenClassNameInvalid, static_cast<std::int64_t>(failureCode));
            // An invalid class ends the build with only the ID, so the name is skipped even when
            // it is valid.
            return parameters;
        }
        parameters.emplace(std::string(internal_names::kScreenClassParameter), MSRValue::initWithString(*className));
    }
    if (isValidScreenValue(screen.name())) {
        parameters.emplace(std::string(internal_names::kScreenNameParameter), MSRValue::initWithString(*screen.name()));
    }
    return parameters;
}

MSRParameters MSRPreviousScreenParametersForScreen(const MSRScreen& screen) {
    MSRParameters parameters;
    parameters.emplace(std::string(internal_names::kPreviousIDParameter), MSRValue::initWithInt64(screen.instanceID()));
    // Here an empty or invalid class is skipped without a log, and the name is still added.
    if (screen.className() && !screen.className()->empty() && isValidScreenValue(screen.className())) {
        parameters.emplace(std::string(internal_names::kPreviousClassParameter),
                           MSRValue::initWithString(*screen.className()));
    }
    if (isValidScreenValue(screen.name())) {
        parameters.emplace(std::string(internal_names::kPreviousScreenParameter),
                           MSRValue::initWithString(*screen.name()));
    }
    return parameters;
}

// Always false, whatever the configuration.
bool MSRIsAutomaticScreenReportingEnabled() { return false; }

}  // namespace kit::measurement
