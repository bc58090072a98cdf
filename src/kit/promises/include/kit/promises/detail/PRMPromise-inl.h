/*
 * Templates that start promise-producing work on a queue, retry failing work after a delay, adapt
 * callback-style completion handlers into promises, combine several resolutions (all, any, race),
 * and block a thread until a promise settles. Work is started through startOn, whose lambda
 * receives the pending result promise and the queue it runs on, and the result is settled through
 * state_->fulfill, state_->reject or resolveOn. The combinators share a mutex-guarded Progress
 * record among per-item observers, and the observer that sees the last settlement builds the
 * output. Retry state lives in a shared RetryRun that each attempt, observer and timer callback
 * keeps alive. Await blocks on a condition variable until an observer on the await queue stores
 * the outcome.
 */
#pragma once

// Private to the promises: the longer templates of PRMPromise.h.

#include "platform/concurrency/SerialQueue.h"

namespace kit::promises {

// Runs work once on queue; resolutionOf turns whatever work returns into a Resolution, and
// resolveOn settles result from it.
template <typename F>
auto PromiseClass::do_(Queue queue, F work) {
    using U = detail::ResolvedValueOf<F>;
    detail::requireQueue(queue);
    detail::require(work, "work");
    return PRMPromise<U>::startOn(
        std::move(queue), [work = std::move(work)](const PRMPromise<U>& result, const Queue& runQueue) mutable {
            // decltype(auto) keeps the exact return type of work, so resolutionOf can tell a plain
            // value from a returned promise.
            result.resolveOn(runQueue, detail::resolutionOf<U>([&]() -> decltype(auto) { return work(); }));
        });
}

// count is the number of retries after the first attempt: with count 2, attempts run with
// remaining 2, 1 and 0, and a failure at 0 rejects, so work runs at most three times. With count
// zero or below, the first failure rejects.
template <typename F>
auto PromiseClass::attempts(Queue queue, int count, double delaySeconds, RetryPredicate predicate, F work) {
    using U = detail::ResolvedValueOf<F>;
    detail::requireQueue(queue);
    detail::require(work, "work");
    // One shared RetryRun carries everything later attempts need, so the queued task, promise
    // observers and timer callbacks each hold it and it lives until the last of them drops it.
    auto run = std::make_shared<RetryRun<U, F>>(
        RetryRun<U, F>{queue, schedulingClock(), detail::clampedInterval(delaySeconds), std::move(predicate),
                       std::move(work), PRMPromise<U>::pendingPromise()});
    // The result is copied out before run is handed to the queue, so the caller gets the same
    // promise that the attempts settle.
    PRMPromise<U> result = run->result;
    // The first attempt is queued rather than run inline, so work always runs on queue, even on
    // the first try.
    queue->async([membership = detail::GroupMembership(), run, count] { retryAttempt(run, count); });
    return result;
}

// One attempt: a plain value fulfills the result, an error goes to retryFailed, and a returned
// promise is observed on run->queue with the same routing.
template <typename U, typename F>
void PromiseClass::retryAttempt(const std::shared_ptr<RetryRun<U, F>>& run, int remaining) {
    Resolution<U> resolution = detail::resolutionOf<U>([&]() -> decltype(auto) { return run->work(); });
    if (resolution.isValue()) {
        run->result.state_->fulfill(std::move(resolution.value()));
    } else if (resolution.isError()) {
        retryFailed(run, remaining, resolution.error());
    } else {
        // Both observers capture run, keeping the retry state alive until the inner promise
        // settles.
        resolution.promise().state_->observe(
            run->queue, [run](const U& value) { run->result.state_->fulfill(value); },
            [run, remaining](const ErrorPointer& error) { retryFailed(run, remaining, error); });
    }
}

template <typename U, typename F>
void PromiseClass::retryFailed(const std::shared_ptr<RetryRun<U, F>>& run, int remaining, const ErrorPointer& error) {
    // remaining counts retries still allowed; at 0 no retry happens and the predicate is not
    // consulted.
    bool again = remaining >= 1;
    if (again && run->predicate) {
        try {
            // The predicate sees the retries left and the error, and can stop retrying early by
            // returning false.
            again = run->predicate(remaining, *error);
        } catch (...) {
            // A throwing predicate rejects the result with its own exception's error rather than
            // the attempt's error.
            run->result.state_->reject(detail::currentExceptionError());
            return;
        }
    }
    if (!again) {
        // The final failure's error becomes the result's error.
        run->result.state_->reject(error);
        return;
    }
    // The timer fires on the timer executor, then the next attempt hops back onto run->queue with
    // one fewer retry left.
    run->clock->after(run->delay, detail::timerExecutor(),
                      [run, remaining] { run->queue->async([run, remaining] { retryAttempt(run, remaining - 1); }); });
}

// A present error wins: the result is rejected and value is discarded, even when a value was also
// passed.
template <typename U>
void PromiseClass::settleOrReject(const PRMPromise<U>& result, U value, const std::optional<platform::Error>& error) {
    if (error) {
        result.reject(*error);
    } else {
        result.state_->fulfill(std::move(value));
    }
}

// Generic adapter: makeHandler builds a callable that settles result, Handler wraps it in the
// completion type work expects, and the promise settles when work invokes that handler.
template <typename U, typename Handler, typename F, typename MakeHandler>
PRMPromise<U> PromiseClass::wrap(Queue queue, F work, MakeHandler makeHandler) {
    detail::requireQueue(queue);
    detail::require(work, "work");
    return PRMPromise<U>::startOn(
        std::move(queue), [work = std::move(work), makeHandler](const PRMPromise<U>& result, const Queue&) mutable {
            work(Handler(makeHandler(result)));
        });
}

template <typename F>
PRMPromise<Null> PromiseClass::wrapCompletion(Queue queue, F work) {
    // The argument-less completion always fulfills with Null; nothing it receives can reject.
    return wrap<Null, Completion>(std::move(queue), std::move(work), [](const PRMPromise<Null>& result) {
        return [result] { result.state_->fulfill(Null{}); };
    });
}

template <typename F>
PRMPromise<Null> PromiseClass::wrapErrorCompletion(Queue queue, F work) {
    // A nullopt error fulfills with Null; any error rejects.
    return wrap<Null, ErrorCompletion>(std::move(queue), std::move(work), [](const PRMPromise<Null>& result) {
        return [result](const std::optional<platform::Error>& error) { settleOrReject(result, Null{}, error); };
    });
}

template <typename A, typename B, typename F>
PRMPromise<std::pair<A, B>> PromiseClass::wrap2ObjectsOrErrorCompletion(Queue queue, F work) {
    using Pair = std::pair<A, B>;
    return wrap<Pair, TwoObjectsOrErrorCompletion<A, B>>(
        std::move(queue), std::move(work), [](const PRMPromise<Pair>& result) {
            // Both objects are moved into the pair first, which is dropped if an error is present.
            return [result](A first, B second, const std::optional<platform::Error>& error) {
                settleOrReject(result, Pair(std::move(first), std::move(second)), error);
            };
        });
}

template <typename F>
PRMPromise<bool> PromiseClass::wrapBoolCompletion(Queue queue, F work) {
    // Fulfills with whatever bool is passed; false is a value, not a failure.
    return wrap<bool, BoolCompletion>(std::move(queue), std::move(work), [](const PRMPromise<bool>& result) {
        return [result](bool value) { result.state_->fulfill(value); };
    });
}

template <typename F>
PRMPromise<bool> PromiseClass::wrapBoolOrErrorCompletion(Queue queue, F work) {
    return wrap<bool, BoolOrErrorCompletion>(std::move(queue), std::move(work), [](const PRMPromise<bool>& result) {
        // The bool is ignored whenever an error is present.
        return
            [result](bool value, const std::optional<platform::Error>& error) { settleOrReject(result, value, error); };
    });
}

template <typename F>
PRMPromise<std::int64_t> PromiseClass::wrapIntegerCompletion(Queue queue, F work) {
    // Fulfills with the integer as given; this form has no error path.
    return wrap<std::int64_t, IntegerCompletion>(
        std::move(queue), std::move(work), [](const PRMPromise<std::int64_t>& result) {
            return [result](std::int64_t value) { result.state_->fulfill(value); };
        });
}

template <typename F>
PRMPromise<std::int64_t> PromiseClass::wrapIntegerOrErrorCompletion(Queue queue, F work) {
    // The integer is ignored whenever an error is present.
    return wrap<std::int64_t, IntegerOrErrorCompletion>(
        std::move(queue), std::move(work), [](const PRMPromise<std::int64_t>& result) {
            return [result](std::int64_t value, const std::optional<platform::Error>& error) {
                settleOrReject(result, value, error);
            };
        });
}

template <typename F>
PRMPromise<double> PromiseClass::wrapDoubleCompletion(Queue queue, F work) {
    // Fulfills with the double as given; this form has no error path.
    return wrap<double, DoubleCompletion>(std::move(queue), std::move(work), [](const PRMPromise<double>& result) {
        return [result](double value) { result.state_->fulfill(value); };
    });
}

template <typename F>
PRMPromise<double> PromiseClass::wrapDoubleOrErrorCompletion(Queue queue, F work) {
    // The double is ignored whenever an error is present.
    return wrap<double, DoubleOrErrorCompletion>(
        std::move(queue), std::move(work), [](const PRMPromise<double>& result) {
            return [result](double value, const std::optional<platform::Error>& error) {
                settleOrReject(result, value, error);
            };
        });
}

// Empty input fulfills at once with an empty vector without touching the queue. Output order
// matches input order, whatever order the items settle in.
template <typename T>
PRMPromise<std::vector<T>> PRMPromise<T>::all(Queue queue, std::vector<Resolution<T>> items) {
    using Values = std::vector<T>;
    detail::requireQueue(queue);
    if (items.empty()) {
        return PRMPromise<Values>::resolvedWith(Values{});
    }
    return PRMPromise<Values>::startOn(
        std::move(queue), [items = std::move(items)](const PRMPromise<Values>& result, const Queue& runQueue) {
            std::vector<PRMPromise<T>> promises;
            promises.reserve(items.size());
            for (const auto& item : items) {
                // An item that is already an error rejects before any promise is observed.
                if (item.isError()) {
                    result.state_->reject(item.error());
                    return;
                }
                promises.push_back(resolvedWith(item));
            }
            // Shared by the observers, which hold no promise, so a promise that
            // never settles keeps no cycle alive.
            struct Progress {
                std::mutex mutex;
                std::vector<std::optional<T>> values;  // guarded by mutex
                std::size_t remaining;                 // guarded by mutex
            };
            auto progress = std::make_shared<Progress>();
            // One empty slot per item; remaining counts down as slots fill. With three items where
            // the second settles first, slot 1 is set and remaining drops to 2.
            progress->values.resize(promises.size());
            progress->remaining = promises.size();
            for (std::size_t index = 0; index < promises.size(); ++index) {
                promises[index].state_->observe(
                    runQueue,
                    [progress, result, index](const T& value) {
                        std::optional<Values> values;
                        {
                            std::lock_guard lock(progress->mutex);
                            progress->values[index] = value;
                            if (--progress->remaining > 0) {
                                return;
                            }
                            // The vector is built inside the lock but fulfill is called after it
                            // is released, so result's own observers never run under this mutex.
                            values.emplace();
                            values->reserve(progress->values.size());
                            for (auto& each : progress->values) {
                                // Every slot holds a value here, since remaining reached zero only
                                // after each index stored its value.
                                values->push_back(std::move(*each));
                            }
                        }
                        result.state_->fulfill(std::move(*values));
                    },
                    [result](const ErrorPointer& error) { result.state_->reject(error); });
            }
        });
}

// Waits for every item to settle and records each as a value or error in input order. It fulfills
// if at least one item fulfilled, otherwise it rejects with the error of the last item to settle.
template <typename T>
PRMPromise<std::vector<platform::Expected<T>>> PRMPromise<T>::any(Queue queue, std::vector<Resolution<T>> items) {
    using Outcome = platform::Expected<T>;
    using Outcomes = std::vector<Outcome>;
    detail::requireQueue(queue);
    if (items.empty()) {
        return PRMPromise<Outcomes>::resolvedWith(Outcomes{});
    }
    return PRMPromise<Outcomes>::startOn(
        std::move(queue), [items = std::move(items)](const PRMPromise<Outcomes>& result, const Queue& runQueue) {
            std::vector<PRMPromise<T>> promises;
            promises.reserve(items.size());
            for (const auto& item : items) {
                // Unlike all, error items are not short-circuited; resolvedWith makes them
                // promises that fail like the rest.
                promises.push_back(resolvedWith(item));
            }
            struct Progress {
                std::mutex mutex;
                std::vector<std::optional<Outcome>> outcomes;  // guarded by mutex
                std::size_t remaining;                         // guarded by mutex
                bool anyFulfilled = false;                     // guarded by mutex
            };
            auto progress = std::make_shared<Progress>();
            progress->outcomes.resize(promises.size());
            progress->remaining = promises.size();
            // Records one settlement; the last one settles the result.
            auto settle = [progress, result](std::size_t index, Outcome outcome, const ErrorPointer& error) {
                std::optional<Outcomes> outcomes;
                {
                    std::lock_guard lock(progress->mutex);
                    // Sticky flag: once any item fulfills, the result will fulfill even if every
                    // later item fails.
                    progress->anyFulfilled = progress->anyFulfilled || outcome.hasValue();
                    progress->outcomes[index].emplace(std::move(outcome));
                    if (--progress->remaining > 0) {
                        return;
                    }
                    if (progress->anyFulfilled) {
                        outcomes.emplace();
                        outcomes->reserve(progress->outcomes.size());
                        for (auto& each : progress->outcomes) {
                            outcomes->push_back(std::move(*each));
                        }
                    }
                }
                if (outcomes) {
                    result.state_->fulfill(std::move(*outcomes));
                } else {
                    // Here error is never null: the final call carried no value, otherwise
                    // anyFulfilled would be true. With two failures, the one settling second
                    // supplies the error.
                    result.state_->reject(error);
                }
            };
            for (std::size_t index = 0; index < promises.size(); ++index) {
                promises[index].state_->observe(
                    runQueue, [settle, index](const T& value) { settle(index, Outcome(value), nullptr); },
                    [settle, index](const ErrorPointer& error) { settle(index, platform::unexpected(*error), error); });
            }
        });
}

// Empty input throws through throwNoPromisesToObserve instead of returning a promise.
template <typename T>
PRMPromise<T> PRMPromise<T>::race(Queue queue, std::vector<Resolution<T>> items) {
    detail::requireQueue(queue);
    if (items.empty()) {
        detail::throwNoPromisesToObserve();
    }
    return startOn(std::move(queue), [items = std::move(items)](const PRMPromise& result, const Queue& runQueue) {
        for (const auto& item : items) {
            // The first item that is already a value or error, in input order, settles the result
            // and no promise is observed.
            if (!item.isPromise()) {
                result.resolveOn(runQueue, item);
                return;
            }
        }
        for (const auto& item : items) {
            // Otherwise every promise forwards its settlement to result.
            item.promise().state_->observe(
                runQueue, [result](const T& value) { result.state_->fulfill(value); },
                [result](const ErrorPointer& error) { result.state_->reject(error); });
        }
    });
}

namespace detail {
inline constexpr std::string_view kAwaitQueueLabel = "com.lumen.PRMPromises.Await";
// The concurrent queue every await observes on, made once, labelled
// kAwaitQueueLabel.
Queue awaitQueue();
}  // namespace detail

// Blocks the calling thread until the promise settles. Observers run on the shared await queue,
// not the caller's, and Outcome is shared so the observer can still store into it.
template <typename T>
platform::Expected<T> PRMPromiseAwait(const PRMPromise<T>& promise) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<platform::Expected<T>> result;  // guarded by mutex
    };
    auto outcome = std::make_shared<Outcome>();
    // notify_all is sent while holding the mutex, after result is set, so the waiter cannot miss
    // it.
    auto store = [outcome](platform::Expected<T> result) {
        std::lock_guard lock(outcome->mutex);
        outcome->result.emplace(std::move(result));
        outcome->settled.notify_all();
    };
    promise.observeOnQueue(
        detail::awaitQueue(), [store](const T& value) { store(platform::Expected<T>(value)); },
        [store](const platform::Error& error) { store(platform::unexpected(error)); });
    std::unique_lock lock(outcome->mutex);
    // The predicate form handles both an outcome stored before waiting began and spurious wakeups.
    outcome->settled.wait(lock, [&] { return outcome->result.has_value(); });
    return std::move(*outcome->result);
}

}  // namespace kit::promises
