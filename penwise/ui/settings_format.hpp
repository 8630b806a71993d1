#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

namespace penwise::ui {

/// The format of the per-user settings: the INI text of Qt's native format on
/// this platform, in files of the same names and the same text (a file either
/// writes is read alike by both), but written so that a write that fails leaves
/// the file as it was. QSettings' own writer does not check that its writes
/// went through whole: under a file size limit, or on a full disk, it put a
/// copy cut short in the file's place and reported no error, and every group
/// after the cut was lost. Here the whole text is written to the new file
/// QSettings makes beside the old one and synced, each write checked; any
/// failure keeps QSettings from putting the new file in place and is kept for
/// `settings_write_failure`. QSettings' lock file, its reading again of a
/// file another program changed and its merging of the changes are kept.
///
/// Registered with Qt at the first call.
[[nodiscard]] QSettings::Format settings_format();

/// The settings that the INI text `text` holds, by key ("group/key"), read as
/// Qt's native format reads them. False where a line is not in the format (a
/// line with no "=" outside a comment, a group's name with no "]"): the keys
/// of the other lines are read all the same.
bool read_settings_text(const QByteArray& text, QSettings::SettingsMap& settings);

/// The INI text of `settings`, as Qt's native format writes them.
[[nodiscard]] QByteArray settings_text(const QSettings::SettingsMap& settings);

/// Why the last write of the settings file `file_name` in this format failed,
/// in the system's words ("file too large"); empty when it went through, or
/// when none was tried since the process started.
[[nodiscard]] QString settings_write_failure(const QString& file_name);

/// Whether the settings file `file_name` was not in the format when it was
/// last read in this format: lines of it were not read.
[[nodiscard]] bool settings_file_malformed(const QString& file_name);

/// Why the settings file `file_name` cannot be written, found by trying, in the
/// system's words: the file that cannot be opened for writing, the folder in
/// which no file can be made or which cannot be made, or its file system
/// without room for a byte; empty where nothing stands in the way.
[[nodiscard]] QString settings_file_unwritable_reason(const QString& file_name);

} // namespace penwise::ui
