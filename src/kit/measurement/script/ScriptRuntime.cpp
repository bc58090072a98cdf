/*
 * Runs script statements against a chain of scopes, sends each statement to a command evaluator,
 * and tracks container values for a mark-and-sweep collector. MSRPRuntime builds a root init scope
 * and a global child scope and makes both collector roots. It feeds statements, either converted
 * from message entities or given as values, through MSRPEvaluator to the registrar's dispatch. A
 * child scope copies its parent's object manager and execution state pointers when it is built, so
 * the manager must be set on a scope before its children are made. Containers made through the
 * manager's factory methods are tracked by index, so they can be forgotten, swept or released in
 * bulk.
 */
#include "kit/measurement/script/ScriptRuntime.h"

#include "EvaluatorSupport.h"
#include "kit/measurement/script/MSRPArrayValue.h"
#include "kit/measurement/script/MSRPRuntimeEntityConverter.h"
#include "kit/measurement/script/ScriptModules.h"
#include "kit/measurement/script/ScriptRoutines.h"
#include "kit/measurement/messages/NanoMessageInfo.h"

#include <algorithm>
#include <optional>

namespace kit::measurement::script {

// Execution state.

ExecutionState::ExecutionState()
    : budget(makeRef<LiveBudget>(limits::liveBudgetBytes)), registrar_(std::make_unique<MSRPCommandRegistrar>()) {}

ExecutionState::~ExecutionState() = default;

// Charges the units and turns a refused charge into a limitReached error, so callers can stop with
// a single boolean test.
bool ExecutionState::charge(std::uint64_t units, ScriptError& error) {
    if (!charge(units)) {
        setScriptError(error, ScriptErrorCode::limitReached);
        return false;
    }
    return true;
}

// Charges only while a run is active: with no state, or a state that is not running, the work is
// free and the call always succeeds.
bool chargeWork(ExecutionState* state, std::uint64_t units, ScriptError& error) {
    return state == nullptr || !state->isRunning() || state->charge(units, error);
}

// Fails only when a run is active and its live-memory budget is already over. It charges nothing
// itself, so it is meant to be called after new values have been made.
bool withinBudget(ExecutionState* state, ScriptError& error) {
    if (state != nullptr && state->isRunning() && state->budget->isOver()) {
        setScriptError(error, ScriptErrorCode::limitReached);
        return false;
    }
    return true;
}

// Records on the state that a size limit, not a time or work limit, ended the run, then sets the
// given error code. The flag is skipped when there is no state.
void failAtSizeLimit(ExecutionState* state, ScriptErrorCode code, ScriptError& error) {
    if (state != nullptr) {
        state->sizeLimitMet = true;
    }
    setScriptError(error, code);
}

// Variant for callers that cannot report an error: the charge is applied but a refusal is ignored,
// so an exceeded limit only shows up at the next checked step.
void chargeWork(ExecutionState* state, std::uint64_t units) noexcept {
    if (state != nullptr && state->isRunning()) {
        state->charge(units);
    }
}

// The object manager.

MSRPObjectManager::MSRPObjectManager() : state_(makeRef<ExecutionState>()) {}

// Detaches every object still tracked so that none keeps a manager_ pointer to this destroyed
// manager. Cleared entries are skipped.
MSRPObjectManager::~MSRPObjectManager() {
    for (Entry& entry : objects_) {
        if (entry.object != nullptr) {
            entry.object->manager_ = nullptr;
        }
    }
}

// The function keeps a counted reference to its defining scope (its closure). It is tracked for
// sweeping only when that scope has a manager; otherwise it lives by reference counting alone.
Ref<MSRPFunctionValue> MSRPObjectManager::functionValueWithFunctionName(std::u16string functionName,
                                                                        std::vector<std::u16string> parameterNames,
                                                                        ValueList statements,
                                                                        MSRPScope& definingScope) {
    auto function = makeRef<MSRPFunctionValue>(std::move(functionName), std::move(parameterNames),
                                               std::move(statements), Ref<MSRPScope>(&definingScope));
    if (MSRPObjectManager* manager = definingScope.objectManager()) {
        manager->addObject(function.get());
    }
    return function;
}

// Map values are tracked, and so can be swept, only when the scope has an object manager.
Ref<MSRPMapValue> MSRPObjectManager::mapValueWithScope(MSRPScope& scope) {
    auto map = makeRef<MSRPMapValue>(scope.executionState());
    if (MSRPObjectManager* manager = scope.objectManager()) {
        manager->addObject(map.get());
    }
    return map;
}

Ref<MSRPArrayValue> MSRPObjectManager::arrayValueWithScope(MSRPScope& scope) {
    return arrayValueWithArray(ValueList(), scope);
}

Ref<MSRPArrayValue> MSRPObjectManager::arrayValueWithArray(ValueList elements, MSRPScope& scope) {
    auto array = makeRef<MSRPArrayValue>(std::move(elements), scope.executionState());
    if (MSRPObjectManager* manager = scope.objectManager()) {
        manager->addObject(array.get());
    }
    return array;
}

// Copies the given range of elements into a new tracked array; the source array is not changed.
Ref<MSRPArrayValue> MSRPObjectManager::subarrayWithArray(const MSRPArrayValue& array, std::size_t location,
                                                         std::size_t length, MSRPScope& scope) {
    return arrayValueWithArray(array.subarrayWithRange({location, length}), scope);
}

// Null roots are ignored. Duplicates are not checked, so the same root may be marked more than
// once per collection.
void MSRPObjectManager::addRoot(MSRPMarkable* root) {
    if (root != nullptr) {
        roots_.push_back(root);
    }
}

// Removes every occurrence of the root; a pointer that was never added is a no-op.
void MSRPObjectManager::removeRoot(MSRPMarkable* root) {
    roots_.erase(std::remove(roots_.begin(), roots_.end(), root), roots_.end());
}

// Swept objects can be freed by collectGarbage when unreachable from the roots.
void MSRPObjectManager::addObject(MSRPContainerValue* object) { track(object, true); }

// Owned objects are never swept or reported by trackedObjects, but releaseAll still empties their
// contents.
void MSRPObjectManager::addOwnedObject(MSRPContainerValue* object) { track(object, false); }

// An object already tracked by any manager is left alone, so each object sits in at most one list.
// Its position is stored so forget can find its entry without a search.
void MSRPObjectManager::track(MSRPContainerValue* object, bool swept) {
    if (object == nullptr || object->manager_ != nullptr) {
        return;
    }
    object->manager_ = this;
    object->trackIndex_ = objects_.size();
    objects_.push_back(Entry{object, swept});
}

// Empties the entry in place instead of erasing it, so positions held by other objects stay valid
// until the next compaction. The match check ignores a stale index left from another list.
void MSRPObjectManager::forget(MSRPContainerValue* object) noexcept {
    if (object->trackIndex_ < objects_.size() && objects_[object->trackIndex_].object == object) {
        objects_[object->trackIndex_].object = nullptr;
    }
}

// Each collection uses a new epoch, so marks from earlier collections count as unmarked without a
// reset pass.
void MSRPObjectManager::collectGarbage() {
    ++epoch_;
    Marker marker(epoch_);
    for (MSRPMarkable* root : roots_) {
        marker.push(root);
    }
    marker.drain();
    // Frees during the sweep empty their entries in place; the list is
    // compacted afterwards.
    for (std::size_t position = 0; position < objects_.size(); ++position) {
        if (objects_[position].object == nullptr || !objects_[position].swept) {
            continue;
        }
        // The counted reference keeps the object alive while it sweeps itself, even if the sweep
        // drops the last other reference and calls forget on it.
        Ref<MSRPContainerValue> object(objects_[position].object);
        object->sweep(epoch_);
    }
    // Compaction keeps order and rewrites each survivor's index; for example, entries A, empty, B
    // become A at 0 and B at 1, and the list shrinks to 2.
    std::size_t kept = 0;
    for (std::size_t position = 0; position < objects_.size(); ++position) {
        if (objects_[position].object != nullptr) {
            objects_[kept] = objects_[position];
            objects_[kept].object->trackIndex_ = kept;
            ++kept;
        }
    }
    objects_.resize(kept);
}

// Empties every container, owned or swept, before detaching any of them, so references between
// containers are dropped while all are still reachable.
void MSRPObjectManager::releaseAll() {
    for (std::size_t position = 0; position < objects_.size(); ++position) {
        if (objects_[position].object == nullptr) {
            continue;
        }
        Ref<MSRPContainerValue> object(objects_[position].object);
        object->releaseContents();
    }
    for (Entry& entry : objects_) {
        if (entry.object != nullptr) {
            entry.object->manager_ = nullptr;
        }
    }
    objects_.clear();
    roots_.clear();
}

// Reports only live swept objects; owned objects and emptied entries are left out.
std::vector<MSRPContainerValue*> MSRPObjectManager::trackedObjects() const {
    std::vector<MSRPContainerValue*> tracked;
    for (const Entry& entry : objects_) {
        if (entry.object != nullptr && entry.swept) {
            tracked.push_back(entry.object);
        }
    }
    return tracked;
}

// Scopes.

MSRPScope::MSRPScope(Ref<MSRPScope> parentScope)
    : parent_(std::move(parentScope)),
      contents_(parent_ ? parent_->executionState() : nullptr),
      manager_(parent_ ? parent_->manager_ : nullptr),
      state_(parent_ ? parent_->state_ : nullptr) {}

MSRPScope::~MSRPScope() = default;

// The child holds a counted reference to this scope, so a parent chain stays alive as long as any
// child does.
Ref<MSRPScope> MSRPScope::createChildScope() { return makeRef<MSRPScope>(Ref<MSRPScope>(this)); }

// Searches this scope, then each ancestor, up to the root.
bool MSRPScope::hasName(std::u16string_view name) const {
    for (const MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
        if (scope->contents_.hasName(name)) {
            return true;
        }
    }
    return false;
}

// Defines the name in this scope only, which shadows any binding of the same name in an ancestor.
void MSRPScope::addValue(ValueRef value, std::u16string_view name) { contents_.setValue(std::move(value), name); }

void MSRPScope::addImmutableValue(ValueRef value, std::u16string_view name) {
    contents_.setImmutableValue(std::move(value), name);
}

// Assigns to the nearest scope that already holds the name, or defines it here when no scope does.
// If any scope between this one and the holder (holder excluded) is immutable, the assignment is
// dropped silently. For example, from immutable child C with x held by parent P, nothing changes;
// if C itself holds x, the loop does not run.
void MSRPScope::setValue(ValueRef value, std::u16string_view name) {
    MSRPScope* holder = scopeHoldingName(name);
    if (holder == nullptr) {
        holder = this;
    }
    for (MSRPScope* scope = this; scope != holder; scope = scope->parent_.get()) {
        if (scope->contents_.isImmutable()) {
            return;
        }
    }
    holder->contents_.setValue(std::move(value), name);
}

// The nearest binding wins; an unknown name yields undefined, not an error.
ValueRef MSRPScope::valueForName(std::u16string_view name) const {
    for (const MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
        if (MSRPRuntimeValue* value = scope->contents_.find(name)) {
            return ValueRef(value);
        }
    }
    return undefinedValue();
}

MSRPScope* MSRPScope::scopeHoldingName(std::u16string_view name) {
    for (MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
        if (scope->contents_.hasName(name)) {
            return scope;
        }
    }
    return nullptr;
}

// Marks the whole parent chain but stops at the first scope already marked in this epoch.
// Ancestors shared by many child scopes are therefore visited once per collection.
void MSRPScope::mark(Marker& marker) {
    for (MSRPScope* scope = this; scope != nullptr && scope->markEpoch_ != marker.epoch();
         scope = scope->parent_.get()) {
        scope->markEpoch_ = marker.epoch();
        scope->contents_.markValues(marker);
    }
}

// The runtime.

MSRPRuntime::MSRPRuntime()
    : initScope_(makeRef<MSRPScope>(nullptr)),
      apiProvider_(std::make_unique<MSRPDynamicProvider>()),
      objectManager_(makeRef<MSRPObjectManager>()) {
    // Must come before createChildScope, because the child copies its parent's manager when it is
    // built.
    initScope_->setObjectManager(objectManager_.get());
    globalScope_ = initScope_->createChildScope();
    objectManager_->addRoot(initScope_.get());
    objectManager_->addRoot(globalScope_.get());
    // require is an owned object: it is never swept, and the runtime's destructor empties it
    // through releaseAll.
    auto require = makeRef<MSRPRequire>(*apiProvider_, *objectManager_);
    objectManager_->addOwnedObject(require.get());
    globalScope_->setValue(require, module_names::require);
    setModuleCreator([] { return ValueRef(makeRef<MSRPRuntimePlatform>()); }, module_names::platform);
    // Starts the runtime with a fresh instruction count.
    resetInstructionCount();
}

MSRPRuntime::~MSRPRuntime() {
    // Functions stored in the scopes that define them are cycles: release
    // every container first, then the scopes' own contents.
    objectManager_->releaseAll();
    // releaseAll has already cleared the manager's root list, so the scopes are emptied here
    // directly.
    globalScope_->releaseContents();
    initScope_->releaseContents();
}

void MSRPRuntime::setModuleCreator(ModuleCreator creator, std::u16string_view name) {
    apiProvider_->setModuleCreator(std::move(creator), name);
}

// The state is held as running for the whole batch, so work charges and limits apply across all
// statements. The result is the last statement's value. A conversion error returns undefined,
// while an evaluation error returns whatever that statement produced.
ValueRef MSRPRuntime::executeStatements(std::span<const NanoMessageInfo> entities, ScriptError& error) {
    ExecutionState& state = objectManager_->executionState();
    ActiveExecution active(state);
    ValueRef result = undefinedValue();
    for (const NanoMessageInfo& entity : entities) {
        ValueRef statement = MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, &state, error);
        if (error) {
            return undefinedValue();
        }
        result = MSRPEvaluator::evaluateStatement(statement, *globalScope_, error);
        if (error) {
            return result;
        }
    }
    return result;
}

// Same as executeStatements but for statements that are already runtime values, so there is no
// conversion step.
ValueRef MSRPRuntime::executeValues(std::span<const ValueRef> statements, ScriptError& error) {
    ActiveExecution active(objectManager_->executionState());
    ValueRef result = undefinedValue();
    for (const ValueRef& statement : statements) {
        result = MSRPEvaluator::evaluateStatement(statement, *globalScope_, error);
        if (error) {
            return result;
        }
    }
    return result;
}

// Each call gives a new child of the global scope: names defined there with addValue stay out of
// the global scope, but setValue on a global name still writes through to it.
Ref<MSRPScope> MSRPRuntime::getRunScope() { return globalScope_->createChildScope(); }

std::int32_t MSRPRuntime::getInstructionCount() const {
    return toInt32Value(static_cast<double>(objectManager_->executionState().instructionCount));
}

void MSRPRuntime::resetInstructionCount() { objectManager_->executionState().resetRun(); }

// Evaluators and dispatch.

ValueRef MSRPCommandEvaluator::evaluateCommand(std::u16string_view, const ValueList&, MSRPScope&, ScriptError&) {
    // The base evaluator supports no commands, so every command yields undefined.
    return undefinedValue();
}

std::vector<std::u16string> MSRPCommandEvaluator::allSupportedCommands() const { return {}; }

// The handler table is copied, so the caller's span need not outlive the evaluator.
MSRPTableCommandEvaluator::MSRPTableCommandEvaluator(Arguments arguments, std::span<const Command> handlers)
    : arguments_(arguments), handlers_(handlers.begin(), handlers.end()) {}

// Linear search where the first entry with a matching code wins; null means the table does not
// support the command.
MSRPCommandEvaluator::Handler MSRPTableCommandEvaluator::handlerFor(std::u16string_view command) const {
    for (const Command& entry : handlers_) {
        if (entry.code == command) {
            return entry.handler;
        }
    }
    return nullptr;
}

ValueRef MSRPTableCommandEvaluator::evaluateCommand(std::u16string_view command, const ValueList& arguments,
                                                    MSRPScope& scope, ScriptError& error) {
    Handler handler = handlerFor(command);
    if (handler == nullptr) {
        return undefinedValue();
    }
    return run(handler, arguments, scope, error);
}

std::vector<std::u16string> MSRPTableCommandEvaluator::allSupportedCommands() const {
    std::vector<std::u16string> commands;
    for (const Command& entry : handlers_) {
        commands.emplace_back(entry.code);
    }
    return commands;
}

// The mode decides what the handler receives. unevaluated passes the raw argument statements, so
// the handler controls if and when they run. countedThenEvaluated first requires exactly two
// arguments, then evaluates them. evaluated evaluates every argument in order and stops at the
// first error.
ValueRef MSRPTableCommandEvaluator::run(Handler handler, const ValueList& arguments, MSRPScope& scope,
                                        ScriptError& error) const {
    switch (arguments_) {
    case Arguments::unevaluated:
        return handler(arguments, scope, error);
    case Arguments::countedThenEvaluated:
        if (!requireArgumentCount(arguments, 2, error)) {
            return undefinedValue();
        }
        [[fallthrough]];
    case Arguments::evaluated:
        break;
    }
    ValueList values = evaluateArgumentList(arguments, scope, error);
    if (error) {
        return undefinedValue();
    }
    return handler(values, scope, error);
}

// Treats the command as a name in the scope chain: a function bound there is invoked with the
// unevaluated arguments and the calling scope. Any other value, or no binding, yields undefined.
ValueRef MSRPFunctionEvaluator::evaluateCommand(std::u16string_view command, const ValueList& arguments,
                                                MSRPScope& scope, ScriptError& error) {
    ValueRef value = scope.valueForName(command);
    if (auto* function = valueAs<MSRPFunctionValue>(value.get())) {
        return function->invokeWithArguments(arguments, scope, error);
    }
    return undefinedValue();
}

namespace {

// The built-in evaluators: made once, holding nothing but their constant
// handler tables, so every runtime's registrar shares them.
const std::vector<std::unique_ptr<MSRPTableCommandEvaluator>>& builtInEvaluators() {
    // Built once on first use and never destroyed, so references that registrars hold to these
    // evaluators stay valid for the life of the process. The order matters: registerEvaluator lets
    // a later evaluator replace an earlier one for the same command.
    static const auto* const evaluators = [] {
        auto* made = new std::vector<std::unique_ptr<MSRPTableCommandEvaluator>>();
        made->push_back(makeBitwiseCommandEvaluator());
        made->push_back(makeComparisonCommandEvaluator());
        made->push_back(makeControlCommandEvaluator());
        made->push_back(makeLogicalCommandEvaluator());
        made->push_back(makeLoopCommandEvaluator());
        made->push_back(makeMathCommandEvaluator());
        made->push_back(makeVariableCommandEvaluator());
        return made;
    }();
    return *evaluators;
}

}  // namespace

MSRPCommandRegistrar::MSRPCommandRegistrar() {
    for (const auto& evaluator : builtInEvaluators()) {
        registerEvaluator(*evaluator);
    }
}

// One shared registrar holding only the built-in evaluators, made on first use and never
// destroyed.
const MSRPCommandRegistrar& MSRPCommandRegistrar::builtIn() {
    static const MSRPCommandRegistrar* const registrar = new MSRPCommandRegistrar();
    return *registrar;
}

// A command whose operation code falls inside the table gets a direct slot. For table evaluators,
// the slot also caches the handler so dispatch can skip the name lookup. Other commands go to the
// name map. Re-registering a command replaces the earlier evaluator, and a command moving into a
// slot is erased from the name map.
void MSRPCommandRegistrar::registerEvaluator(MSRPCommandEvaluator& evaluator) {
    auto* table = dynamic_cast<MSRPTableCommandEvaluator*>(&evaluator);
    for (const std::u16string& command : evaluator.allSupportedCommands()) {
        MSRPStatementValue probe(command, {});
        int code = probe.operationCode();
        if (code >= 0 && code < tableSize) {
            slots_[code] = Slot{&evaluator, table, table != nullptr ? table->handlerFor(command) : nullptr};
            named_.erase(command);
        } else {
            named_[command] = &evaluator;
        }
    }
}

// Uses the same code lookup as registration, so it finds the evaluator that evaluateStatement
// would use for a slotted command.
MSRPCommandEvaluator* MSRPCommandRegistrar::evaluatorForCommand(std::u16string_view command) const {
    MSRPStatementValue probe(std::u16string(command), {});
    int code = probe.operationCode();
    if (code >= 0 && code < tableSize) {
        return slots_[code].evaluator;
    }
    auto found = named_.find(std::u16string(command));
    return found == named_.end() ? nullptr : found->second;
}

ValueRef MSRPCommandRegistrar::evaluateStatement(const ValueRef& value, MSRPScope& scope, ExecutionState* state,
                                                 ScriptError& error) const {
    // Every value counts as an instruction, plain literals included, and the limit is checked
    // before the count rises. For example, with a limit of 3, the fourth evaluation fails with
    // limitReached.
    if (state != nullptr) {
        if (state->instructionCount >= limits::instructionLimit || state->isExhausted()) {
            setScriptError(error, ScriptErrorCode::limitReached);
            return undefinedValue();
        }
        ++state->instructionCount;
    }
    auto* statement = valueAs<MSRPStatementValue>(value.get());
    // Values that are not statements, such as numbers or strings, evaluate to themselves.
    if (statement == nullptr) {
        return value;
    }
    DepthGuard depth(state);
    if (!depth.check(error)) {
        return undefinedValue();
    }
    // A nested call starts a run only when none is active, so the outermost evaluation owns the
    // running state.
    std::optional<ActiveExecution> active;
    if (state != nullptr && !state->isRunning()) {
        active.emplace(*state);
    }
    int code = statement->operationCode();
    if (code >= 0 && code < tableSize && slots_[code].evaluator != nullptr) {
        const Slot& slot = slots_[code];
        if (slot.table != nullptr && slot.handler != nullptr) {
            return slot.table->run(slot.handler, statement->arguments(), scope, error);
        }
        return slot.evaluator->evaluateCommand(statement->functionName(), statement->arguments(), scope, error);
    }
    // Only statements without an operation code are looked up by name. A code inside the table
    // whose slot is empty falls straight to the function evaluator.
    if (code < 0 && !named_.empty()) {
        auto found = named_.find(statement->functionName());
        if (found != named_.end()) {
            return found->second->evaluateCommand(statement->functionName(), statement->arguments(), scope, error);
        }
    }
    // Anything no registered evaluator claims is tried as a call to a script function bound in
    // scope.
    return functionEvaluator_.evaluateCommand(statement->functionName(), statement->arguments(), scope, error);
}

// Stops at the first error, returning undefined rather than the partial result. It also stops at
// the first control value, returning it so an enclosing statement can act on it.
ValueRef MSRPEvaluator::executeStatements(std::span<const ValueRef> statements, MSRPScope& scope, ScriptError& error) {
    ValueRef result = undefinedValue();
    for (const ValueRef& statement : statements) {
        result = evaluateStatement(statement, scope, error);
        if (error) {
            return undefinedValue();
        }
        if (valueIs<MSRPControlValue>(result.get())) {
            return result;
        }
    }
    return result;
}

}  // namespace kit::measurement::script
