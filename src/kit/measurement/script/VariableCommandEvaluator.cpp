/*
 * Implements the script commands for assignment, declarations, array and object literals, variable
 * reads, property reads and writes, typeof, and the undefined and null literals. Each function
 * receives already evaluated arguments as a ValueList, the current scope and a shared ScriptError.
 * On failure it sets that error and returns an undefined or failWith result, so callers must test
 * the error rather than the value. The functions are collected in the variableCommands table under
 * their command codes, and makeVariableCommandEvaluator wraps that table in an
 * MSRPTableCommandEvaluator.
 */
#include "EvaluatorSupport.h"

// Variables, literals and properties: every argument arrives evaluated.
namespace kit::measurement::script {

namespace {

using Arguments = MSRPTableCommandEvaluator::Arguments;
using Command = MSRPCommandEvaluator::Command;

// Takes a name string and then the value. Only a name that scopeHoldingName can find is assigned;
// an undeclared name fails instead of creating a variable. The assigned value is the result.
ValueRef assign(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(values, 2, error)) {
        return undefinedValue();
    }
    const MSRPStringValue* name = stringArgument(values[0]);
    if (name == nullptr) {
        return failWith(error, ScriptErrorCode::wrongArgumentKind);
    }
    if (scope.scopeHoldingName(name->value()) == nullptr) {
        return failWith(error, ScriptErrorCode::assignmentToUndeclaredName);
    }
    scope.setValue(values[1], name->value());
    return values[1];
}

// Every argument is a name, declared as undefined. A non-string argument stops the loop, but the
// names before it stay declared.
ValueRef declareVariables(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    for (const ValueRef& value : values) {
        const MSRPStringValue* name = stringArgument(value);
        if (name == nullptr) {
            return failWith(error, ScriptErrorCode::wrongArgumentKind);
        }
        scope.addValue(undefinedValue(), name->value());
    }
    return undefinedValue();
}

// Arguments come in name, value pairs, so four values declare constants from positions 0 and 2. An
// odd count fails before anything is declared. A bad name in a later pair leaves the earlier pairs
// declared.
ValueRef declareConstants(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (values.size() % 2 != 0) {
        return failWith(error, ScriptErrorCode::wrongArgumentCount);
    }
    for (std::size_t position = 0; position < values.size(); position += 2) {
        const MSRPStringValue* name = stringArgument(values[position]);
        if (name == nullptr) {
            return failWith(error, ScriptErrorCode::wrongArgumentKind);
        }
        scope.addImmutableValue(values[position + 1], name->value());
    }
    return undefinedValue();
}

ValueRef arrayLiteral(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    // The check is strictly greater, so a list of exactly maximumArrayLength elements still
    // becomes an array.
    if (values.size() > limits::maximumArrayLength) {
        failAtSizeLimit(scope.executionState(), ScriptErrorCode::invalidArrayLength, error);
        return undefinedValue();
    }
    return MSRPObjectManager::arrayValueWithArray(values, scope);
}

// Arguments are key, value pairs, and a key of any kind is converted to text. A repeated key is
// set again, in argument order.
ValueRef objectLiteral(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (values.size() % 2 != 0) {
        return failWith(error, ScriptErrorCode::wrongArgumentCount);
    }
    Ref<MSRPMapValue> map = MSRPObjectManager::mapValueWithScope(scope);
    for (std::size_t position = 0; position < values.size(); position += 2) {
        std::u16string key = values[position]->stringValueOrError(error);
        // A key that cannot become text discards the partly filled map.
        if (error) {
            return undefinedValue();
        }
        map->setValue(values[position + 1], key);
    }
    return map;
}

ValueRef readVariable(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(values, 1, error)) {
        return undefinedValue();
    }
    const MSRPStringValue* name = stringArgument(values[0]);
    if (name == nullptr) {
        return failWith(error, ScriptErrorCode::wrongArgumentKind);
    }
    return scope.valueForName(name->value());
}

// Dispatches on the object's kind. Arrays take the key value as it is. Maps and functions take the
// key as text. Strings answer "length" and single-character indexes. Any other object answers
// undefined.
ValueRef getProperty(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(values, 2, error)) {
        return undefinedValue();
    }
    MSRPRuntimeValue& object = *values[0];
    const MSRPRuntimeValue& key = *values[1];
    if (auto* array = valueAs<MSRPArrayValue>(&object)) {
        return array->valueForProperty(key, error);
    }
    if (auto* map = valueAs<MSRPMapValue>(&object)) {
        std::u16string name = key.stringValueOrError(error);
        return error ? undefinedValue() : map->valueForProperty(name);
    }
    if (auto* function = valueAs<MSRPFunctionValue>(&object)) {
        std::u16string name = key.stringValueOrError(error);
        return error ? undefinedValue() : function->valueForProperty(name);
    }
    if (auto* string = valueAs<MSRPStringValue>(&object)) {
        std::u16string name = key.stringValueOrError(error);
        if (error) {
            return undefinedValue();
        }
        const std::u16string& text = string->value();
        // Counts UTF-16 code units, so a character stored as a surrogate pair counts as 2.
        if (name == u"length") {
            return numberValue(static_cast<double>(text.size()), scope.executionState());
        }
        // When isIndexValue accepts the key, "abc" with key 1 yields "b". Key 3 is not below the
        // size of 3, so it falls through to undefined.
        if (isIndexValue(key)) {
            double index = key.doubleValueOrError(error);
            if (!error && index < static_cast<double>(text.size())) {
                return makeRef<MSRPStringValue>(std::u16string(1, text[static_cast<std::size_t>(index)]),
                                                scope.executionState());
            }
        }
        return undefinedValue();
    }
    return undefinedValue();
}

// The arguments are the object, the key and the value. Arrays receive the key value itself; maps
// and functions receive it as text. For any other kind nothing is stored, yet the value is still
// returned.
ValueRef setProperty(const ValueList& values, MSRPScope&, ScriptError& error) {
    if (!requireArgumentCount(values, 3, error)) {
        return undefinedValue();
    }
    MSRPRuntimeValue& object = *values[0];
    if (isNothing(object)) {
        return failWith(error, ScriptErrorCode::propertyStoreOnNothing);
    }
    if (auto* array = valueAs<MSRPArrayValue>(&object)) {
        array->setValue(values[2], *values[1], error);
        return error ? undefinedValue() : values[2];
    }
    if (valueIs<MSRPMapValue>(&object) || valueIs<MSRPFunctionValue>(&object)) {
        std::u16string name = values[1]->stringValueOrError(error);
        if (error) {
            return undefinedValue();
        }
        if (auto* map = valueAs<MSRPMapValue>(&object)) {
            map->setValue(values[2], name);
        } else {
            valueAs<MSRPFunctionValue>(&object)->setValue(values[2], name);
        }
    }
    return values[2];
}

ValueRef typeOf(const ValueList& values, MSRPScope& scope, ScriptError& error) {
    if (!requireArgumentCount(values, 1, error)) {
        return undefinedValue();
    }
    std::u16string_view name = u"object";
    // Any kind not named in the switch answers "object".
    switch (values[0]->kind()) {
    case MSRPRuntimeValue::Kind::booleanValue:
        name = u"boolean";
        break;
    case MSRPRuntimeValue::Kind::functionValue:
        name = u"function";
        break;
    case MSRPRuntimeValue::Kind::numberValue:
        name = u"number";
        break;
    case MSRPRuntimeValue::Kind::stringValue:
        name = u"string";
        break;
    case MSRPRuntimeValue::Kind::undefinedValue:
        name = u"undefined";
        break;
    default:
        break;
    }
    return makeRef<MSRPStringValue>(std::u16string(name), scope.executionState());
}

ValueRef undefinedLiteral(const ValueList&, MSRPScope&, ScriptError&) { return undefinedValue(); }
ValueRef nullLiteral(const ValueList&, MSRPScope&, ScriptError&) { return nullValue(); }

// Command codes are strings. Codes 16 and 17 both lead to getProperty.
constexpr Command variableCommands[] = {
    {u"3", assign},        {u"41", declareVariables}, {u"52", declareConstants}, {u"7", arrayLiteral},
    {u"8", objectLiteral}, {u"15", readVariable},     {u"16", getProperty},      {u"17", getProperty},
    {u"43", setProperty},  {u"40", typeOf},           {u"44", undefinedLiteral}, {u"45", nullLiteral},
};

}  // namespace

std::unique_ptr<MSRPTableCommandEvaluator> makeVariableCommandEvaluator() {
    return std::make_unique<MSRPTableCommandEvaluator>(Arguments::evaluated, variableCommands);
}

}  // namespace kit::measurement::script
