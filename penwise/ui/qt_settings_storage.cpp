#include "penwise/ui/qt_settings_storage.hpp"

#include <algorithm>
#include <optional>

namespace penwise::ui {

namespace {

QString qt_key(const std::string& key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

std::optional<QString> read_value(const QSettings& settings, const std::string& key)
{
    const QVariant stored = settings.value(qt_key(key));
    if (stored.isNull()) {
        return std::nullopt;
    }
    return stored.toString();
}

} // namespace

bool qt_settings_storage::try_read_string(const std::string& key, std::string& value) const
{
    if (hidden(key)) {
        return false;
    }
    const auto stored = read_value(settings, key);
    if (stored) {
        value = stored->toStdString();
    }
    return stored.has_value();
}

void qt_settings_storage::write_string(const std::string& key, const std::string& value)
{
    if (hidden(key)) {
        return;
    }
    settings.setValue(qt_key(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

bool qt_settings_storage::try_read_wstring(const std::string& key, std::wstring& value) const
{
    if (hidden(key)) {
        return false;
    }
    const auto stored = read_value(settings, key);
    if (stored) {
        value = stored->toStdWString();
    }
    return stored.has_value();
}

void qt_settings_storage::write_wstring(const std::string& key, const std::wstring& value)
{
    if (hidden(key)) {
        return;
    }
    settings.setValue(qt_key(key), QString::fromStdWString(value));
}

void qt_settings_storage::hide_key(const std::string& key)
{
    if (!hidden(key)) {
        hidden_keys.push_back(key);
    }
}

bool qt_settings_storage::hidden(const std::string& key) const
{
    return std::find(hidden_keys.begin(), hidden_keys.end(), key) != hidden_keys.end();
}

} // namespace penwise::ui
