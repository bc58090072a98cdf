#include "platform/UserLocale.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace platform {

namespace {

constexpr const char* kUSEnglish = "en_US";

// The languages ICU has data for.
const std::set<std::string, std::less<>>& knownLanguages() {
    static const std::set<std::string, std::less<>> languages = [] {
        std::set<std::string, std::less<>> found;
        int32_t count = 0;
        const icu::Locale* available = icu::Locale::getAvailableLocales(count);
        for (int32_t index = 0; index < count; ++index) {
            found.emplace(available[index].getLanguage());
        }
        return found;
    }();
    return languages;
}

// LC_ALL, then the category, then LANG; the first set and not empty.
std::string chosen(const std::function<const char*(const char*)>& variable, const char* category) {
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        if (const char* value = variable(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

// The script a C library modifier names: "sr_RS@latin" writes Serbian in
// Latin letters, "uz_UZ@cyrillic" Uzbek in Cyrillic ones.
std::string_view scriptOfModifier(std::string_view modifier) {
    if (modifier == "latin") {
        return "Latn";
    }
    if (modifier == "cyrillic") {
        return "Cyrl";
    }
    if (modifier == "devanagari") {
        return "Deva";
    }
    return {};
}

}  // namespace

std::string icuLocaleName(std::string_view name) {
    // "de_DE.UTF-8@euro": the codeset says nothing about how dates and
    // numbers are written, nor do modifiers but those naming a script.
    const std::size_t at = name.find('@');
    const std::string_view script =
        at == std::string_view::npos ? std::string_view() : scriptOfModifier(name.substr(at + 1));
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return kUSEnglish;
    }
    // The C library knows no locale by any other name either.
    const auto nameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    if (!std::ranges::all_of(name, nameCharacter)) {
        return kUSEnglish;
    }
    // ICU would take "xx_YY" for a locale it lacks and use its root data,
    // which writes neither US nor any user's dates.
    const icu::Locale locale(std::string(name).c_str());
    if (locale.isBogus() || !knownLanguages().contains(std::string_view(locale.getLanguage()))) {
        return kUSEnglish;
    }
    if (!script.empty() && *locale.getScript() == '\0') {
        const std::string scriptedName =
            std::string(locale.getLanguage()).append("_").append(script).append("_").append(locale.getCountry());
        const icu::Locale scripted(scriptedName.c_str());
        if (!scripted.isBogus()) {
            return scripted.getName();
        }
    }
    return locale.getName();
}

UserLocale::UserLocale() : UserLocale(kUSEnglish, kUSEnglish, kUSEnglish) {}

UserLocale::UserLocale(std::string_view name) : time_(icuLocaleName(name)), money_(time_), numbers_(time_) {}

UserLocale::UserLocale(std::string time, std::string money, std::string numbers)
    : time_(std::move(time)), money_(std::move(money)), numbers_(std::move(numbers)) {}

UserLocale UserLocale::fromEnvironment() {
    return fromVariables([](const char* name) { return std::getenv(name); });
}

UserLocale UserLocale::fromVariables(const std::function<const char*(const char*)>& variable) {
    return UserLocale(icuLocaleName(chosen(variable, "LC_TIME")), icuLocaleName(chosen(variable, "LC_MONETARY")),
                      icuLocaleName(chosen(variable, "LC_NUMERIC")));
}

}  // namespace platform
