// Starts the real program with the fake cloud on an X display of its own and
// drives it as a user would, with xdotool: finds its main window,
// takes a screenshot of it, changes the editor font in the settings dialog,
// moves the window and ends it through its own close flow ("Exit", Ctrl+Q on X11).
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

namespace {

using namespace penwise::test;

TEST(desktop_end_to_end, fake_run_is_usable_and_leaves_the_real_account_settings_alone)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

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

    program_on_display program(program_environment(home));
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - "));
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";

    // The platform adds the display name to the title that the window sets.
    const QString name = window_name(window);
    EXPECT_TRUE(name.startsWith(QStringLiteral("Quorvel - Untitled-1"))) << name.toStdString();

    // Once painted, the window is not one flat colour.
    QSet<QRgb> colours;
    wait_until(
        [&] {
            const QImage image = screenshot(window);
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
    click(window, 140, 8);
    send_keys(window, {QStringLiteral("Down"), QStringLiteral("Return")});
    const QString settings = program.wait_for_window(QStringLiteral("^Settings"), 30000);
    ASSERT_FALSE(settings.isEmpty());
    // The "Editor" tab follows "Actions"; OK keeps the focus, and Select... of the
    // editor font comes before it (Reset is disabled).
    click(settings, 108, 23);
    send_keys(settings, {QStringLiteral("shift+Tab"), QStringLiteral("space")});
    const QString font_dialog = program.wait_for_window(QStringLiteral("^Select Font"), 30000);
    ASSERT_FALSE(font_dialog.isEmpty());
    send_keys(font_dialog, {QStringLiteral("alt+s"), QStringLiteral("ctrl+a"), QStringLiteral("2"),
                               QStringLiteral("3"), QStringLiteral("Return")});
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Select Font")));
    // The focus is back on Select...; Reset, then OK.
    send_keys(settings, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
    ASSERT_TRUE(wait_for_window_gone(QStringLiteral("^Settings")));

    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("37"),
             QStringLiteral("41")});
    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();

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

// A program whose output nobody reads any more (its terminal or pipe gone) goes
// on: its log lines fail to be written instead of ending it with SIGPIPE.
TEST(desktop_end_to_end, output_to_a_closed_pipe_does_not_end_the_program)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    program_on_display program(program_environment(home));
    program.output_to_closed_pipe = true;
    ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
    const QString window = program.wait_for_window(QStringLiteral("^Quorvel - "));
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear; the program "
                                   << (program.process.exitStatus() == QProcess::CrashExit ? "ended by signal "
                                                                                           : "exited with ")
                                   << program.process.exitCode();
    send_keys(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

} // namespace
