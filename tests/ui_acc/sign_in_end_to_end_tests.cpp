// Signs in to the real program as a user would: the desktop binary on the X
// display of xvfb-run, against the cloud stand-in program, inside a private
// D-Bus session with a throwaway unlocked keyring (with_keyring.sh), driven
// with xdotool. A wrong password, then the right one; a second start signs in
// from the keyring; Account > Logout asks for a sign-in again. No password or
// key reaches the settings file or the trace log.
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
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

/// The visible window whose title is `title` (the platform may append " — Quorvel"); empty when none.
QString visible_window(const QString& title)
{
    const tool_result found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral(".")});
    for (const QString& id : QString::fromUtf8(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), id}).out).trimmed();
        if (name == title || name.startsWith(title + QStringLiteral(" \u2014 "))) {
            return id;
        }
    }
    return {};
}

/// Gives `window` the keyboard focus, then sends xdotool's `command` with `args` to it.
void to_window(const QString& window, const QString& command, const QStringList& args)
{
    const tool_result r = xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, command} +
                                  args);
    EXPECT_EQ(r.exit_code, 0) << command.toStdString();
}

void type_text(const QString& window, const QString& text)
{
    to_window(window, QStringLiteral("type"), {QStringLiteral("--delay"), QStringLiteral("30"), text});
}

void keys(const QString& window, const QStringList& names)
{
    to_window(window, QStringLiteral("key"), QStringList{QStringLiteral("--clearmodifiers")} + names);
}

class sign_in_end_to_end : public testing::Test {
protected:
    QTemporaryDir home;
    QProcess service;
    QString url;
    QString api_key;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with_keyring.sh";
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program's own platform: xcb on the display
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // libxkbcommon-x11 hands strndup a keymap buffer without a terminating NUL.
        if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
        }

        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(QStringLiteral(QUORVEL_CLOUD_STAND_IN_BINARY),
                      {QStringLiteral("--user"), QStringLiteral("ann@example.com"), QStringLiteral("secret-1"),
                       QStringLiteral("Ann")});
        ASSERT_TRUE(service.waitForStarted(30000));
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        const QRegularExpression key(QStringLiteral("account ann@example\\.com key (\\S+)"));
        ASSERT_TRUE(penwise::test::wait_until(
            [&] {
                out += service.readAll();
                return listening.match(QString::fromUtf8(out)).hasMatch();
            },
            60000))
            << out.toStdString();
        url = listening.match(QString::fromUtf8(out)).captured(1);
        api_key = key.match(QString::fromUtf8(out)).captured(1);
        ASSERT_FALSE(api_key.isEmpty());
    }

    void TearDown() override
    {
        service.kill();
        service.waitForFinished();
    }

    [[nodiscard]] QString settings_path() const
    {
        return home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop.conf"));
    }
    [[nodiscard]] QString log_path() const { return home.filePath(QStringLiteral("quorvel.log")); }

    void start(QProcess& program)
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY),
                      {QStringLiteral("--server-url"), url, QStringLiteral("--log-level"), QStringLiteral("trace"),
                       QStringLiteral("--log-file"), log_path()});
        ASSERT_TRUE(program.waitForStarted(30000));
    }

    /// Waits for a visible window titled `title` while the program runs; empty when none came.
    static QString wait_for_window(QProcess& program, const QString& title, int timeout_ms = 120000)
    {
        QString window;
        penwise::test::wait_until(
            [&] {
                if (program.state() == QProcess::NotRunning) {
                    return true;
                }
                window = visible_window(title);
                return !window.isEmpty();
            },
            timeout_ms);
        return window;
    }

    static void expect_clean_exit(QProcess& program)
    {
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
};

TEST_F(sign_in_end_to_end, wrong_then_right_password_keyring_sign_in_and_logout)
{
    // First start: nobody is signed in.
    {
        QProcess program;
        start(program);
        const QString login = wait_for_window(program, QStringLiteral("Login"));
        ASSERT_FALSE(login.isEmpty()) << "the Login dialog did not appear";
        type_text(login, QStringLiteral("ann@example.com"));
        keys(login, {QStringLiteral("Tab")});
        type_text(login, QStringLiteral("wrong-password"));
        keys(login, {QStringLiteral("Return")});

        const QString error = wait_for_window(program, QStringLiteral("Login Error"));
        ASSERT_FALSE(error.isEmpty()) << "no \"Login Error\" box";
        keys(error, {QStringLiteral("Return")});
        ASSERT_TRUE(penwise::test::wait_until([&] { return visible_window(QStringLiteral("Login Error")).isEmpty(); }));

        // The password field has the focus again, with the wrong text in it.
        keys(login, {QStringLiteral("ctrl+a")});
        type_text(login, QStringLiteral("secret-1"));
        keys(login, {QStringLiteral("Return")});
        const QString main = wait_for_window(program, QStringLiteral("Quorvel - Untitled-1"));
        ASSERT_FALSE(main.isEmpty()) << "the main window did not appear";
        EXPECT_TRUE(visible_window(QStringLiteral("Login")).isEmpty());
        keys(main, {QStringLiteral("ctrl+q")});
        expect_clean_exit(program);
    }
    {
        QSettings stored(settings_path(), QSettings::IniFormat);
        EXPECT_EQ(stored.value(QStringLiteral("user")).toString(), QStringLiteral("ann@example.com"));
    }

    // Second start: signed in from the keyring, without the dialog; then Account > Logout.
    {
        QProcess program;
        start(program);
        bool login_seen = false;
        QString main;
        ASSERT_TRUE(penwise::test::wait_until(
            [&] {
                if (program.state() == QProcess::NotRunning) {
                    return true;
                }
                login_seen = login_seen || !visible_window(QStringLiteral("Login")).isEmpty();
                main = visible_window(QStringLiteral("Quorvel - Untitled-1"));
                return !main.isEmpty();
            },
            120000));
        ASSERT_FALSE(main.isEmpty()) << "the main window did not appear";
        EXPECT_FALSE(login_seen);

        // A click on the "Account" menu title, 194 px into the menu bar, opens the
        // menu; Up from its first entry wraps to "Logout...".
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("194"),
                 QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("1")});
        to_window(main, QStringLiteral("key"),
                  {QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Up"), QStringLiteral("Return")});
        const QString login = wait_for_window(program, QStringLiteral("Login"));
        ASSERT_FALSE(login.isEmpty()) << "Logout did not lead to the Login dialog";
        EXPECT_TRUE(visible_window(QStringLiteral("Quorvel - Untitled-1")).isEmpty());
        EXPECT_TRUE(penwise::test::wait_until([&] {
            return QSettings(settings_path(), QSettings::IniFormat).value(QStringLiteral("user")).toString().isEmpty();
        })) << "the signed-in user is forgotten";
        keys(login, {QStringLiteral("Escape")});
        expect_clean_exit(program);
    }

    QFile settings(settings_path());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    QFile log(log_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray settings_text = settings.readAll();
    const QByteArray log_text = log.readAll();
    EXPECT_FALSE(log_text.isEmpty());
    for (const QByteArray& secret : {QByteArray("secret-1"), QByteArray("wrong-password"), api_key.toUtf8()}) {
        EXPECT_FALSE(settings_text.contains(secret)) << "settings hold " << secret.toStdString();
        EXPECT_FALSE(log_text.contains(secret)) << "log holds " << secret.toStdString();
    }
}

} // namespace
