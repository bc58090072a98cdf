/*
 * Keeps an ordered list of table rows, each with a random UUID and a name, and tells observers
 * before and after every change. Every edit goes through change, which announces willChange,
 * applies the edit, then announces didChange with the same RowsChange. updateRowCount grows or
 * shrinks the list; the rows it removes are parked in trimmed_ and come back first when the count
 * grows again, while addRow, removeRow, the setters and setRows empty trimmed_. The member
 * templates are defined here and instantiated only for CSV column rows and JSON field rows.
 */
#include "stubforge/core/RowModels.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace stubforge {

namespace {

// The row type's prefix followed by the number in decimal, with no separator.
template <typename Row>
std::string numberedName(std::size_t number) {
    return std::string(RowTraits<Row>::namePrefix) + std::to_string(number);
}

template <typename Row>
Row makeRow(std::string name, platform::RandomSource& random) {
    Row row;
    // A fresh UUID drawn from the model's random source gives each new row the id that indexOf
    // finds it by.
    row.id = UUID::random(random);
    RowTraits<Row>::name(row) = std::move(name);
    return row;
}

// The prefix and the first number from the count plus one whose name no
// row holds: a new row never takes an existing row's name, which would
// write a record with one key for two fields.
template <typename Row>
std::string unusedName(const std::vector<Row>& rows) {
    // These are views into the rows' own names, valid because the rows do not change while this
    // runs.
    std::unordered_set<std::string_view> used;
    for (const Row& row : rows) {
        used.insert(RowTraits<Row>::name(row));
    }
    // The search starts at the count plus one: with two rows whose names end in 1 and 3, number 3
    // is taken and 4 is returned. Only rows.size() names can be taken, so the loop ends.
    for (std::size_t number = rows.size() + 1;; ++number) {
        std::string name = numberedName<Row>(number);
        if (!used.contains(name)) {
            return name;
        }
    }
}

}  // namespace

template <typename Row>
RowsModel<Row>::RowsModel(platform::RandomSource& random) : random_(&random) {
    // A new model is never empty: it starts with one row numbered 1.
    rows_.push_back(makeRow<Row>(numberedName<Row>(1), *random_));
}

template <typename Row>
RowsModel<Row>::RowsModel(const RowsModel& other)
    : random_(other.random_), rows_(other.rows_), trimmed_(other.trimmed_) {}

template <typename Row>
RowsModel<Row>::RowsModel(RowsModel&& other) noexcept
    : random_(other.random_), rows_(std::move(other.rows_)), trimmed_(std::move(other.trimmed_)) {}

template <typename Row>
RowsModel<Row>& RowsModel<Row>::operator=(const RowsModel& other) {
    if (this != &other) {
        // Assignment goes through setRows, so this model's own observers hear one replaced change.
        // This model keeps its observers and random source, and its parked rows are cleared rather
        // than taken from other.
        setRows(other.rows_);
    }
    return *this;
}

template <typename Row>
RowsModel<Row>& RowsModel<Row>::operator=(RowsModel&& other) {
    if (this != &other) {
        // Only the rows are taken from other.
        setRows(std::move(other.rows_));
    }
    return *this;
}

template <typename Row>
void RowsModel<Row>::announce(std::function<void(const RowsObserver&)> call) const {
    // A copy, so an observer may stop observing from its own callback.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        call(observer);
    }
}

template <typename Row>
template <typename Change>
void RowsModel<Row>::change(const RowsChange& what, Change&& apply) {
    announce([&](const RowsObserver& observer) {
        if (observer.willChange) {
            observer.willChange(what);
        }
    });
    // If a willChange callback throws, apply never runs and the rows stay as they were.
    apply();
    announce([&](const RowsObserver& observer) {
        if (observer.didChange) {
            observer.didChange(what);
        }
    });
}

template <typename Row>
void RowsModel<Row>::setRows(std::vector<Row> rows) {
    trimmed_.clear();
    // The count is the new list's size, read before rows is moved from.
    const RowsChange what{RowsChange::Kind::replaced, 0, rows.size()};
    change(what, [&] { rows_ = std::move(rows); });
}

template <typename Row>
void RowsModel<Row>::append(Row row) {
    const std::size_t count = rows_.size();
    // append leaves trimmed_ alone, which lets updateRowCount restore parked rows through it; the
    // announced index is the old size, where the row lands.
    change(RowsChange{RowsChange::Kind::inserted, count, 1}, [&] { rows_.push_back(std::move(row)); });
}

template <typename Row>
void RowsModel<Row>::addRow() {
    // Parked rows are dropped, so a later count increase makes new rows instead of restoring rows
    // from before this one.
    trimmed_.clear();
    append(makeRow<Row>(unusedName(rows_), *random_));
}

template <typename Row>
void RowsModel<Row>::updateRowCount(std::int64_t count) {
    const auto maximum = static_cast<std::size_t>(maximumRowCount);
    // A count below 1 becomes 1. Growth stops at maximumRowCount, or at the current size when that
    // is already larger, so such a list is never grown but can still shrink.
    auto target = static_cast<std::uint64_t>(count > 1 ? count : 1);
    if (target > rows_.size()) {
        target = std::min<std::uint64_t>(target, std::max(rows_.size(), maximum));
    }
    // The rows a smaller count took off come back first, the nearest first.
    while (rows_.size() < target && !trimmed_.empty()) {
        // Shrinking 5 rows to 3 parks row 5 and then row 4; growing back to 5 takes row 4 from the
        // back first, then row 5, which restores the old order.
        Row row = std::move(trimmed_.back());
        trimmed_.pop_back();
        append(std::move(row));
    }
    // New rows are made only after the parked ones run out, each with an unused name.
    while (rows_.size() < target) {
        append(makeRow<Row>(unusedName(rows_), *random_));
    }
    while (rows_.size() > target) {
        // The last row is copied before the change pops it, then parked; each removal is announced
        // on its own, from the end.
        Row last = rows_.back();
        change(RowsChange{RowsChange::Kind::removed, rows_.size() - 1, 1}, [&] { rows_.pop_back(); });
        trimmed_.push_back(std::move(last));
    }
}

template <typename Row>
void RowsModel<Row>::removeRow(std::size_t index) {
    // An index past the end is ignored, with no announcement.
    if (index >= rows_.size()) {
        return;
    }
    // Editing rows directly drops the parked ones, so they come back only onto the list a count
    // change left.
    trimmed_.clear();
    change(RowsChange{RowsChange::Kind::removed, index, 1},
           [&] { rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index)); });
}

template <typename Row>
void RowsModel<Row>::setName(std::size_t index, std::string name) {
    if (index >= rows_.size()) {
        return;
    }
    trimmed_.clear();
    change(RowsChange{RowsChange::Kind::edited, index, 1},
           [&] { RowTraits<Row>::name(rows_[index]) = std::move(name); });
}

template <typename Row>
void RowsModel<Row>::setDataType(std::size_t index, CSVColumnDataType dataType) {
    if (index >= rows_.size()) {
        return;
    }
    trimmed_.clear();
    change(RowsChange{RowsChange::Kind::edited, index, 1}, [&] { rows_[index].dataType = dataType; });
}

template <typename Row>
std::optional<std::size_t> RowsModel<Row>::indexOf(const UUID& id) const {
    // A linear search by id; nullopt when no row has it.
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].id == id) {
            return index;
        }
    }
    return std::nullopt;
}

template <typename Row>
typename RowsModel<Row>::ObserverID RowsModel<Row>::observe(RowsObserver observer) {
    // Each call takes the next id in turn.
    const ObserverID id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

template <typename Row>
void RowsModel<Row>::stopObserving(ObserverID id) {
    // An id that is unknown or already removed leaves the list unchanged.
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

// The members are defined only in this file, so only these two row types can be used with
// RowsModel.
template class RowsModel<CSVColumnTableRow>;
template class RowsModel<JSONFieldTableRow>;

}  // namespace stubforge
