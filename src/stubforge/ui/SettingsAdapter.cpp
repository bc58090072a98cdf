#include "stubforge/ui/SettingsAdapter.h"

#include "stubforge/core/Utils.h"
#include "stubforge/ui/LoopQueue.h"
#include "stubforge/ui/Texts.h"

#include <array>

namespace stubforge::ui {

namespace {

const std::array<std::string_view, 5> kObservedKeys = {
    texts::kStayOnTopKey,
    texts::kIsDarkModeKey,
    kUseCustomFolderKey,
    kCustomFolderPathKey,
    texts::kFolderViewReloadTriggerKey,
};

}  // namespace

SettingsAdapter::SettingsAdapter(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(&defaults) {
    // Observers run on whichever thread made or noticed the change; readers
    // of these signals touch widgets, so hop to ours. A block still on its
    // way when this object goes is dropped with the queue, its child.
    const LoopQueue::Poster post = (new LoopQueue(this))->poster();
    for (const std::string_view key : kObservedKeys) {
        observations_.push_back(
            defaults.observe(std::string(key), [this, post](const std::string& changed, const platform::Value*) {
                post([this, changed] { announce(changed); });
            }));
    }
}

SettingsAdapter::~SettingsAdapter() {
    // Once reset, no observer call runs or starts, so none can post to a
    // half-destroyed object.
    for (auto& observation : observations_) {
        observation.reset();
    }
}

void SettingsAdapter::announce(const std::string& key) {
    if (key == texts::kStayOnTopKey) {
        emit stayOnTopChanged(stayOnTop());
    } else if (key == texts::kIsDarkModeKey) {
        emit isDarkModeChanged(isDarkMode());
    } else if (key == kUseCustomFolderKey) {
        emit useCustomFolderChanged(useCustomFolder());
    } else if (key == kCustomFolderPathKey) {
        emit customFolderPathChanged(customFolderPath());
    } else if (key == texts::kFolderViewReloadTriggerKey) {
        emit folderViewReloadTriggerChanged(folderViewReloadTrigger());
    }
}

bool SettingsAdapter::stayOnTop() const { return defaults_->boolForKey(texts::kStayOnTopKey); }
void SettingsAdapter::setStayOnTop(bool on) { defaults_->set(texts::kStayOnTopKey, platform::Value(on)); }
bool SettingsAdapter::isDarkMode() const { return defaults_->boolForKey(texts::kIsDarkModeKey); }
void SettingsAdapter::setDarkMode(bool on) { defaults_->set(texts::kIsDarkModeKey, platform::Value(on)); }
bool SettingsAdapter::useCustomFolder() const { return defaults_->boolForKey(kUseCustomFolderKey); }
void SettingsAdapter::setUseCustomFolder(bool on) { defaults_->set(kUseCustomFolderKey, platform::Value(on)); }

QString SettingsAdapter::customFolderPath() const {
    return QString::fromStdString(defaults_->stringForKey(kCustomFolderPathKey).value_or(""));
}

void SettingsAdapter::setCustomFolderPath(const QString& path) {
    defaults_->set(kCustomFolderPathKey, platform::Value(path.toStdString()));
}

bool SettingsAdapter::folderViewReloadTrigger() const {
    return defaults_->boolForKey(texts::kFolderViewReloadTriggerKey);
}

void SettingsAdapter::flipFolderViewReloadTrigger() {
    defaults_->set(texts::kFolderViewReloadTriggerKey, platform::Value(!folderViewReloadTrigger()));
}

}  // namespace stubforge::ui
