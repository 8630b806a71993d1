// The real program, as a user whose home, settings and data folders carry
// non-ASCII names runs it: it starts, saves a typed text under a non-ASCII file
// name, remembers it in the recent files, reopens it from there in a second
// run, and ends cleanly each time.
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

using namespace penwise::test;

const QString user_folder = QStringLiteral("Jürgen Ölçü/文書");
const QString file_name = QStringLiteral("Grüße – 東京.txt");

/// Waits until the window's title begins with `prefix`.
bool title_becomes(const QString& window, const QString& prefix)
{
    return wait_until([&] { return window_name(window).startsWith(prefix); }, 60000);
}

/// Waits for the title of the saved document: `prefix` without the modified mark.
/// A save's bytes reach the disk before the window learns of the save; a quit
/// sent in between is met by the question about unsaved changes.
bool title_shows_saved(const QString& window, const QString& prefix)
{
    return wait_until(
        [&] {
            const QString name = window_name(window);
            return name.startsWith(prefix) && !name.mid(prefix.size()).startsWith(QStringLiteral(" *"));
        },
        60000);
}

/// The environment of a run whose HOME, XDG_CONFIG_HOME and XDG_DATA_HOME lie
/// below `user_folder` inside `root`.
QProcessEnvironment non_ascii_environment(const QTemporaryDir& root)
{
    QProcessEnvironment env = program_environment(root);
    const QString home = root.filePath(user_folder);
    const QString config = home + QStringLiteral("/.config");
    const QString data = home + QStringLiteral("/.local/share");
    QDir().mkpath(config);
    QDir().mkpath(data);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

/// Every file below `root`, for the report of a failure.
std::string files_below(const QString& root)
{
    QString list;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        list += it.next() + QLatin1Char('\n');
    }
    return list.toStdString();
}

/// Types "x" into the window until one lands in a loaded editor, which marks
/// the document modified; keys that reach the loading placeholder are lost.
/// True once the title ends in " *". More than one "x" may have landed.
bool probe_editor(const QString& window)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        type_text(window, QStringLiteral("x"));
        if (wait_until([&] { return window_name(window).contains(QStringLiteral(" *")); }, 3000)) {
            return true;
        }
    }
    return false;
}

/// Types the lines, with Return between them (xdotool types a line feed as a key the editor ignores).
bool type_lines(const QString& window, const QStringList& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if ((i > 0 && !send_keys(window, QStringLiteral("Return"))) || !type_text(window, lines.at(i))) {
            return false;
        }
    }
    return true;
}

/// Clicks "File" and walks down to "Open Recent", then into its first entry.
void open_first_recent_file(const QString& window)
{
    click(window, 18, 8);
    send_keys(window, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                       QStringLiteral("Right"), QStringLiteral("Return")});
}

TEST(desktop_end_to_end, a_user_with_non_ascii_folders_saves_and_reopens_a_non_ascii_file)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir root(QDir::temp().filePath(QStringLiteral("Ölçü-XXXXXX")));
    ASSERT_TRUE(root.isValid());
    const QProcessEnvironment env = non_ascii_environment(root);
    const QString saved_path = root.filePath(user_folder) + QLatin1Char('/') + file_name;
    const QStringList lines{QStringLiteral("Grüße aus 東京"), QStringLiteral("zweite Zeile")};
    const QByteArray typed = lines.join(QLatin1Char('\n')).toUtf8();
    ASSERT_TRUE(bind_keys_for(file_name + lines.join(QString())));

    {
        program_on_display program(env);
        program.process.setWorkingDirectory(env.value(QStringLiteral("HOME")));
        ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
        const QString window = program.wait_for_window(QStringLiteral("^Quorvel - "));
        ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
        ASSERT_TRUE(title_becomes(window, QStringLiteral("Quorvel - Untitled-1")));

        ASSERT_TRUE(probe_editor(window)) << "the editor took no keys";
        send_keys(window, QStringLiteral("ctrl+a")); // the text typed next replaces the probes
        ASSERT_TRUE(type_lines(window, lines));

        // Save of an untitled document asks for the path. The dialog starts in the
        // program's working folder, the user's home; the name typed there picks
        // the file in it.
        send_keys(window, QStringLiteral("ctrl+s"));
        const QString dialog = program.wait_for_window(QStringLiteral("^Save file as"), 30000);
        ASSERT_FALSE(dialog.isEmpty()) << "no save dialog";
        send_keys(dialog, QStringLiteral("ctrl+a"));
        ASSERT_TRUE(type_text(dialog, file_name));
        send_keys(dialog, QStringLiteral("Return"));
        ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Save file as")));

        ASSERT_TRUE(wait_until([&] { return read_file(saved_path) == typed; }, 60000))
            << "on disk: " << read_file(saved_path).toStdString() << "\nfiles:\n" << files_below(root.path());
        EXPECT_TRUE(title_shows_saved(window, QStringLiteral("Quorvel - ") + file_name))
            << window_name(window).toStdString();
        EXPECT_TRUE(visible_windows(QStringLiteral("^(Error|Unexpected Error|Saving document)")).isEmpty());

        send_keys(window, QStringLiteral("ctrl+q"));
        EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    }

    // The settings, in the non-ASCII configuration folder, name the file exactly.
    const QSettings stored(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                               QStringLiteral("/Corvath Labs/quorvel-desktop-fake-cloud.conf"),
                           QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("files/recent")).toStringList(), QStringList{saved_path});

    {
        program_on_display program(env);
        program.process.setWorkingDirectory(QDir::rootPath()); // the stored path alone finds the file
        ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
        const QString window = program.wait_for_window(QStringLiteral("^Quorvel - "));
        ASSERT_FALSE(window.isEmpty()) << "the main window did not appear the second time";
        ASSERT_TRUE(title_becomes(window, QStringLiteral("Quorvel - Untitled-1")));

        // Opened while the first document may still load: that one, loading
        // behind the file's tab, leaves the keys below to the file.
        open_first_recent_file(window);
        ASSERT_TRUE(title_becomes(window, QStringLiteral("Quorvel - ") + file_name))
            << window_name(window).toStdString();

        // The reopened document holds the file: the probes typed at its start and
        // a save write both back to the same file.
        ASSERT_TRUE(probe_editor(window)) << "the editor took no keys";
        send_keys(window, QStringLiteral("ctrl+s"));
        QByteArray on_disk;
        ASSERT_TRUE(wait_until(
            [&] {
                on_disk = read_file(saved_path);
                return on_disk.startsWith('x') && on_disk.endsWith(typed);
            },
            60000))
            << "on disk: " << on_disk.toStdString();
        EXPECT_EQ(on_disk, QByteArray(on_disk.size() - typed.size(), 'x') + typed);
        EXPECT_TRUE(title_shows_saved(window, QStringLiteral("Quorvel - ") + file_name))
            << window_name(window).toStdString();
        EXPECT_TRUE(visible_windows(QStringLiteral("^(Error|Unexpected Error|Saving document)")).isEmpty());

        send_keys(window, QStringLiteral("ctrl+q"));
        EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    }
}

} // namespace
