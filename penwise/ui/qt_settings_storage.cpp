/*
 * Stores string settings through a QSettings subclass and screens out hidden keys before they
 * reach it. Writes are normally deferred: Qt sends the settings object an update event, the
 * subclass lets QSettings handle it and then calls back into check_written. An explicit sync and
 * the destructor end in the same check, which reports an access error once per store.
 */
#include "penwise/ui/qt_settings_storage.hpp"

#include "penwise/core/log.hpp"
#include "penwise/ui/settings_format.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <optional>

namespace penwise::ui {

namespace {

QString qt_key(const std::string& key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// An absent key comes back as a null QVariant and turns into nullopt, which lets the readers leave
// the caller's value untouched and return false.
std::optional<QString> read_value(const QSettings& settings, const std::string& key)
{
    const QVariant stored = settings.value(qt_key(key));
    if (stored.isNull()) {
        return std::nullopt;
    }
    return stored.toString();
}

} // namespace

bool qt_settings_storage::watched_settings::event(QEvent* event)
{
    const bool update = event->type() == QEvent::UpdateRequest;
    // QSettings does the deferred write inside this call, so the callback must come after it to
    // see the resulting status.
    const bool handled = QSettings::event(event);
    if (update && written) {
        written();
    }
    return handled;
}

qt_settings_storage::watched_settings::watched_settings()
    : QSettings(settings_format(), QSettings::UserScope, QCoreApplication::organizationName(),
                QCoreApplication::applicationName())
{
}

qt_settings_storage::qt_settings_storage()
{
    QSettings::setDefaultFormat(settings_format());
    settings.written = [this] { check_written(); };
}

qt_settings_storage::~qt_settings_storage()
{
    // Both callbacks go before the last sync, so no outside handler runs during destruction and a
    // failure found now is only logged.
    settings.written = nullptr;
    on_write_failure = nullptr;
    settings.sync();
    check_written();
}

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

void qt_settings_storage::remove(const std::string& key)
{
    if (hidden(key)) {
        return;
    }
    settings.remove(qt_key(key));
}

std::size_t qt_settings_storage::count_keys_below(const std::string& group) const
{
    // The slash keeps the match to whole group names: for "font", the key "font/size" counts,
    // while "fonts/size" and "font" itself do not.
    const QString prefix = qt_key(group) + QLatin1Char('/');
    std::size_t count = 0;
    // allKeys of a group needs beginGroup, which changes the object; the
    // whole list filtered here leaves it as it is.
    for (const QString& key : settings.allKeys()) {
        // With nothing hidden, the test for an empty list spares converting each key to a
        // std::string.
        if (key.startsWith(prefix) && (hidden_keys.empty() || !hidden(key.toStdString()))) {
            ++count;
        }
    }
    return count;
}

void qt_settings_storage::set_write_failure_handler(write_failure_handler handler)
{
    on_write_failure = std::move(handler);
}

bool qt_settings_storage::sync()
{
    settings.sync();
    check_written();
    // Only an access error counts as failure here; a format error still returns true.
    return settings.status() != QSettings::AccessError;
}

QSettings::Status qt_settings_storage::status() const
{
    // An error QSettings has met itself comes first; the file is checked for malformed lines only
    // when there is none.
    if (settings.status() != QSettings::NoError) {
        return settings.status();
    }
    // The format keeps the lines it can read, and tells of the others here.
    return settings_file_malformed(settings.fileName()) ? QSettings::FormatError : QSettings::NoError;
}

void qt_settings_storage::check_written()
{
    if (failure_reported || settings.status() != QSettings::AccessError) {
        return;
    }
    // Set before the handler runs, so a handler that calls sync does not get the same failure
    // reported again.
    failure_reported = true;
    const QString file = settings.fileName();
    // The reason comes from the first source that has one: the failure recorded for the write,
    // then a check of the file, then a fixed text.
    QString reason = settings_write_failure(file);
    if (reason.isEmpty()) {
        // QSettings gave up before it wrote: it could not open the file or
        // make a new one beside it.
        reason = settings_file_unwritable_reason(file);
    }
    if (reason.isEmpty()) {
        reason = QStringLiteral("the file cannot be written");
    }
    PENWISE_LOG_ERROR(log::get_logger("ui"), "the settings cannot be written to \"{}\": {}", file.toStdString(),
                      reason.toStdString());
    if (on_write_failure) {
        on_write_failure(file, reason);
    }
}

void qt_settings_storage::hide_key(const std::string& key)
{
    if (!hidden(key)) {
        hidden_keys.push_back(key);
    }
}

bool qt_settings_storage::hidden(const std::string& key) const
{
    // Keys match exactly: hiding "a/b" leaves "a/b/c" visible.
    return std::find(hidden_keys.begin(), hidden_keys.end(), key) != hidden_keys.end();
}

} // namespace penwise::ui
