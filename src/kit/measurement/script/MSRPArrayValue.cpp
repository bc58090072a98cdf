/*
 * Implements the script array value: a vector of slots plus a map of named properties. Holes are
 * marked by one shared, immortal marker object. Every key passes through classifyKey first and is
 * routed to the length, to a slot or to the property map. The array's memory charge is held equal
 * to its slot count times slotCost by calling rechargeBudget after each size change. Longer
 * operations also meter their work through chargeWork. Sorting copies the slots, merge-sorts their
 * positions with a SortComparison object that keeps the first error, and then installs the result
 * with replaceSlots.
 */
#include "kit/measurement/script/MSRPArrayValue.h"

#include "ScriptInternal.h"
#include "kit/measurement/script/ScriptRoutines.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kit::measurement::script {

namespace {

enum class KeyKind { length, index, name };

struct ArrayKey {
    KeyKind kind = KeyKind::name;
    // Filled only for index keys.
    double index = 0;  // whole and non-negative; may exceed every length
    std::u16string name;
};

// Numbers and strings reading as whole non-negative numbers are indexes;
// "length" given as a string is the length; the rest are names.
ArrayKey classifyKey(const MSRPRuntimeValue& key, ScriptError& error) {
    ArrayKey result;
    // Only the string "length" is special; this is checked before the numeric reading.
    if (const auto* string = valueAs<MSRPStringValue>(&key); string != nullptr && string->value() == u"length") {
        result.kind = KeyKind::length;
        return result;
    }
    if (valueIs<MSRPNumberValue>(&key) || valueIs<MSRPStringValue>(&key)) {
        double number = key.doubleValueOrError(error);
        if (error) {
            return result;
        }
        if (std::isfinite(number) && number >= 0 && std::trunc(number) == number) {
            result.kind = KeyKind::index;
            result.index = number;
            return result;
        }
    }
    // A failed index test falls through to here, so a number such as 2.5 is used as a name in its
    // text form.
    result.name = key.stringValueOrError(error);
    return result;
}

// Holes are recognised by pointer identity with the one marker, not by any value.
bool isHole(const ValueRef& slot) noexcept { return slot.get() == MSRPArrayValue::emptyValue(); }

// Immortal, so arrays on several threads can share it.
class HoleMarker final : public MSRPRuntimeValue {
public:
    HoleMarker() { makeImmortal(); }
};

}  // namespace

MSRPArrayValue::MSRPArrayValue(ExecutionState* run)
    : MSRPContainerValue(valueKind, run), propertyMap_(std::make_unique<MSRPPropertyMap>(run)) {}

MSRPArrayValue::MSRPArrayValue(ValueList elements, ExecutionState* run) : MSRPArrayValue(run) {
    elements_ = std::move(elements);
    // Charges the budget for the slots just adopted.
    rechargeBudget();
}

MSRPArrayValue::~MSRPArrayValue() {
    // Gives back whatever this array still has charged, so the budget balances when the array goes
    // away.
    if (ExecutionState* run = runState()) {
        run->budget->refund(charged_);
    }
}

// Created once and never deleted. Every hole in every array points to this object.
MSRPRuntimeValue* MSRPArrayValue::emptyValue() {
    static MSRPRuntimeValue* const marker = new HoleMarker();
    return marker;
}

// Refunds the previous charge and then charges the current size, so charged_ always matches the
// slot count. With a slot cost of k, growing from 3 to 5 slots refunds 3k and charges 5k.
void MSRPArrayValue::rechargeBudget() {
    ExecutionState* run = runState();
    if (run == nullptr) {
        return;
    }
    std::size_t cost = elements_.size() * limits::slotCost;
    run->budget->refund(charged_);
    run->budget->charge(cost);
    charged_ = cost;
}

void MSRPArrayValue::replaceSlots(ValueList slots) {
    // The old slots stay alive in a local until the new list and the charge are in place.
    ValueList old = std::exchange(elements_, std::move(slots));
    rechargeBudget();
}

std::u16string MSRPArrayValue::stringValueWithSeparator(std::u16string_view separator, ScriptError& error) const {
    ValueWalk walk(runState());
    return textWithSeparator(separator, walk, error);
}

std::u16string MSRPArrayValue::textWithSeparator(std::u16string_view separator, ValueWalk& walk,
                                                 ScriptError& error) const {
    // An empty array gives an empty text before any depth or cycle bookkeeping happens.
    if (elements_.empty()) {
        return {};
    }
    DepthGuard depth(walk.depth());
    if (!depth.check(error)) {
        return {};
    }
    ValueWalk::Text text(walk.texts(), this);
    // An array met again during the same walk contributes nothing, so a self-containing array ends
    // without recursing forever.
    if (text.alreadySeen()) {
        return {};
    }
    // Holds a reference to this array for the duration of the loop, since element conversions run
    // while the loop is still reading elements_.
    Ref<MSRPArrayValue> self(const_cast<MSRPArrayValue*>(this));
    std::u16string result;
    for (std::size_t position = 0; position < elements_.size(); ++position) {
        if (position > 0) {
            result += separator;
        }
        // The slot is copied rather than referenced, so the element stays held even if elements_
        // changes during its conversion.
        ValueRef slot = elements_[position];
        // Holes, undefined and null leave an empty place between separators. For example, an array
        // of 1, a hole and 3 joined with "," gives "1,,3".
        if (!isHole(slot) && !valueIs<MSRPUndefinedValue>(slot.get()) && !valueIs<MSRPNullValue>(slot.get())) {
            // Only arrays nest in a text: they go on with this walk.
            const auto* nested = valueAs<MSRPArrayValue>(slot.get());
            std::u16string part =
                nested != nullptr ? nested->textWithSeparator(u",", walk, error) : slot->stringValueOrError(error);
            if (error) {
                return {};
            }
            result += part;
        }
        // Each position costs one unit plus the separator length, and the length limit is checked
        // after every append.
        if (!chargeWork(runState(), 1 + separator.size(), error)) {
            return {};
        }
        if (result.size() > limits::maximumStringLength) {
            failAtSizeLimit(runState(), ScriptErrorCode::limitReached, error);
            return {};
        }
        // Ends the join early if the array became shorter while an element was being converted.
        if (position >= elements_.size()) {
            break;
        }
    }
    chargeWork(runState(), result.size(), error);
    return result;
}

void MSRPArrayValue::setLength(double length, ScriptError& error) {
    // The length must be a finite, whole, non-negative number; 2.5, -1 and NaN all give
    // invalidArrayLength.
    if (!(std::isfinite(length) && length >= 0 && std::trunc(length) == length)) {
        setScriptError(error, ScriptErrorCode::invalidArrayLength);
        return;
    }
    if (length > static_cast<double>(limits::maximumArrayLength)) {
        failAtSizeLimit(runState(), ScriptErrorCode::invalidArrayLength, error);
        return;
    }
    auto newLength = static_cast<std::size_t>(length);
    if (newLength > elements_.size()) {
        if (!chargeWork(runState(), newLength - elements_.size(), error)) {
            return;
        }
        // Growing fills the new positions with holes and charges one unit of work for each added
        // slot.
        elements_.resize(newLength, ValueRef(emptyValue()));
    } else {
        // The removed tail is moved into a local and released only after the resize and the
        // recharge.
        ValueList dropped(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(newLength)),
                          std::make_move_iterator(elements_.end()));
        elements_.resize(newLength);
    }
    rechargeBudget();
}

ValueRef MSRPArrayValue::valueForProperty(const MSRPRuntimeValue& key, ScriptError& error) const {
    ArrayKey classified = classifyKey(key, error);
    if (error) {
        return undefinedValue();
    }
    switch (classified.kind) {
    case KeyKind::length:
        return numberValue(static_cast<double>(elements_.size()), runState());
    case KeyKind::index:
        if (classified.index < static_cast<double>(elements_.size())) {
            const ValueRef& slot = elements_[static_cast<std::size_t>(classified.index)];
            // Both holes and indexes past the end read as undefined.
            return isHole(slot) ? undefinedValue() : slot;
        }
        return undefinedValue();
    case KeyKind::name:
        break;
    }
    return propertyMap_ ? propertyMap_->valueForName(classified.name) : undefinedValue();
}

void MSRPArrayValue::setValue(ValueRef value, const MSRPRuntimeValue& key, ScriptError& error) {
    ArrayKey classified = classifyKey(key, error);
    if (error) {
        return;
    }
    switch (classified.kind) {
    case KeyKind::length: {
        // A "length" assignment requires an index-like value before it is converted and applied
        // through setLength.
        if (!isIndexValue(*value)) {
            setScriptError(error, ScriptErrorCode::invalidArrayLength);
            return;
        }
        double length = value->doubleValueOrError(error);
        if (!error) {
            setLength(length, error);
        }
        return;
    }
    case KeyKind::index: {
        // The index is bounded before it is cast to size_t, so huge indexes fail instead of
        // overflowing.
        if (classified.index >= static_cast<double>(limits::maximumArrayLength)) {
            failAtSizeLimit(runState(), ScriptErrorCode::invalidArrayLength, error);
            return;
        }
        auto index = static_cast<std::size_t>(classified.index);
        if (index >= elements_.size()) {
            // Writing past the end grows the array first. Setting index 5 in a two-slot array
            // makes the length 6, with slots 2 to 4 as holes.
            setLength(static_cast<double>(index) + 1, error);
            if (error) {
                return;
            }
        }
        // The replaced element is released only after the new one is stored.
        ValueRef old = std::exchange(elements_[index], std::move(value));
        return;
    }
    case KeyKind::name:
        break;
    }
    if (propertyMap_) {
        propertyMap_->setValue(std::move(value), classified.name);
    }
}

void MSRPArrayValue::removeValueForProperty(const MSRPRuntimeValue& key, ScriptError& error) {
    ArrayKey classified = classifyKey(key, error);
    if (error) {
        return;
    }
    // Deleting an index leaves a hole and keeps the length unchanged; out-of-range indexes are
    // ignored.
    if (classified.kind == KeyKind::index) {
        if (classified.index < static_cast<double>(elements_.size())) {
            ValueRef old = std::exchange(elements_[static_cast<std::size_t>(classified.index)], ValueRef(emptyValue()));
        }
        return;
    }
    if (propertyMap_) {
        // A "length" key is passed to the property map under that name; the array's length itself
        // is never removed.
        propertyMap_->removeValueForName(classified.kind == KeyKind::length ? u"length" : classified.name);
    }
}

bool MSRPArrayValue::hasProperty(const MSRPRuntimeValue& key, ScriptError& error) const {
    ArrayKey classified = classifyKey(key, error);
    if (error) {
        return false;
    }
    if (classified.kind == KeyKind::index) {
        // A hole counts as absent, even though it lies inside the length.
        return classified.index < static_cast<double>(elements_.size()) &&
               !isHole(elements_[static_cast<std::size_t>(classified.index)]);
    }
    return propertyMap_ && propertyMap_->hasName(classified.kind == KeyKind::length ? u"length" : classified.name);
}

std::vector<std::u16string> MSRPArrayValue::allPropertyNames() const {
    // Named properties come first, then the index of each non-hole slot in text form.
    std::vector<std::u16string> names = propertyMap_ ? propertyMap_->allNames() : std::vector<std::u16string>{};
    chargeWork(runState(), elements_.size());
    for (std::size_t position = 0; position < elements_.size(); ++position) {
        if (!isHole(elements_[position])) {
            names.push_back(numberToString(static_cast<double>(position)));
        }
    }
    return names;
}

ValueList MSRPArrayValue::allElements() const {
    chargeWork(runState(), elements_.size());
    ValueList elements;
    elements.reserve(elements_.size());
    for (const ValueRef& slot : elements_) {
        // Holes are turned into undefined in the copy that is returned.
        elements.push_back(isHole(slot) ? undefinedValue() : slot);
    }
    return elements;
}

ValueList MSRPArrayValue::subarrayWithRange(Range range) const {
    // Both ends are clamped to the current size. With 5 slots, location 3 and length 10 give start
    // 3 and length 2. Holes are copied as the marker itself.
    std::size_t start = std::min(range.location, elements_.size());
    std::size_t length = std::min(range.length, elements_.size() - start);
    chargeWork(runState(), length);
    return ValueList(elements_.begin() + static_cast<std::ptrdiff_t>(start),
                     elements_.begin() + static_cast<std::ptrdiff_t>(start + length));
}

std::u16string MSRPArrayValue::stringValueOrError(ScriptError& error) const {
    return stringValueWithSeparator(u",", error);
}

// The number is read from the joined text, so an array converts the way its comma-joined text
// does.
double MSRPArrayValue::doubleValueOrError(ScriptError& error) const {
    std::u16string text = stringValueOrError(error);
    if (error) {
        return std::nan("");
    }
    return stringToNumber(text);
}

// An array is always true, even when it is empty.
bool MSRPArrayValue::booleanValueOrError(ScriptError&) const { return true; }

ValueRef MSRPArrayValue::applyWithName(std::u16string_view name, const ValueList& arguments, MSRPScope& scope,
                                       ScriptError& error) {
    Ref<MSRPArrayValue> self(this);
    // A named property takes precedence over the built-in array methods; if it is not a function,
    // the call fails with noSuchMethod.
    if (MSRPRuntimeValue* property = propertyMap_ ? propertyMap_->find(name) : nullptr) {
        Ref<MSRPFunctionValue> function(valueAs<MSRPFunctionValue>(property));
        if (!function) {
            setScriptError(error, ScriptErrorCode::noSuchMethod);
            return undefinedValue();
        }
        return function->invokeWithArguments(arguments, scope, error);
    }
    return evaluateArrayMethod(name, *this, arguments, scope, error);
}

bool MSRPArrayValue::isEqualTo(const MSRPRuntimeValue& other, ValueWalk& walk) const {
    // The identity check comes first, so an array always equals itself without walking it.
    if (this == &other) {
        return true;
    }
    const auto* array = valueAs<MSRPArrayValue>(&other);
    if (array == nullptr || array->elements_.size() != elements_.size()) {
        return false;
    }
    DepthGuard depth(walk.depth());
    // When the nesting is too deep, the arrays are reported as unequal without setting an error.
    if (!depth.ok()) {
        return false;
    }
    ValueWalk::Pair pair(walk.pairs(), {this, array});
    // A pair already under comparison is treated as equal, which ends cycles between two arrays.
    if (pair.alreadySeen()) {
        return true;
    }
    chargeWork(runState(), elements_.size());
    for (std::size_t position = 0; position < elements_.size() && position < array->elements_.size(); ++position) {
        if (!elements_[position]->isEqualTo(*array->elements_[position], walk)) {
            return false;
        }
    }
    return elements_.size() == array->elements_.size();
}

// Only the first call in a marking pass proceeds. The property map's values are marked, and
// elements are pushed onto the marker only when they are containers.
void MSRPArrayValue::mark(Marker& marker) {
    if (!beginMark(marker)) {
        return;
    }
    if (propertyMap_) {
        propertyMap_->markValues(marker);
    }
    for (const ValueRef& slot : elements_) {
        if (slot->isContainer()) {
            marker.push(slot.get());
        }
    }
}

void MSRPArrayValue::releaseContents() {
    // The map and the slots are moved into locals so that they are released after the array is
    // empty and its charge refunded. The clear leaves the moved-from vector in a known empty
    // state.
    std::unique_ptr<MSRPPropertyMap> properties = std::move(propertyMap_);
    ValueList slots = std::move(elements_);
    elements_.clear();
    rechargeBudget();
}

bool MSRPArrayValue::canGrowBy(std::size_t added, ScriptError& error) const {
    // The test is written as a subtraction from the maximum, so adding a huge count cannot
    // overflow. The min also keeps the subtraction valid if the size already exceeds the maximum.
    if (added > limits::maximumArrayLength - std::min(elements_.size(), limits::maximumArrayLength)) {
        failAtSizeLimit(runState(), ScriptErrorCode::invalidArrayLength, error);
        return false;
    }
    return true;
}

namespace {

// One sort's comparison. The first error (from the comparator, a text
// conversion or the meter) is kept and every later pair compares equal.
class SortComparison {
public:
    SortComparison(const ValueList& slots, MSRPFunctionValue* function, ExecutionState* run)
        : slots_(slots), function_(function), run_(run) {}

    // Text forms up front, in their canonical order form: without a
    // comparator no script runs during the sort, so they cannot change, and
    // each is made once instead of per pair.
    void prepareTexts() {
        texts_.resize(slots_.size());
        // Stops converting after the first failure, which lands in recorded_.
        for (std::size_t position = 0; position < slots_.size() && !recorded_; ++position) {
            const MSRPRuntimeValue* slot = slots_[position].get();
            if (!isHole(slots_[position]) && !valueIs<MSRPUndefinedValue>(slot)) {
                texts_[position] = canonicalOrderKey(slot->stringValueOrError(recorded_));
            }
        }
    }

    int compare(std::size_t first, std::size_t second) {
        if (recorded_) {
            return 0;
        }
        const ValueRef& a = slots_[first];
        const ValueRef& b = slots_[second];
        // Holes sort after every other value, and undefined sorts after every value except holes;
        // neither is ever passed to the comparator.
        if (isHole(a) || isHole(b)) {
            return isHole(a) == isHole(b) ? 0 : (isHole(a) ? 1 : -1);
        }
        bool aUndefined = valueIs<MSRPUndefinedValue>(a.get());
        bool bUndefined = valueIs<MSRPUndefinedValue>(b.get());
        if (aUndefined || bUndefined) {
            return aUndefined == bUndefined ? 0 : (aUndefined ? 1 : -1);
        }
        if (function_ == nullptr) {
            // Text comparison is charged one unit plus the length of the shorter key. A failed
            // charge is recorded and makes every later pair compare equal.
            if (!chargeWork(run_, 1 + std::min(texts_[first].size(), texts_[second].size()), recorded_)) {
                return 0;
            }
            int order = texts_[first].compare(texts_[second]);
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        ScriptError callError;
        // An error from the call or from converting its answer is kept as the sort's error. The
        // pair is then treated as equal, and every later compare returns 0 at once.
        ValueRef answer = function_->invokeWithEvaluatedArguments(ValueList{a, b}, callError);
        double number = callError ? 0 : answer->doubleValueOrError(callError);
        if (callError) {
            recorded_ = std::move(callError);
            return 0;
        }
        // Only the sign of the comparator's answer matters. NaN compares neither above nor below
        // zero, so it gives 0.
        return number < 0 ? -1 : (number > 0 ? 1 : 0);
    }

    ScriptError& recorded() noexcept { return recorded_; }

private:
    const ValueList& slots_;
    MSRPFunctionValue* function_;
    ExecutionState* run_;
    std::vector<std::u16string> texts_;
    ScriptError recorded_;
};

}  // namespace

// Holds references to the array and the comparator while the sort runs, since the comparator may
// be script code.
void MSRPArrayValue::sortUsingFunctionValue(MSRPFunctionValue* function, MSRPScope& scope, ScriptError& error) {
    Ref<MSRPArrayValue> self(this);
    Ref<MSRPFunctionValue> keepFunction(function);
    // The copy keeps every element alive whatever the comparator does.
    const ValueList slots = elements_;
    const std::size_t count = slots.size();
    // With zero or one element there is nothing to order, and no comparator call or charge is
    // made.
    if (count < 2) {
        return;
    }
    ExecutionState* run = scope.executionState();
    SortComparison comparison(slots, function, run);
    if (function == nullptr) {
        comparison.prepareTexts();
    }
    // Bottom-up merge sort of positions: each pass touches every slot once.
    std::vector<std::size_t> order(count);
    std::vector<std::size_t> merged(count);
    for (std::size_t position = 0; position < count; ++position) {
        order[position] = position;
    }
    // The widths run 1, 2, 4 and so on. For 5 elements, the first pass merges runs [0,1], [2,3]
    // and [4].
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t low = 0; low < count; low += 2 * width) {
            std::size_t middle = std::min(low + width, count);
            std::size_t high = std::min(low + 2 * width, count);
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle && right < high) {
                // On a tie the left position is taken, so equal elements keep their original
                // order.
                merged[out++] = comparison.compare(order[left], order[right]) > 0 ? order[right++] : order[left++];
            }
            while (left < middle) {
                merged[out++] = order[left++];
            }
            while (right < high) {
                merged[out++] = order[right++];
            }
        }
        std::swap(order, merged);
        // Each pass costs one unit per element, until an error is recorded.
        if (!comparison.recorded()) {
            chargeWork(run, count, comparison.recorded());
        }
    }
    ValueList sorted;
    sorted.reserve(count);
    for (std::size_t position : order) {
        sorted.push_back(slots[position]);
    }
    // The sorted order is installed even after an error, because comparisons after the error all
    // counted as equal. The error is handed to the caller afterwards.
    replaceSlots(std::move(sorted));
    if (comparison.recorded()) {
        error = std::move(comparison.recorded());
    }
}

ValueList MSRPArrayValue::spliceFrom(std::size_t start, std::size_t deleteCount, const ValueList& values,
                                     ScriptError& error) {
    const std::size_t count = elements_.size();
    // Start and delete count are clamped. With 5 elements, start 7 becomes 5 and the delete count
    // becomes 0.
    start = std::min(start, count);
    deleteCount = std::min(deleteCount, count - start);
    // A growth check is only needed when more values are inserted than removed.
    if (values.size() > deleteCount && !canGrowBy(values.size() - deleteCount, error)) {
        return {};
    }
    // The charge covers the shifted tail plus the inserted values.
    if (!chargeWork(runState(), count - start + values.size(), error)) {
        return {};
    }
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(start);
    auto last = first + static_cast<std::ptrdiff_t>(deleteCount);
    ValueList removed(std::make_move_iterator(first), std::make_move_iterator(last));
    first = elements_.erase(first, last);
    elements_.insert(first, values.begin(), values.end());
    rechargeBudget();
    return removed;
}

void MSRPArrayValue::concat(const ValueRef& value, ScriptError& error) {
    // Control values cannot be concatenated and fail with wrongArgumentKind.
    if (valueIs<MSRPControlValue>(value.get())) {
        setScriptError(error, ScriptErrorCode::wrongArgumentKind);
        return;
    }
    // An array argument adds its elements, holes included, one level deep. Any other value is
    // appended as one element.
    if (const auto* array = valueAs<MSRPArrayValue>(value.get())) {
        // A copy first: the argument may be this array.
        ValueList added = array->elements_;
        if (!canGrowBy(added.size(), error) || !chargeWork(runState(), added.size(), error)) {
            return;
        }
        elements_.insert(elements_.end(), added.begin(), added.end());
    } else {
        if (!canGrowBy(1, error) || !chargeWork(runState(), 1, error)) {
            return;
        }
        elements_.push_back(value);
    }
    rechargeBudget();
}

void MSRPArrayValue::reverse() {
    chargeWork(runState(), elements_.size());
    std::reverse(elements_.begin(), elements_.end());
}

ValueRef MSRPArrayValue::removeFirstElement() {
    if (elements_.empty()) {
        return undefinedValue();
    }
    // Removing the first slot shifts every other slot, so the whole length is charged.
    chargeWork(runState(), elements_.size());
    ValueRef first = std::move(elements_.front());
    elements_.erase(elements_.begin());
    rechargeBudget();
    return isHole(first) ? undefinedValue() : first;
}

ValueRef MSRPArrayValue::removeLastElement() {
    if (elements_.empty()) {
        return undefinedValue();
    }
    // Removing the last slot moves nothing else, so no work is charged.
    ValueRef last = std::move(elements_.back());
    elements_.pop_back();
    rechargeBudget();
    return isHole(last) ? undefinedValue() : last;
}

std::size_t MSRPArrayValue::appendElements(const ValueList& values, ScriptError& error) {
    if (!canGrowBy(values.size(), error) || !chargeWork(runState(), values.size(), error)) {
        return elements_.size();
    }
    elements_.insert(elements_.end(), values.begin(), values.end());
    rechargeBudget();
    return elements_.size();
}

std::size_t MSRPArrayValue::prependElements(const ValueList& values, ScriptError& error) {
    // Prepending shifts the existing slots as well, so they are charged together with the new
    // values.
    if (!canGrowBy(values.size(), error) || !chargeWork(runState(), elements_.size() + values.size(), error)) {
        return elements_.size();
    }
    elements_.insert(elements_.begin(), values.begin(), values.end());
    rechargeBudget();
    return elements_.size();
}

std::int64_t MSRPArrayValue::indexOfValue(const MSRPRuntimeValue& value, std::int64_t fromIndex,
                                          ScriptError& error) const {
    const auto count = static_cast<std::int64_t>(elements_.size());
    std::int64_t found = -1;
    // The start is clamped to the range [0, count]; a negative fromIndex starts the search at 0.
    std::int64_t position = std::clamp<std::int64_t>(fromIndex, 0, count);
    const std::int64_t start = position;
    for (; position < count; ++position) {
        const ValueRef& slot = elements_[static_cast<std::size_t>(position)];
        // Holes never match, even when searching for undefined.
        if (!isHole(slot) && isStrictlyEqualValue(*slot, value)) {
            found = position;
            break;
        }
    }
    // The charge is the number of slots scanned plus one, and is made whether or not a match was
    // found.
    if (!chargeWork(runState(), static_cast<std::uint64_t>(position - start) + 1, error)) {
        return -1;
    }
    return found;
}

std::int64_t MSRPArrayValue::lastIndexOfValue(const MSRPRuntimeValue& value, std::int64_t fromIndex,
                                              ScriptError& error) const {
    const auto count = static_cast<std::int64_t>(elements_.size());
    // A negative fromIndex is not counted back from the end; it simply finds nothing.
    if (fromIndex < 0 || count == 0) {
        return -1;
    }
    // A start past the end is lowered to the last slot.
    std::int64_t position = std::min(fromIndex, count - 1);
    const std::int64_t start = position;
    std::int64_t found = -1;
    for (; position >= 0; --position) {
        const ValueRef& slot = elements_[static_cast<std::size_t>(position)];
        if (!isHole(slot) && isStrictlyEqualValue(*slot, value)) {
            found = position;
            break;
        }
    }
    if (!chargeWork(runState(), static_cast<std::uint64_t>(start - position) + 1, error)) {
        return -1;
    }
    return found;
}

}  // namespace kit::measurement::script
