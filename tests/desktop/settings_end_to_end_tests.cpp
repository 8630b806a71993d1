// The real program's settings under a file size limit, driven with xdotool on
// an X display of its own.
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>


namespace {

using namespace penwise::test;

// The program runs under a file size limit of 16 KB from its start, as
// `prlimit --fsize=16384` runs it, with a settings file of some 25 KB: the
// chat ids of 200 files it opened before. Its writes of the settings (at
// start, and for the recent list once a file is opened) fail: the file stays
// whole, nothing is left beside it, and the user is told once, with the
// system's reason. QSettings' own writer put the file's first 16,384 bytes in
// its place and told nothing.
TEST(desktop_end_to_end, settings_past_the_file_size_limit_stay_whole_and_the_failure_is_told)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("files")));
    const QString settings_file = home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop-fake-cloud.conf"));
    {
        QSettings before(settings_file, QSettings::IniFormat);
        QStringList used;
        for (int i = 0; i < 200; ++i) {
            const QString path =
                QStringLiteral("/home/ann/notes/the-long-book/chapters/chapter-%1-of-the-long-book-draft.txt")
                    .arg(i, 3, 10, QChar(u'0'));
            before.setValue(QStringLiteral("file_documents/") + path + QStringLiteral("/chat_id"),
                            QStringLiteral("3f2b6c1e-8d4a-4c7b-9e2f-%1").arg(i, 12, 10, QChar(u'0')));
            used.append(path);
        }
        // The files used last, the most recent first (the others keep their
        // chat ids while there are no more than 300).
        for (int i = 0; i < 3; ++i) {
            before.setValue(QStringLiteral("file_documents_used/%1").arg(i), used[i]);
        }
        before.setValue(QStringLiteral("file_documents_used/size"), QStringLiteral("3"));
        before.setValue(QStringLiteral("editor/font"), QStringLiteral("Monospace,11,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"));
    }
    const QByteArray before = read_file(settings_file);
    ASSERT_GT(before.size(), 20 * 1024);
    const QString opened = home.filePath(QStringLiteral("files/opened.txt"));
    {
        QFile file(opened);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("opened\n");
    }

    program_on_display program(program_environment(home));
    program.process.setWorkingDirectory(home.filePath(QStringLiteral("files")));
    program.file_size_limit = 16 * 1024;
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - Untitled-1"));
    ASSERT_FALSE(window.isEmpty());

    // The session writes its lists at start: told at once.
    const QString error = program.wait_for_window(QStringLiteral("^Settings Error"), 60000);
    EXPECT_EQ(read_file(settings_file), before) << "the settings file is whole";
    ASSERT_FALSE(error.isEmpty()) << "no error shown";
    const QByteArray told = "the settings cannot be written to \"" + settings_file.toUtf8() + "\": file too large";
    EXPECT_TRUE(program.output().contains(told)) << program.output().toStdString();
    send_keys(error, QStringLiteral("Return"));
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Settings Error")));

    // A file opened: the recent list is written, and fails as well, without a second message.
    send_keys(window, QStringLiteral("ctrl+o"));
    const QString dialog = program.wait_for_window(QStringLiteral("^Select file to open"), 30000);
    ASSERT_FALSE(dialog.isEmpty());
    send_keys(dialog, QStringLiteral("ctrl+a"));
    type_text(dialog, QStringLiteral("opened.txt"));
    send_keys(dialog, QStringLiteral("Return"));
    ASSERT_TRUE(wait_until([&] { return window_name(window).startsWith(QStringLiteral("Quorvel - opened.txt")); },
                           30000));
    EXPECT_EQ(read_file(settings_file), before) << "the settings file is whole";

    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    EXPECT_EQ(read_file(settings_file), before) << "the settings file is whole";
    EXPECT_EQ(QDir(QFileInfo(settings_file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(settings_file).fileName()})
        << "nothing left beside it";
    EXPECT_EQ(program.output().count("the settings cannot be written"), 1) << "told once";
}

} // namespace
