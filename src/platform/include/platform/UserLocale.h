#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The locales that dates and amounts are shown in, as ICU names them
// ("de_DE"): one for dates and times, one for money, one for other numbers,
// since a user may set each apart. A name that says no locale ("C",
// "POSIX", none) or one ICU has no data for gives US English, so a machine
// without a locale shows what such a machine always showed.
class UserLocale {
public:
    // US English for everything.
    UserLocale();
    // One locale for everything, named as POSIX or ICU writes it:
    // "de_DE.UTF-8", "fr_FR", "ja_JP@modifier", "C".
    explicit UserLocale(std::string_view name);

    // The user's, read as Linux programs read it: LC_ALL, then LC_TIME for
    // dates, LC_MONETARY for money and LC_NUMERIC for other numbers, then
    // LANG; an empty variable counts as unset.
    static UserLocale fromEnvironment();
    // The same from `variable`, which gives a variable's value or null.
    static UserLocale fromVariables(const std::function<const char*(const char*)>& variable);

    const std::string& time() const noexcept { return time_; }
    const std::string& money() const noexcept { return money_; }
    const std::string& numbers() const noexcept { return numbers_; }

    bool operator==(const UserLocale&) const = default;

private:
    UserLocale(std::string time, std::string money, std::string numbers);

    std::string time_;
    std::string money_;
    std::string numbers_;
};

// The ICU name for a POSIX or ICU locale name, US English ("en_US") for
// one that names no locale or one ICU has no data for.
std::string icuLocaleName(std::string_view name);

}  // namespace platform
