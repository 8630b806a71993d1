// The real program under Xvfb with the fake cloud, driven with xdotool as a
// user would: type into the first document, save it through the file dialog,
// reopen it, open a cloud document from the "Documents" dock, answer the
// unsaved-changes question and end with Ctrl+Q.
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace penwise::test;

bool wait_for_name(const QString& window, const QString& prefix)
{
    return wait_until([&] { return window_name(window).startsWith(prefix); }, 30000);
}

/// Types a file name into Qt's own file dialog, which shows the program's
/// working folder, and confirms it. Never a path: the dialog selects each
/// folder that the text typed so far names, and drops that selection only while
/// it counts as the active window. Under load the toolkit may lose track of the
/// active window when the completer's popup closes; Return then opens the
/// folder left selected instead of choosing the file.
void choose_in_file_dialog(const QString& title, const QString& name)
{
    ASSERT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
    const QString dialog = wait_for_window(QStringLiteral("^") + title, 30000);
    ASSERT_FALSE(dialog.isEmpty()) << title.toStdString();
    send_keys(dialog, QStringLiteral("ctrl+a"));
    type_text(dialog, name);
    send_keys(dialog, QStringLiteral("Return"));
    // Gone from the screen before anything is read from it or clicked.
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^") + title, 30000)) << title.toStdString();
}

/// A point on the first row of the cloud documents list, once the list shows
/// it: the first dark text below the line under the dock's title bar, on the
/// dock's left side. Read from the screen alone, so nothing waits for a hover.
std::optional<QPoint> first_list_row(const QString& window)
{
    const QRgb border = QColor(QStringLiteral("#cccccc")).rgb();
    const auto dark = [](QRgb c) { return qRed(c) < 0x50 && qGreen(c) < 0x50 && qBlue(c) < 0x50; };
    std::optional<QPoint> found;
    wait_until(
        [&] {
            const QImage image = screenshot(window);
            if (image.isNull()) {
                return false;
            }
            int title_line = -1;
            for (int y = 0; y < image.height() / 2 && title_line < 0; ++y) {
                if (image.pixel(60, y) == border) {
                    title_line = y;
                }
            }
            if (title_line < 0) {
                return false;
            }
            for (int y = title_line + 2; y < std::min(image.height(), title_line + 200); ++y) {
                for (int x = 8; x < 150; ++x) {
                    if (dark(image.pixel(x, y))) {
                        found = QPoint(60, y + 5);
                        return true;
                    }
                }
            }
            return false;
        },
        60000);
    return found;
}

TEST(docs_end_to_end, type_save_reopen_open_a_cloud_document_and_quit)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("files"));
    const QString saved = home.filePath(QStringLiteral("files/typed.txt"));

    QProcessEnvironment env = program_environment(home);
    env.insert(QStringLiteral("HOME"), home.path());
    program_on_display program(env);
    // The file dialogs open in the folder the file goes to.
    program.process.setWorkingDirectory(home.filePath(QStringLiteral("files")));
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - Untitled-1"));
    ASSERT_FALSE(window.isEmpty());

    // Typing goes into the first document's page once it has loaded.
    ASSERT_TRUE(wait_until(
        [&] {
            type_text(window, QStringLiteral("a"));
            return window_name(window).startsWith(QStringLiteral("Quorvel - Untitled-1 *"));
        },
        30000));
    // However many probes went in, select them all and type over them.
    send_keys(window, QStringLiteral("ctrl+a"));
    type_text(window, QStringLiteral("Hello, Quorvel"));

    send_keys(window, QStringLiteral("ctrl+s"));
    choose_in_file_dialog(QStringLiteral("Save file as"), QStringLiteral("typed.txt"));
    ASSERT_TRUE(wait_until([&] { return QFile::exists(saved); }, 30000));
    EXPECT_EQ(read_file(saved), QByteArray("Hello, Quorvel")) << "the file holds exactly the typed bytes";
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // Reopening the same file brings its tab forward; the title stays that file's.
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("typed.txt"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // The dock lists the cloud documents: open the first one.
    const std::optional<QPoint> row = first_list_row(window);
    ASSERT_TRUE(row.has_value()) << "no row found in the Documents dock";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(row->x()),
             QString::number(row->y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Welcome Document")));

    // Back to the file, change it, and leave: the question comes, Cancel keeps the window.
    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("typed.txt"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));
    // A click below the text puts the focus and the caret at its end.
    click(window, 700, 450);
    type_text(window, QStringLiteral("!"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt *")));
    send_keys(window, QStringLiteral("ctrl+q"));
    QString question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    send_keys(question, QStringLiteral("Escape"));
    EXPECT_TRUE(wait_for_window_gone(QStringLiteral("^Unsaved changes")));
    EXPECT_TRUE(program.running());

    send_keys(window, QStringLiteral("ctrl+q"));
    question = program.wait_for_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    send_keys(question, QStringLiteral("Return")); // Save All
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
    EXPECT_EQ(read_file(saved), QByteArray("Hello, Quorvel!")) << "Save All wrote the change";
}

TEST(docs_end_to_end, opening_a_fifo_nobody_writes_to_fails_and_the_window_goes_on)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString fifo = home.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcessEnvironment env = program_environment(home);
    env.insert(QStringLiteral("HOME"), home.path());
    program_on_display program(env);
    program.process.setWorkingDirectory(home.path()); // where the open dialog starts
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - Untitled-1"));
    ASSERT_FALSE(window.isEmpty());

    send_keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), QStringLiteral("pipe"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - pipe")));
    // A window whose event loop waits in open() for a writer would take no more keys.
    send_keys(window, QStringLiteral("ctrl+n"));
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Untitled-2")));
    EXPECT_TRUE(program.running());
    // Whatever happened, nothing stays blocked on the FIFO once the test ends.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
}

} // namespace
