/*
 * Runs a script program that edits measurement events. The constructor records module creators and
 * starts a runtime. loadProgram keeps a copy of the program message, runs its top-level
 * instructions, then hands each activity's rule maps to the script function bound to that
 * activity's name. handleEvent puts the event into eventContext_, triggers the callbacks the
 * program registered with callbackHandler_, and reports whether the output changed or events were
 * created. When the budget is over, a size limit is met, or kept values pass keptValuesLimit_,
 * startOver replaces the runtime and reruns the stored copy. So the recorded creators and that
 * copy outlive every runtime.
 */
#include "kit/measurement/script/MSRPEventEditing.h"

#include "kit/core/MainBundle.h"
#include "kit/core/WireLiterals.h"
#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/messages/NanoMessageInfo.h"
#include "kit/measurement/script/MSRPEventModules.h"
#include "kit/measurement/script/MSRPNativeModules.h"
#include "kit/measurement/script/ScriptRoutines.h"
#include "platform/Bundle.h"

#include <variant>

namespace kit::measurement::script {

namespace {

// Slot indexes into the program record, the activities record and each activity record read by the
// helpers below.
enum ProgramSlot : std::size_t { instructionsSlot = 0, activitiesSlot = 1 };
enum ActivitiesSlot : std::size_t { activityListSlot = 0 };
enum ActivitySlot : std::size_t { ruleNameSlot = 0, ruleStatementsSlot = 1 };

// Returns an empty span when the slot is past the end or holds something other than a list. The
// span points into record, so it is valid only while record lives.
std::span<const NanoMessageInfo> messageList(const NanoMessageInfo& record, std::size_t slot) {
    if (slot < record.slots.size()) {
        if (const auto* list = std::get_if<NanoMessageList>(&record.slots[slot])) {
            return *list;
        }
    }
    return {};
}

// Gives nullptr when the slot is missing or holds no embedded message, which runProgram treats as
// a program without activities.
const NanoMessageInfo* embeddedMessage(const NanoMessageInfo& record, std::size_t slot) {
    if (slot < record.slots.size()) {
        if (const auto* message = std::get_if<std::unique_ptr<NanoMessageInfo>>(&record.slots[slot])) {
            return message->get();
        }
    }
    return nullptr;
}

// Returns a copy of the text; a missing or non-text slot gives an empty string.
std::string text(const NanoMessageInfo& record, std::size_t slot) {
    if (slot < record.slots.size()) {
        if (const auto* string = std::get_if<std::string>(&record.slots[slot])) {
            return *string;
        }
    }
    return {};
}

// Moves the held error into the unexpected result and leaves error moved-from, so callers return
// right after it.
platform::Unexpected failure(ScriptError& error) { return platform::unexpected(std::move(*error)); }

}  // namespace

// The creators capture this, so the modules of every runtime act on this object's callbackHandler_
// and eventContext_, which outlive each runtime. They are recorded before startRuntime so the
// first runtime installs them too.
MSRPEventEditing::MSRPEventEditing() {
    moduleCreators_.emplace_back(std::u16string(module_names::registerCallback), [this] {
        return ValueRef(makeRef<MSRPRegisterCallbackNativeFunctionValue>(callbackHandler_));
    });
    moduleCreators_.emplace_back(std::u16string(module_names::eventLogger),
                                 [this] { return ValueRef(makeRef<MSRPEventLogger>(eventContext_)); });
    startRuntime();
}

MSRPEventEditing::~MSRPEventEditing() { stopRuntime(); }

// The handler becomes a collection root so values held by registered callbacks survive
// collectGarbage. Every recorded creator is set again, in recording order, on the new runtime.
void MSRPEventEditing::startRuntime() {
    runtime_ = std::make_unique<MSRPRuntime>();
    runtime_->addGarbageCollectionRoot(&callbackHandler_);
    for (const auto& [name, creator] : moduleCreators_) {
        runtime_->setModuleCreator(creator, name);
    }
}

// The root is removed and the callbacks dropped before the runtime is destroyed, so no callback of
// this runtime carries into the next one.
void MSRPEventEditing::stopRuntime() {
    runtime_->objectManager().removeRoot(&callbackHandler_);
    callbackHandler_.clear();
    runtime_.reset();
}

// Recorded as well as set, so a runtime made later by startOver gets the same module; the recorded
// copy stays and the argument moves into the current runtime.
void MSRPEventEditing::setModuleCreator(ModuleCreator creator, std::u16string_view name) {
    moduleCreators_.emplace_back(std::u16string(name), creator);
    runtime_->setModuleCreator(std::move(creator), name);
}

// A program without message info loads as the record of a default-constructed program.
platform::Expected<void> MSRPEventEditing::loadProgram(const MSRPBProgram& program) {
    if (const NanoMessageInfo* record = program.messageInfo()) {
        return loadProgram(*record);
    }
    return loadProgram(*MSRPBProgram().messageInfo());
}

platform::Expected<void> MSRPEventEditing::loadProgram(const NanoMessageInfo& program) {
    // The copy is what startOver reruns. It is stored before the run and stays even when the run
    // fails.
    program_ = std::make_unique<NanoMessageInfo>(copyMessage(program));
    return runProgram(program);
}

void MSRPEventEditing::startOver() {
    // A fresh runtime holds none of the old values; rerunning the stored program rebuilds its
    // callbacks and rules from nothing.
    stopRuntime();
    startRuntime();
    if (program_ && !runProgram(*program_)) {
        // A program that cannot even load within its budget stays unloaded.
        program_.reset();
        stopRuntime();
        startRuntime();
    }
}

platform::Expected<void> MSRPEventEditing::runProgram(const NanoMessageInfo& program) {
    // The instruction count starts from zero for each load, so the top-level instructions and
    // every rule registration share one budget.
    runtime_->resetInstructionCount();
    ScriptError error;
    ValueRef result = runtime_->executeStatements(messageList(program, instructionsSlot), error);
    if (error) {
        return failure(error);
    }
    if (valueIs<MSRPControlValue>(result.get())) {
        return platform::unexpected(platform::Error(MSRPEventEditingErrorCode::programEndsInControl, std::string()));
    }
    // Activities load in list order. The first failing rule stops loading, and rules registered
    // before it stay registered in this runtime.
    if (const NanoMessageInfo* activities = embeddedMessage(program, activitiesSlot)) {
        for (const NanoMessageInfo& activity : messageList(*activities, activityListSlot)) {
            loadActivityData(activity, error);
            if (error) {
                return failure(error);
            }
        }
    }
    // Collection runs first so that only what survives it counts against keptValuesLimit_.
    runtime_->collectGarbage();
    if (keptValues() > keptValuesLimit_) {
        return platform::unexpected(platform::Error(MSRPEventEditingErrorCode::programKeepsTooMuch, std::string()));
    }
    return {};
}

// Returns the used count of the run's budget. Every place it is read follows a collection or a
// startOver, so it counts what the program keeps.
std::size_t MSRPEventEditing::keptValues() const { return runtime_->objectManager().executionState().budget->used(); }

// Each statement runs on its own, so each result must be one rule map. An activity with three
// statements registers three rules under the same name and stops at the first error or non-map
// result.
void MSRPEventEditing::loadActivityData(const NanoMessageInfo& activity, ScriptError& error) {
    std::u16string name = utf16FromUtf8(text(activity, ruleNameSlot));
    std::span<const NanoMessageInfo> statements = messageList(activity, ruleStatementsSlot);
    for (std::size_t index = 0; index < statements.size(); ++index) {
        ValueRef value = runtime_->executeStatements(statements.subspan(index, 1), error);
        if (error) {
            return;
        }
        auto* rule = valueAs<MSRPMapValue>(value.get());
        if (rule == nullptr) {
            error.emplace(MSRPEventEditingErrorCode::ruleIsNotMap, std::string());
            return;
        }
        registerRuleWithName(name, Ref<MSRPMapValue>(rule), error);
        if (error) {
            return;
        }
    }
}

// The name must be bound to a function in the run scope. That function is called with the rule map
// as its only argument, under ActiveExecution for the run's state, and any error it raises is left
// in error.
void MSRPEventEditing::registerRuleWithName(std::u16string_view name, const Ref<MSRPMapValue>& rule,
                                            ScriptError& error) {
    Ref<MSRPScope> scope = runtime_->getRunScope();
    ValueRef bound = scope->valueForName(name);
    auto* function = valueAs<MSRPFunctionValue>(bound.get());
    if (function == nullptr) {
        error.emplace(MSRPEventEditingErrorCode::ruleIsNotFunction, std::string());
        return;
    }
    ActiveExecution active(runtime_->objectManager().executionState());
    function->invokeWithArguments(ValueList{ValueRef(rule)}, *scope, error);
}

// Returns true when the output event differs from the input or the run created events. On a script
// error it returns that error, with eventContext_ reset to the unedited input.
platform::Expected<bool> MSRPEventEditing::handleEvent(const MSRPEvent& event) {
    if (runtime_->objectManager().executionState().budget->isOver() || keptValues() > keptValuesLimit_) {
        // What the program kept from earlier events passes what it may keep
        // (or overruns its budget) even after collection: this event would
        // stop at once, or it would hold the memory for good. The program
        // starts over from its loaded state.
        startOver();
    }
    eventContext_.setInputEvent(event);
    // Each event starts with a fresh instruction count, so one costly event does not use up the
    // count of later ones.
    runtime_->resetInstructionCount();
    ScriptError error;
    {
        // The block ends the scope reference and ActiveExecution before startOver below replaces
        // the runtime they belong to.
        Ref<MSRPScope> scope = runtime_->getRunScope();
        ActiveExecution active(runtime_->objectManager().executionState());
        callbackHandler_.triggerCallbacksWithScope(*scope, eventContext_, error);
    }
    if (error && runtime_->objectManager().executionState().sizeLimitMet) {
        // A text or an array would have passed its size limit. When what
        // the program keeps grew to it, every later event would stop the
        // same way; which values led there cannot be told (a copy made in
        // the run carries a kept value's size), so the program starts over
        // from its loaded state. This event is written unedited below.
        startOver();
    } else {
        runtime_->collectGarbage();
        if (keptValues() > keptValuesLimit_) {
            // Nothing past the bound stays until the next event; this
            // event's outcome is kept as it is.
            MSRPEventContext outcome = eventContext_;
            startOver();
            eventContext_ = std::move(outcome);
        }
    }
    if (error) {
        // The caller writes the unedited event: nothing of this run stays.
        eventContext_.setInputEvent(event);
        hasEdits_ = false;
        return failure(error);
    }
    // hasEdits_ records only whether the output differs; created events alone still make the
    // result true.
    hasEdits_ = !eventContext_.outputEvent().isEqualToEvent(eventContext_.inputEvent());
    return hasEdits_ || hasCreatedEvents();
}

// Adds the remote config, app metadata and logger modules on top of the two the constructor
// records. Each creator runs once per runtime, so a startOver builds new module objects from the
// same captured callbacks.
std::shared_ptr<MSRPEventEditing> makeScriptEventEditing(MSREventEditingModules modules) {
    auto editing = std::make_shared<MSRPEventEditing>();
    editing->setModuleCreator(
        [lookup = std::move(modules.remoteConfigValue)] {
            return ValueRef(makeRef<MSRPKeyValueStore>(std::u16string(module_names::remoteConfig), lookup));
        },
        module_names::remoteConfig);
    editing->setModuleCreator(
        [facts = std::move(modules.appMetadata)] {
            return ValueRef(makeRef<MSRPObjectProvider>(std::u16string(module_names::appMetadata), [facts] {
                // With no metadata callback the dictionary starts empty. The platform and
                // package_name entries overwrite any the callback gave.
                platform::Value::Dictionary metadata = facts ? facts() : platform::Value::Dictionary();
                metadata.insert_or_assign("platform", std::string(kit::kApplePlatform));
                metadata.insert_or_assign("package_name", kit::mainBundle().bundleIdentifier());
                return platform::Value(std::move(metadata));
            }));
        },
        module_names::appMetadata);
    editing->setModuleCreator([] { return ValueRef(makeRef<MSRPMessageLogger>(std::make_shared<MSRScriptLogger>())); },
                              module_names::logger);
    return editing;
}

void installScriptEventEditing() {
    installEventEditingFactory([](MSREventEditingModules modules) -> std::shared_ptr<MSREventEditingInstance> {
        return makeScriptEventEditing(std::move(modules));
    });
}

}  // namespace kit::measurement::script
