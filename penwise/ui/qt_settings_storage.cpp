#include "penwise/ui/qt_settings_storage.hpp"

namespace penwise::ui {

namespace {

QString qt_key(const std::string& key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

} // namespace

bool qt_settings_storage::try_read_string(const std::string& key, std::string& value) const
{
    const QVariant stored = settings.value(qt_key(key));
    if (stored.isNull()) {
        return false;
    }
    value = stored.toString().toStdString();
    return true;
}

void qt_settings_storage::write_string(const std::string& key, const std::string& value)
{
    settings.setValue(qt_key(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

bool qt_settings_storage::try_read_wstring(const std::string& key, std::wstring& value) const
{
    const QVariant stored = settings.value(qt_key(key));
    if (stored.isNull()) {
        return false;
    }
    value = stored.toString().toStdWString();
    return true;
}

void qt_settings_storage::write_wstring(const std::string& key, const std::wstring& value)
{
    settings.setValue(qt_key(key), QString::fromStdWString(value));
}

} // namespace penwise::ui
