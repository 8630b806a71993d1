#pragma once

#include "penwise/core/settings_storage.hpp"

#include <QSettings>

#include <functional>
#include <string>
#include <vector>

class QEvent;

namespace penwise::ui {

/// Settings in the platform's per-user store through QSettings, in the
/// settings format (`settings_format`: the native INI text, written so that a
/// failed write leaves the file as it was). Construct it after the
/// organization and application names are set; it makes that format the
/// default of QSettings objects made without one, which then share its file.
///
/// Changes reach the file when Qt writes them (on a later turn of the event
/// loop), on `sync` and on destruction. The first time the file cannot be
/// written the failure is logged and the write-failure handler runs; later
/// failures of the same store say nothing more.
class qt_settings_storage : public virtual settings_storage {
public:
    /// Gets the settings file's name and the reason the write failed, in the
    /// system's words ("file too large", "read-only file system").
    using write_failure_handler = std::function<void(const QString& file_name, const QString& reason)>;

    qt_settings_storage();
    /// Writes what is pending; a failure nobody has heard of yet is logged.
    ~qt_settings_storage() override;
    qt_settings_storage(const qt_settings_storage&) = delete;
    qt_settings_storage& operator=(const qt_settings_storage&) = delete;

    bool try_read_string(const std::string& key, std::string& value) const override;
    void write_string(const std::string& key, const std::string& value) override;
    bool try_read_wstring(const std::string& key, std::wstring& value) const override;
    void write_wstring(const std::string& key, const std::wstring& value) override;
    void remove(const std::string& key) override;
    [[nodiscard]] std::size_t count_keys_below(const std::string& group) const override;

    QSettings& qt_settings() { return settings; }
    const QSettings& qt_settings() const { return settings; }
    /// From now on `key` reads as absent and writes to it are dropped; the
    /// stored value stays as it is.
    void hide_key(const std::string& key);

    /// Runs `handler` (replacing any earlier one) when the settings are first found unwritable.
    void set_write_failure_handler(write_failure_handler handler);
    /// Writes the pending changes to the file now; false when the file cannot be written.
    bool sync();

    /// The status of the settings: QSettings', or a format error where a
    /// settings file read was not in the format.
    [[nodiscard]] QSettings::Status status() const;

private:
    /// QSettings that calls `written` after each of its deferred writes.
    class watched_settings : public QSettings {
    public:
        /// The per-user settings of the application, in the settings format.
        watched_settings();

        std::function<void()> written;

    protected:
        bool event(QEvent* event) override;
    };

    [[nodiscard]] bool hidden(const std::string& key) const;
    /// Tells of a failed write, once per store.
    void check_written();

    watched_settings settings;
    std::vector<std::string> hidden_keys;
    write_failure_handler on_write_failure;
    bool failure_reported = false;
};

} // namespace penwise::ui
