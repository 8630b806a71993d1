// Starts the real program with the fake cloud on the X display that xvfb-run
// provides and drives it as a user would, with xdotool: finds its main window,
// takes a screenshot of it, changes the editor font in the settings dialog,
// moves the window and ends it through its own close flow ("Exit", Ctrl+Q on X11).
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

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

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The running program and the X windows it shows.
class program_under_test {
public:
    explicit program_under_test(const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }

    ~program_under_test()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    /// The first visible window whose title matches `pattern`; empty when none
    /// appears in time or the program ends.
    QString wait_for_window(const QString& pattern, int timeout_ms = 120000)
    {
        QString window;
        penwise::test::wait_until(
            [&] {
                if (process.state() == QProcess::NotRunning) {
                    return true;
                }
                const tool_result r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), pattern});
                window = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
                return !window.isEmpty();
            },
            timeout_ms);
        return window;
    }

    /// Waits until no visible window matches `pattern`.
    bool wait_for_window_gone(const QString& pattern)
    {
        return penwise::test::wait_until(
            [&] {
                return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                pattern})
                    .out.trimmed()
                    .isEmpty();
            },
            60000);
    }

    /// Focuses `window`, then sends it the keys.
    void keys(const QString& window, const QStringList& keys)
    {
        xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                            QStringLiteral("--clearmodifiers")} +
                keys);
    }

    void click(const QString& window, int x, int y)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                 QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }

    QProcess process;
};

TEST(desktop_end_to_end, fake_run_is_usable_and_leaves_the_real_account_settings_alone)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // What a real account left: its user, its cached lists, a font and a window layout.
    const QString real_path = home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop.conf"));
    const QString fake_path = home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop-fake-cloud.conf"));
    {
        QSettings real(real_path, QSettings::IniFormat);
        real.setValue(QStringLiteral("user"),
                      QStringLiteral(R"({"email":"ada@example.org","id":"u-7f3a","name":"Ada Real"})"));
        real.beginWriteArray(QStringLiteral("document_list"));
        real.setArrayIndex(0);
        real.setValue(QStringLiteral("id"), QStringLiteral("real-doc-1"));
        real.setValue(QStringLiteral("name"), QStringLiteral("Quarterly Report"));
        real.endArray();
        real.beginWriteArray(QStringLiteral("text_actions"));
        real.setArrayIndex(0);
        real.setValue(QStringLiteral("id"), QStringLiteral("real-action-1"));
        real.setValue(QStringLiteral("name"), QStringLiteral("Shorten"));
        real.endArray();
        real.setValue(QStringLiteral("editor/font"), QStringLiteral("Monospace,11,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"));
        real.setValue(QStringLiteral("ui/main_window/geometry"), QByteArray("real-geometry"));
    }
    const QByteArray real_before = read_file(real_path);
    ASSERT_FALSE(real_before.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program's own platform: xcb on the display
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // libxkbcommon-x11 hands strndup a keymap buffer without a terminating NUL,
    // which strndup allows; the sanitizer's strict string checks do not.
    if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    }
    program_under_test program(env);
    program.process.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")});
    ASSERT_TRUE(program.process.waitForStarted(30000));

    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - "));
    ASSERT_EQ(program.process.state(), QProcess::Running) << "the program ended before its main window appeared";
    ASSERT_FALSE(window.isEmpty());

    // The platform adds the display name to the title that the window sets.
    const tool_result name = xdotool({QStringLiteral("getwindowname"), window});
    EXPECT_TRUE(name.out.startsWith("Quorvel - Untitled-1")) << name.out.toStdString();

    // Once painted, the window is not one flat colour.
    QSet<QRgb> colours;
    penwise::test::wait_until(
        [&] {
            const tool_result shot = run_tool(
                QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -silent -id %1 | xwdtopnm 2>/dev/null").arg(window)});
            const QImage image = QImage::fromData(shot.out, "PPM");
            colours.clear();
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2) {
                    colours.insert(image.pixel(x, y));
                }
            }
            return colours.size() > 2;
        },
        30000);
    EXPECT_GT(colours.size(), 2);

    // Tools › Settings...: the menu title lies 140 px into the menu bar.
    program.click(window, 140, 8);
    program.keys(window, {QStringLiteral("Down"), QStringLiteral("Return")});
    const QString settings = program.wait_for_window(QStringLiteral("^Settings"), 30000);
    ASSERT_FALSE(settings.isEmpty());
    // The "Editor" tab follows "Actions"; OK keeps the focus, and Select... of the
    // editor font comes before it (Reset is disabled).
    program.click(settings, 108, 23);
    program.keys(settings, {QStringLiteral("shift+Tab"), QStringLiteral("space")});
    const QString font_dialog = program.wait_for_window(QStringLiteral("^Select Font"), 30000);
    ASSERT_FALSE(font_dialog.isEmpty());
    program.keys(font_dialog, {QStringLiteral("alt+s"), QStringLiteral("ctrl+a"), QStringLiteral("2"),
                               QStringLiteral("3"), QStringLiteral("Return")});
    ASSERT_TRUE(program.wait_for_window_gone(QStringLiteral("^Select Font")));
    // The focus is back on Select...; Reset, then OK.
    program.keys(settings, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
    ASSERT_TRUE(program.wait_for_window_gone(QStringLiteral("^Settings")));

    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("37"),
             QStringLiteral("41")});
    program.keys(window, {QStringLiteral("ctrl+q")});
    ASSERT_TRUE(program.process.waitForFinished(60000));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);

    // The real account's settings are byte for byte as they were ...
    EXPECT_EQ(read_file(real_path), real_before);
    // ... and the fake run kept its own: the font, the layout, the recent files
    // and the fake backend's lists.
    QSettings fake(fake_path, QSettings::IniFormat);
    EXPECT_EQ(qvariant_cast<QFont>(fake.value(QStringLiteral("editor/font"))).pointSize(), 23);
    EXPECT_TRUE(fake.contains(QStringLiteral("ui/main_window/geometry")));
    EXPECT_TRUE(fake.contains(QStringLiteral("files/recent")));
    EXPECT_EQ(fake.value(QStringLiteral("document_list/size")).toInt(), 3);
    EXPECT_FALSE(fake.contains(QStringLiteral("user")));
}

} // namespace
