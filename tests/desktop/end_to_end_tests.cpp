// Starts the real program with the fake cloud on the X display that xvfb-run
// provides, finds its main window, takes a screenshot of it and ends it
// through its own close flow ("Exit", Ctrl+Q on X11).
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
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

TEST(desktop_end_to_end, starts_into_its_main_window_and_closes_through_the_close_flow)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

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
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")});
    ASSERT_TRUE(program.waitForStarted(30000));

    QString window;
    const bool found = penwise::test::wait_until(
        [&] {
            if (program.state() == QProcess::NotRunning) {
                return true;
            }
            const tool_result r = run_tool(QStringLiteral("xdotool"),
                                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Quorvel - ")});
            window = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
            return !window.isEmpty();
        },
        120000);
    ASSERT_TRUE(found);
    ASSERT_EQ(program.state(), QProcess::Running) << "the program ended before its main window appeared";
    ASSERT_FALSE(window.isEmpty());

    // The platform adds the display name to the title that the window sets.
    const tool_result name = run_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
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

    const tool_result key = run_tool(QStringLiteral("xdotool"),
                                     {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                      QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
    EXPECT_EQ(key.exit_code, 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The window stored its layout and the recent-files list where the settings live.
    QSettings stored(home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop.conf")), QSettings::IniFormat);
    EXPECT_TRUE(stored.contains(QStringLiteral("ui/main_window/geometry")));
    EXPECT_TRUE(stored.contains(QStringLiteral("files/recent")));
}

} // namespace
