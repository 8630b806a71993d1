// The real program under Xvfb with the fake cloud, driven with xdotool as a
// user would: type into the first document, save it through the file dialog,
// reopen it, open a cloud document from the "Documents" dock, answer the
// unsaved-changes question and end with Ctrl+Q.
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <optional>

namespace {

struct tool_result {
    int exit_code = -1;
    QByteArray out;
};

tool_result run_tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

tool_result xdotool(const QStringList& args) { return run_tool(QStringLiteral("xdotool"), args); }

/// The first visible window whose name matches the pattern, once there is one.
QString find_window(const QString& pattern, int timeout_ms = 60000)
{
    QString window;
    penwise::test::wait_until(
        [&] {
            const tool_result r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), pattern});
            window = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
            return !window.isEmpty();
        },
        timeout_ms);
    return window;
}

QString window_name(const QString& window)
{
    return QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), window}).out).trimmed();
}

bool wait_for_name(const QString& window, const QString& prefix)
{
    return penwise::test::wait_until([&] { return window_name(window).startsWith(prefix); }, 30000);
}

void keys(const QString& window, const QString& combo)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
             QStringLiteral("--clearmodifiers"), combo});
}

void type_text(const QString& window, const QString& text)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("type"),
             QStringLiteral("--delay"), QStringLiteral("20"), text});
}

QImage screenshot(const QString& window)
{
    const tool_result shot = run_tool(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("xwd -silent -id %1 | xwdtopnm 2>/dev/null").arg(window)});
    return QImage::fromData(shot.out, "PPM");
}

/// Types a full path into Qt's own file dialog and confirms it.
void choose_in_file_dialog(const QString& title, const QString& path)
{
    const QString dialog = find_window(QStringLiteral("^") + title, 30000);
    ASSERT_FALSE(dialog.isEmpty()) << title.toStdString();
    keys(dialog, QStringLiteral("ctrl+a"));
    type_text(dialog, path);
    keys(dialog, QStringLiteral("Return"));
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A point on the first row of the cloud documents list: the row under the
/// pointer takes the hover colour, found by moving down the dock's left side.
std::optional<QPoint> first_list_row(const QString& window)
{
    const QRgb hover = QColor(QStringLiteral("#f3f7ff")).rgb();
    for (int y = 40; y < 500; y += 8) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("60"),
                 QString::number(y)});
        std::optional<QPoint> found;
        penwise::test::wait_until(
            [&] {
                const QImage image = screenshot(window);
                if (!image.isNull() && image.pixel(90, y) == hover) {
                    found = QPoint(90, y);
                }
                return found.has_value();
            },
            300);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

TEST(docs_end_to_end, type_save_reopen_open_a_cloud_document_and_quit)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QDir(home.path()).mkpath(QStringLiteral("files"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString saved = home.filePath(QStringLiteral("files/typed.txt"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")});
    ASSERT_TRUE(program.waitForStarted(30000));

    const QString window = find_window(QStringLiteral("^Quorvel - Untitled-1"), 120000);
    ASSERT_FALSE(window.isEmpty());

    // Typing goes into the first document's page once it has loaded.
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            type_text(window, QStringLiteral("a"));
            return window_name(window).startsWith(QStringLiteral("Quorvel - Untitled-1 *"));
        },
        30000));
    // However many probes went in, select them all and type over them.
    keys(window, QStringLiteral("ctrl+a"));
    type_text(window, QStringLiteral("Hello, Quorvel"));

    keys(window, QStringLiteral("ctrl+s"));
    choose_in_file_dialog(QStringLiteral("Save file as"), saved);
    ASSERT_TRUE(penwise::test::wait_until([&] { return QFile::exists(saved); }, 30000));
    EXPECT_EQ(file_bytes(saved), QByteArray("Hello, Quorvel")) << "the file holds exactly the typed bytes";
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // Reopening the same file brings its tab forward; the title stays that file's.
    keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), saved);
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));

    // The dock lists the cloud documents: open the first one.
    const std::optional<QPoint> row = first_list_row(window);
    ASSERT_TRUE(row.has_value()) << "no row found in the Documents dock";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(row->x()),
             QString::number(row->y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - Welcome Document")));

    // Back to the file, change it, and leave: the question comes, Cancel keeps the window.
    keys(window, QStringLiteral("ctrl+o"));
    choose_in_file_dialog(QStringLiteral("Select file to open"), saved);
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt")));
    // A click below the text puts the focus and the caret at its end.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("700"),
             QStringLiteral("450"), QStringLiteral("click"), QStringLiteral("1")});
    type_text(window, QStringLiteral("!"));
    ASSERT_TRUE(wait_for_name(window, QStringLiteral("Quorvel - typed.txt *")));
    keys(window, QStringLiteral("ctrl+q"));
    QString question = find_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    keys(question, QStringLiteral("Escape"));
    EXPECT_TRUE(penwise::test::wait_until([&] { return find_window(QStringLiteral("^Unsaved changes"), 200).isEmpty(); }));
    EXPECT_EQ(program.state(), QProcess::Running);

    keys(window, QStringLiteral("ctrl+q"));
    question = find_window(QStringLiteral("^Unsaved changes"), 30000);
    ASSERT_FALSE(question.isEmpty());
    keys(question, QStringLiteral("Return")); // Save All
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(file_bytes(saved), QByteArray("Hello, Quorvel!")) << "Save All wrote the change";
}

} // namespace
