// Signs in to the real program as a user would: the desktop binary on the X
// display of the test, against the cloud stand-in program, inside a private
// D-Bus session with a throwaway unlocked keyring (with_keyring.sh), driven
// with xdotool. A wrong password, then the right one; a second start signs in
// from the keyring; Account > Logout asks for a sign-in again. No password or
// key reaches the settings file or the trace log. "Exit" on the loading dialog
// ends the program while the service has not answered. An exit with the service
// gone asks before it drops a cloud document's changes.
#include "scripted_http_server.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <iostream>
#include <string>

namespace {

using namespace penwise::test;

/// The visible window whose title is `title` (the platform may append " — Quorvel"); empty when none.
QString visible_window(const QString& title)
{
    for (const QString& id : visible_windows(QStringLiteral("."))) {
        const QString name = window_name(id);
        if (name == title || name.startsWith(title + QStringLiteral(" \u2014 "))) {
            return id;
        }
    }
    return {};
}

class sign_in_end_to_end : public testing::Test {
protected:
    QTemporaryDir home;
    QProcess service;
    QString url;
    QString api_key;
    QProcessEnvironment env;

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with_keyring.sh";
        ASSERT_TRUE(home.isValid());
        env = program_environment(home);
        // The runtime folder of the private session bus and its keyring stays.
        if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        } else {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }

        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(QStringLiteral(QUORVEL_CLOUD_STAND_IN_BINARY),
                      {QStringLiteral("--user"), QStringLiteral("ann@example.com"), QStringLiteral("secret-1"),
                       QStringLiteral("Ann"), QStringLiteral("--document"), QStringLiteral("ann@example.com"),
                       QStringLiteral("Notes"), QStringLiteral("cloud text")});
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
        if (HasFailure()) {
            std::cout << "==== the program's log ====\n"
                      << read_file(log_path()).toStdString() << "==== end of the program's log ====" << std::endl;
        }
    }

    [[nodiscard]] QString settings_path() const
    {
        return home.filePath(QStringLiteral("config/Corvath Labs/quorvel-desktop.conf"));
    }
    [[nodiscard]] QString log_path() const { return home.filePath(QStringLiteral("quorvel.log")); }

    void start(QProcess& program) { start(program, url); }

    void start(QProcess& program, const QString& server_url)
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY),
                      {QStringLiteral("--server-url"), server_url, QStringLiteral("--log-level"),
                       QStringLiteral("trace"), QStringLiteral("--log-file"), log_path()});
        ASSERT_TRUE(program.waitForStarted(30000));
    }

    /// Waits for a visible window titled `title` while the program runs; empty
    /// when none came, and then, while the program runs, `report_on` it.
    static QString wait_for_window(QProcess& program, const QString& title, int timeout_ms = 120000)
    {
        const QString window = look_for_window(program, title, timeout_ms);
        if (window.isEmpty() && program.state() != QProcess::NotRunning) {
            report_on(program, "no window titled \"" + title.toStdString() + "\" came within " +
                                   std::to_string(timeout_ms / 1000) + " s");
        }
        return window;
    }

    /// `wait_for_window` for a probe that may find none: nothing is reported.
    static QString look_for_window(QProcess& program, const QString& title, int timeout_ms)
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
        const bool ended = program.waitForFinished(60000);
        if (!ended && program.state() != QProcess::NotRunning) {
            report_on(program, "the program did not end within 60 s");
        }
        ASSERT_TRUE(ended);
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
        EXPECT_TRUE(type_text(login, QStringLiteral("ann@example.com"), 30));
        EXPECT_TRUE(send_keys(login, QStringLiteral("Tab")));
        EXPECT_TRUE(type_text(login, QStringLiteral("wrong-password"), 30));
        EXPECT_TRUE(send_keys(login, QStringLiteral("Return")));

        const QString error = wait_for_window(program, QStringLiteral("Login Error"));
        ASSERT_FALSE(error.isEmpty()) << "no \"Login Error\" box";
        EXPECT_TRUE(send_keys(error, QStringLiteral("Return")));
        ASSERT_TRUE(penwise::test::wait_until([&] { return visible_window(QStringLiteral("Login Error")).isEmpty(); }));

        // The password field has the focus again, with the wrong text in it.
        EXPECT_TRUE(send_keys(login, QStringLiteral("ctrl+a")));
        EXPECT_TRUE(type_text(login, QStringLiteral("secret-1"), 30));
        EXPECT_TRUE(send_keys(login, QStringLiteral("Return")));
        const QString main = wait_for_window(program, QStringLiteral("Quorvel - Untitled-1"));
        ASSERT_FALSE(main.isEmpty()) << "the main window did not appear";
        EXPECT_TRUE(visible_window(QStringLiteral("Login")).isEmpty());
        EXPECT_TRUE(send_keys(main, QStringLiteral("ctrl+q")));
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
        click(main, 194, 8);
        EXPECT_TRUE(send_keys(main, {QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Up"),
                                     QStringLiteral("Return")}));
        const QString login = wait_for_window(program, QStringLiteral("Login"));
        ASSERT_FALSE(login.isEmpty()) << "Logout did not lead to the Login dialog";
        EXPECT_TRUE(visible_window(QStringLiteral("Quorvel - Untitled-1")).isEmpty());
        EXPECT_TRUE(penwise::test::wait_until([&] {
            return QSettings(settings_path(), QSettings::IniFormat).value(QStringLiteral("user")).toString().isEmpty();
        })) << "the signed-in user is forgotten";
        EXPECT_TRUE(send_keys(login, QStringLiteral("Escape")));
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

TEST_F(sign_in_end_to_end, exit_with_the_service_gone_asks_before_dropping_a_cloud_documents_changes)
{
    QProcess program;
    start(program);
    const QString login = wait_for_window(program, QStringLiteral("Login"));
    ASSERT_FALSE(login.isEmpty()) << "the Login dialog did not appear";
    EXPECT_TRUE(type_text(login, QStringLiteral("ann@example.com"), 30));
    EXPECT_TRUE(send_keys(login, QStringLiteral("Tab")));
    EXPECT_TRUE(type_text(login, QStringLiteral("secret-1"), 30));
    EXPECT_TRUE(send_keys(login, QStringLiteral("Return")));
    QString main = wait_for_window(program, QStringLiteral("Quorvel - Untitled-1"));
    ASSERT_FALSE(main.isEmpty()) << "the main window did not appear";

    // A double click on the only entry of the documents panel, 96 px down the
    // window's left edge, opens it.
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("30"),
                     QStringLiteral("96"), QStringLiteral("click"), QStringLiteral("--repeat"),
                     QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("1")});
            return !look_for_window(program, QStringLiteral("Quorvel - Notes"), 3000).isEmpty();
        },
        120000))
        << "the cloud document did not open";
    main = visible_window(QStringLiteral("Quorvel - Notes"));

    // The tab shows the name while the text loads: the service goes away only once
    // it has answered the loading's last request (the chat it links to the
    // document), and before a change can reach it, even by an autosave.
    QByteArray served;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            served += service.readAll();
            return served.contains("GET /api/documents/101/content ") && served.contains("PATCH /api/documents/101 ");
        },
        120000))
        << served.toStdString();
    service.kill();
    service.waitForFinished();
    // Under load the editor may take the focus late: click and type again until
    // the title shows the change.
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            click(main, 470, 300); // into the editor, below the text
            type_text(main, QStringLiteral("precious "), 30);
            return !look_for_window(program, QStringLiteral("Quorvel - Notes *"), 3000).isEmpty();
        },
        120000))
        << "the typing did not modify the document";
    main = visible_window(QStringLiteral("Quorvel - Notes *"));

    const auto exit_and_answer = [&](const QStringList& keys) {
        EXPECT_TRUE(send_keys(main, QStringLiteral("ctrl+q")));
        const QString error = wait_for_window(program, QStringLiteral("Error"));
        ASSERT_FALSE(error.isEmpty()) << "no error box";
        EXPECT_TRUE(send_keys(error, QStringLiteral("Return")));
        const QString question = wait_for_window(program, QStringLiteral("Unsaved changes"));
        ASSERT_FALSE(question.isEmpty()) << "no question after the error";
        EXPECT_TRUE(send_keys(question, keys));
    };

    // Cancel: the window stays with the changes.
    exit_and_answer({QStringLiteral("Escape")});
    ASSERT_TRUE(penwise::test::wait_until([&] { return visible_window(QStringLiteral("Unsaved changes")).isEmpty(); }));
    ASSERT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(visible_window(QStringLiteral("Quorvel - Notes *")).isEmpty());

    // The next exit asks again, as the changes are still there; Discard, left of
    // the focused Cancel, lets the program end normally.
    exit_and_answer(
        {QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("shift+Tab"), QStringLiteral("space")});
    expect_clean_exit(program);
}

TEST_F(sign_in_end_to_end, exit_on_the_loading_dialog_ends_the_program_while_the_check_runs)
{
    // A stored user and a service that takes the request and never answers.
    QSettings(settings_path(), QSettings::IniFormat).setValue(QStringLiteral("user"), QStringLiteral("ann@example.com"));
    penwise::test::scripted_http_server silent;
    ASSERT_TRUE(silent.listening());
    silent.set_handler([](const penwise::test::recorded_request&) {
        penwise::test::scripted_response never;
        never.how = penwise::test::scripted_response::mode::stall;
        return never;
    });

    QProcess program;
    start(program, QString::fromStdString(silent.url()));
    ASSERT_TRUE(silent.wait_for_requests(1, 120000)) << "the sign-in check never reached the service";
    // The untitled, frameless dialog is found by the program's window class:
    // the only window of the program on the screen.
    QStringList shown;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            shown = QString::fromUtf8(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--class"), QStringLiteral("^quorvel-desktop$")})
                                          .out)
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return !shown.isEmpty() || program.state() == QProcess::NotRunning;
        },
        120000))
        << "the loading dialog did not appear";
    ASSERT_EQ(shown.size(), 1) << "the loading dialog is the only window";
    const QString loading = shown.front();

    // The link is the blue text in the dialog's bottom strip, below the product's icon.
    QRect link;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            const QImage image = screenshot(loading);
            link = QRect();
            for (int y = std::max(0, image.height() - 60); y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb c = image.pixel(x, y);
                    if (qBlue(c) > qRed(c) + 80 && qBlue(c) > qGreen(c) + 40) {
                        link |= QRect(x, y, 1, 1);
                    }
                }
            }
            return !link.isEmpty();
        },
        60000))
        << "no link on the loading dialog";
    ASSERT_TRUE(click(loading, link.center().x(), link.center().y()));

    expect_clean_exit(program);
}

} // namespace
