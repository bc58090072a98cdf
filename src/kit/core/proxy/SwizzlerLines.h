/*
 * Holds the message code, logger level and text of each log line the application-delegate proxy
 * writes, all as compile-time constants, along with a single `log` helper that writes any of them.
 * The helper sends each line through LMULogLine with the swizzler's subsystem, service name and
 * "I-SWZ" prefix. The arguments given to `log` fill the `%@` placeholders in the line's text, in
 * order. A new line must also be added to `kAllLines`, or the check across tables will not see it.
 */
#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/Logger.h"
#include "kit/core/proxy/AppDelegateSwizzler.h"

// The application-delegate proxy's log lines, "I-SWZ" and six digits.
namespace kit::swizzler_lines {

using log_lines::Line;

// LMULogLine joins this prefix with each line's numeric code, so every code printed for these
// lines starts from this one constant.
inline constexpr std::string_view kCodePrefix = "I-SWZ";

inline constexpr Line kNilInterceptor{kLMUSwizzlerMessageCodeAppDelegateSwizzling000, LMULoggerLevelError,
                                      "AppDelegateProxy cannot add nil interceptor."};
inline constexpr Line kEmptyInterceptorID{kLMUSwizzlerMessageCodeAppDelegateSwizzling003, LMULoggerLevelError,
                                          "AppDelegateProxy cannot unregister empty interceptor ID."};
inline constexpr Line kInterceptorNotRegistered{
    kLMUSwizzlerMessageCodeAppDelegateSwizzling004, LMULoggerLevelError,
    "AppDelegateProxy cannot unregister interceptor that was not registered. Interceptor ID %@"};
inline constexpr Line kProxyCreated{kLMUSwizzlerMessageCodeAppDelegateSwizzling008, LMULoggerLevelDebug,
                                    "Successfully created App Delegate Proxy automatically. To disable the proxy, set "
                                    "the flag %@ to NO (Boolean) in the Info.plist"};
inline constexpr Line kInterceptorReleased{
    kLMUSwizzlerMessageCodeAppDelegateSwizzling010, LMULoggerLevelWarning,
    "AppDelegateProxy cannot find interceptor with ID %@. Removing the interceptor."};
inline constexpr Line kProxyDisabled{kLMUSwizzlerMessageCodeAppDelegateSwizzling011, LMULoggerLevelNotice,
                                     "App Delegate Proxy is disabled. %@"};
inline constexpr Line kNoDelegate{kLMUSwizzlerMessageCodeAppDelegateSwizzling012, LMULoggerLevelError,
                                  "Cannot create App Delegate Proxy because App Delegate instance is nil. %@"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kNilInterceptor, &kEmptyInterceptorID,  &kInterceptorNotRegistered,
                                            &kProxyCreated,   &kInterceptorReleased, &kProxyDisabled,
                                            &kNoDelegate};

// Writes `line` under the proxy's service.
template <typename... Arguments>
void log(const Line& line, const Arguments&... arguments) {
    // Arguments are passed on unchanged. A line whose text holds a `%@`, such as
    // kInterceptorNotRegistered with its interceptor ID, needs one argument for it.
    LMULogLine(kLMULoggerSubsystem, kLMUAppDelegateSwizzlerService, false, kCodePrefix, line, arguments...);
}

}  // namespace kit::swizzler_lines
