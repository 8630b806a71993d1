// The real program with the fake cloud on the X display that xvfb-run
// provides, driven with xdotool: a message typed into the chat input and sent
// with Enter shows in the log on its bubble with the fake assistant's answer
// below it; "Delete chat" answered Yes empties the log; Ctrl+Q ends the
// program with code 0. The screen is read from screenshots of the window.
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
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

/// The first visible window whose name matches `pattern`; empty when none.
QString find_window(const QString& pattern)
{
    const tool_result r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

QImage screenshot(const QString& window)
{
    const tool_result shot = run_tool(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -silent -id %1 | xwdtopnm 2>/dev/null").arg(window)});
    return QImage::fromData(shot.out, "PPM");
}

const QRgb bubble = qRgb(0xEC, 0xEE, 0xF2);
const QRgb border = qRgb(0xCC, 0xCC, 0xCC);
const QRgb white = qRgb(0xFF, 0xFF, 0xFF);

bool is_dark(QRgb c) { return qRed(c) < 0x50 && qGreen(c) < 0x50 && qBlue(c) < 0x50; }

/// The chat dock's parts as the screenshot shows them, found along the column
/// `x` near the window's right edge, inside the dock on the right.
struct chat_layout {
    int x = 0;
    int title_line = -1; ///< the line under the dock's title bar
    int left = 0;        ///< where that line starts: the dock's left edge
    QRect field;         ///< the input field: the tallest white run in the lower part
    [[nodiscard]] QRect log(const QImage& image) const
    {
        return {QPoint(left + 4, title_line + 2), QPoint(image.width() - 4, field.top() - 12)};
    }
};

std::optional<chat_layout> find_chat(const QImage& image)
{
    chat_layout layout;
    layout.x = image.width() - 60;
    for (int y = 0; y < image.height() / 2 && layout.title_line < 0; ++y) {
        if (image.pixel(layout.x, y) == border) {
            layout.title_line = y;
        }
    }
    int best_top = -1;
    int best_height = 0;
    int run = 0;
    for (int y = image.height() - 1; y > image.height() / 2; --y) {
        if (image.pixel(layout.x, y) == white) {
            ++run;
            if (run > best_height) {
                best_height = run;
                best_top = y;
            }
        } else {
            run = 0;
        }
    }
    if (layout.title_line < 0 || best_height < 20) {
        return std::nullopt;
    }
    layout.left = layout.x;
    while (layout.left > 0 && image.pixel(layout.left - 1, layout.title_line) == border) {
        --layout.left;
    }
    layout.field = QRect(layout.x - 100, best_top, 100, best_height);
    return layout;
}

/// What the log area shows: the box of the bubble pixels, dark text inside it and dark text below it.
struct log_state {
    QRect bubbles;
    int text_in_bubble = 0;
    int text_below = 0;
    int dark = 0;
};

log_state read_log(const QImage& image, const QRect& area)
{
    log_state state;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == bubble) {
                state.bubbles |= QRect(x, y, 1, 1);
            }
        }
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!is_dark(image.pixel(x, y))) {
                continue;
            }
            ++state.dark;
            if (state.bubbles.contains(x, y)) {
                ++state.text_in_bubble;
            } else if (!state.bubbles.isEmpty() && y > state.bubbles.bottom()) {
                ++state.text_below;
            }
        }
    }
    return state;
}

TEST(chat_end_to_end, a_sent_message_and_its_answer_show_and_delete_chat_empties_the_log)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // libxkbcommon-x11 hands strndup a keymap buffer without a terminating NUL.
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
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            window = find_window(QStringLiteral("^Quorvel - "));
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_EQ(program.state(), QProcess::Running);

    // The chat of the first document is ready once the input is enabled (white) and the log empty.
    std::optional<chat_layout> chat;
    QImage image;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            image = screenshot(window);
            chat = image.isNull() ? std::nullopt : find_chat(image);
            return chat.has_value();
        },
        60000));
    EXPECT_EQ(read_log(image, chat->log(image)).dark, 0);

    const QPoint click = chat->field.center();
    ASSERT_EQ(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exit_code, 0);
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(click.x()),
                       QString::number(click.y()), QStringLiteral("click"), QStringLiteral("1")})
                  .exit_code,
              0);
    ASSERT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                       QStringLiteral("Hello assistant")})
                  .exit_code,
              0);
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")}).exit_code, 0);

    // The message on its bubble, and the answer below it.
    log_state shown;
    const bool answered = penwise::test::wait_until(
        [&] {
            image = screenshot(window);
            shown = read_log(image, chat->log(image));
            return !shown.bubbles.isEmpty() && shown.text_in_bubble > 20 && shown.text_below > 100;
        },
        60000);
    EXPECT_TRUE(answered) << "bubble " << shown.bubbles.width() << "x" << shown.bubbles.height() << ", text in it "
                          << shown.text_in_bubble << ", below " << shown.text_below;
    image.save(home.filePath(QStringLiteral("sent.png")));

    // "Delete chat" in the dock's title bar: the second icon from the right end of the bar.
    const int bar_top = std::max(0, chat->title_line - 26);
    std::vector<int> icon_columns;
    bool in_icon = false;
    for (int x = image.width() - 2; x > image.width() / 2 && icon_columns.size() < 2; --x) {
        bool dark_column = false;
        for (int y = bar_top; y < chat->title_line; ++y) {
            dark_column = dark_column || is_dark(image.pixel(x, y));
        }
        if (dark_column && !in_icon) {
            icon_columns.push_back(x);
        }
        in_icon = dark_column;
    }
    ASSERT_EQ(icon_columns.size(), 2u) << "title bar icons not found";
    const QPoint delete_at(icon_columns[1] - 7, chat->title_line - 12);
    // Clicked and left at once, so that the button's tool tip never covers the log.
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(delete_at.x()),
                       QString::number(delete_at.y()), QStringLiteral("click"), QStringLiteral("1"),
                       QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("5"),
                       QString::number(image.height() - 5)})
                  .exit_code,
              0);

    QString question;
    ASSERT_TRUE(penwise::test::wait_until(
        [&] {
            question = find_window(QStringLiteral("^Delete chat"));
            return !question.isEmpty();
        },
        30000))
        << "no question box";
    EXPECT_EQ(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), question, QStringLiteral("key"),
                       QStringLiteral("--clearmodifiers"), QStringLiteral("alt+y")})
                  .exit_code,
              0);

    log_state emptied;
    const bool cleared = penwise::test::wait_until(
        [&] {
            image = screenshot(window);
            emptied = read_log(image, chat->log(image));
            return emptied.bubbles.isEmpty() && emptied.dark == 0;
        },
        60000);
    EXPECT_TRUE(cleared) << "still " << emptied.dark << " dark pixels";
    if (!cleared && qEnvironmentVariableIsSet("QUORVEL_E2E_SHOTS")) {
        image.save(qEnvironmentVariable("QUORVEL_E2E_SHOTS") + QStringLiteral("/chat-not-cleared.png"));
    }

    ASSERT_EQ(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                       QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")})
                  .exit_code,
              0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
