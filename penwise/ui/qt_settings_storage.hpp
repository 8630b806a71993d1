#pragma once

#include "penwise/core/settings_storage.hpp"

#include <QSettings>

#include <string>
#include <vector>

namespace penwise::ui {

/// Settings in the platform's per-user store through QSettings. Construct it
/// after the organization and application names are set.
class qt_settings_storage : public virtual settings_storage {
public:
    qt_settings_storage() = default;

    bool try_read_string(const std::string& key, std::string& value) const override;
    void write_string(const std::string& key, const std::string& value) override;
    bool try_read_wstring(const std::string& key, std::wstring& value) const override;
    void write_wstring(const std::string& key, const std::wstring& value) override;

    QSettings& qt_settings() { return settings; }
    const QSettings& qt_settings() const { return settings; }
    /// From now on `key` reads as absent and writes to it are dropped; the
    /// stored value stays as it is.
    void hide_key(const std::string& key);

private:
    [[nodiscard]] bool hidden(const std::string& key) const;
    QSettings settings;
    std::vector<std::string> hidden_keys;
};

} // namespace penwise::ui
