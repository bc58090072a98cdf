/*
 * Forwards a script's log call to the measurement monitor under the script message line, turning
 * the script's level and its silent and monitored flags into a monitor level.
 */
#include "kit/measurement/script/MSRPNativeModules.h"

#include "ScriptLines.h"

#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

namespace kit::measurement::script {

// Levels 5 and 6 each split three ways, with silent checked first. For example, level 5 not silent
// but monitored gives 4, and neither flag gives 3. Any unlisted level gives 6.
int MSRScriptLogger::monitorLevel(std::int64_t level, bool silent, bool monitored) {
    switch (level) {
    case 2:
        return 8;
    case 3:
        return 7;
    case 5:
        return silent ? 5 : monitored ? 4 : 3;
    case 6:
        return silent ? 2 : monitored ? 1 : 0;
    default:
        return 6;
    }
}

void MSRScriptLogger::logWithLevel(std::int64_t level, const std::string& message,
                                   const std::vector<std::string>& context, bool silent, bool monitored) {
    MSRLogContexts contexts(context.begin(), context.end());
    // The message is the script's text, logged as data.
    MSRMeasurementMonitor().logWithLevel(monitorLevel(level, silent, monitored), script_lines::kScriptMessage.code,
                                         message, contexts);
}

}  // namespace kit::measurement::script
