// The real program with the fake cloud on an X display of its own, driven
// with xdotool: a message typed into the chat input and sent with Enter shows
// in the log on its bubble with the fake assistant's answer below it;
// "Delete chat" answered Yes empties the log; Ctrl+Q ends the program with
// code 0. A paste into the input while no program owns the clipboard or the
// selection (Ctrl+V, Shift+Insert, a middle click) leaves it working. The
// screen is read from screenshots of the window.
#include "case_name.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace penwise::test;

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
    QPoint delete_chat;  ///< "Delete chat": the second icon from the right end of the title bar
    /// The log, short of the strip on its right where its scroll bar shows while it scrolls.
    [[nodiscard]] QRect log(const QImage& image) const
    {
        return {QPoint(left + 4, title_line + 2), QPoint(image.width() - 24, field.top() - 12)};
    }
};

/// The dock as the screenshot shows it once the chat follows a document: its
/// title bar with both icons drawn dark, "Delete chat" being enabled only then.
/// Found anew on every screenshot, as the window's layout settles after it
/// first shows.
std::optional<chat_layout> find_chat(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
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

    const int bar_top = std::max(0, layout.title_line - 26);
    std::vector<int> icon_columns;
    bool in_icon = false;
    for (int x = image.width() - 2; x > image.width() / 2 && icon_columns.size() < 2; --x) {
        bool dark_column = false;
        for (int y = bar_top; y < layout.title_line; ++y) {
            dark_column = dark_column || is_dark(image.pixel(x, y));
        }
        if (dark_column && !in_icon) {
            icon_columns.push_back(x);
        }
        in_icon = dark_column;
    }
    if (icon_columns.size() < 2) {
        return std::nullopt;
    }
    layout.delete_chat = QPoint(icon_columns[1] - 7, layout.title_line - 12);
    return layout;
}

/// What the log area shows: the box of the bubble pixels, dark text inside it and dark text below it.
struct log_state {
    QRect bubbles;
    int text_in_bubble = 0;
    int text_below = 0;
    int dark = 0;
    QRect dark_area; ///< where the dark pixels lie, for the failure message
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
            state.dark_area |= QRect(x, y, 1, 1);
            if (state.bubbles.contains(x, y)) {
                ++state.text_in_bubble;
            } else if (!state.bubbles.isEmpty() && y > state.bubbles.bottom()) {
                ++state.text_below;
            }
        }
    }
    return state;
}

/// The program with the fake cloud on the display, once its first document has
/// loaded and the chat follows it, so that the input takes text: the editor
/// page, white left of the dock, replaces the grey loading page, and the dock's
/// title bar shows "Delete chat" enabled.
struct chat_run {
    QTemporaryDir home;
    program_on_display program{program_environment(home)};
    QString window;
    std::optional<chat_layout> chat;
    QImage image; ///< the latest screenshot

    void start()
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through tests/support/with_xvfb.sh";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(program.start(QStringLiteral(QUORVEL_DESKTOP_BINARY), {QStringLiteral("--fake-cloud")}));
        window = program.wait_for_window(QStringLiteral("^Quorvel - "));
        ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
        ASSERT_TRUE(penwise::test::wait_until(
            [&] {
                image = screenshot(window);
                chat = find_chat(image);
                return chat.has_value() && image.pixel(chat->left - 40, chat->field.top()) == white;
            },
            60000))
            << "the document did not load or the chat dock never followed it";
    }

    /// The log of a new screenshot, read where that screenshot shows it.
    bool read_shown_log(log_state& state)
    {
        image = screenshot(window);
        chat = find_chat(image);
        if (!chat) {
            return false;
        }
        state = read_log(image, chat->log(image));
        return true;
    }

    /// Waits for the sent message on its bubble and the answer below it, while the program runs.
    void expect_answered()
    {
        log_state shown;
        bool answered = false;
        penwise::test::wait_until(
            [&] {
                answered = read_shown_log(shown) && !shown.bubbles.isEmpty() && shown.text_in_bubble > 20 &&
                           shown.text_below > 100;
                return answered || !program.running();
            },
            60000);
        ASSERT_TRUE(program.running()) << "the program ended, exit code " << program.process.exitCode();
        EXPECT_TRUE(answered) << "bubble " << shown.bubbles.width() << "x" << shown.bubbles.height()
                              << ", text in it " << shown.text_in_bubble << ", below " << shown.text_below;
    }
};

TEST(chat_end_to_end, a_sent_message_and_its_answer_show_and_delete_chat_empties_the_log)
{
    chat_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    program_on_display& program = run.program;
    const QString& window = run.window;
    EXPECT_EQ(read_log(run.image, run.chat->log(run.image)).dark, 0);

    ASSERT_EQ(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exit_code, 0);
    ASSERT_TRUE(click(window, run.chat->field.center().x(), run.chat->field.center().y()));
    ASSERT_TRUE(type_text(window, QStringLiteral("Hello assistant")));
    ASSERT_TRUE(send_keys(window, QStringLiteral("Return")));
    ASSERT_NO_FATAL_FAILURE(run.expect_answered());
    ASSERT_TRUE(run.chat.has_value());

    // Clicked and left at once, so that the button's tool tip never covers the log.
    const QPoint delete_at = run.chat->delete_chat;
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(delete_at.x()),
                       QString::number(delete_at.y()), QStringLiteral("click"), QStringLiteral("1"),
                       QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("5"),
                       QString::number(run.image.height() - 5)})
                  .exit_code,
              0);

    const QString question = program.wait_for_window(QStringLiteral("^Delete chat"), 30000);
    ASSERT_FALSE(question.isEmpty()) << "no question box";
    EXPECT_TRUE(send_keys(question, QStringLiteral("alt+y")));

    log_state emptied;
    const bool cleared = penwise::test::wait_until(
        [&] { return run.read_shown_log(emptied) && emptied.bubbles.isEmpty() && emptied.dark == 0; }, 60000);
    EXPECT_TRUE(cleared) << "still " << emptied.dark << " dark pixels in " << emptied.dark_area.x() << ","
                         << emptied.dark_area.y() << " " << emptied.dark_area.width() << "x"
                         << emptied.dark_area.height() << " of the log";
    if (!cleared && qEnvironmentVariableIsSet("QUORVEL_E2E_SHOTS")) {
        run.image.save(qEnvironmentVariable("QUORVEL_E2E_SHOTS") + QStringLiteral("/chat-not-cleared.png"));
    }

    ASSERT_TRUE(send_keys(window, QStringLiteral("ctrl+q")));
    EXPECT_TRUE(program.ends_cleanly()) << "exit code " << program.process.exitCode();
}

/// A paste into the chat input, as the user gives it.
struct paste_case {
    const char* name;
    std::function<bool(const QString& window, QPoint field)> paste;
};

void PrintTo(const paste_case& c, std::ostream* out) { *out << c.name; }

class chat_input_paste : public testing::TestWithParam<paste_case> {};

// Just after the start no program owns the clipboard or the selection: the
// paste brings nothing, the input keeps what was typed before and after it,
// and the message goes.
TEST_P(chat_input_paste, with_no_clipboard_owner_leaves_the_input_working)
{
    chat_run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    const QString& window = run.window;
    const QPoint field = run.chat->field.center();
    ASSERT_EQ(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).exit_code, 0);
    ASSERT_TRUE(click(window, field.x(), field.y()));
    ASSERT_TRUE(type_text(window, QStringLiteral("Hello")));
    ASSERT_TRUE(GetParam().paste(window, field));
    ASSERT_TRUE(type_text(window, QStringLiteral(" assistant")));
    ASSERT_TRUE(send_keys(window, QStringLiteral("Return")));
    ASSERT_NO_FATAL_FAILURE(run.expect_answered());

    ASSERT_TRUE(send_keys(window, QStringLiteral("ctrl+q")));
    EXPECT_TRUE(run.program.ends_cleanly()) << "exit code " << run.program.process.exitCode();
}

INSTANTIATE_TEST_SUITE_P(
    tables, chat_input_paste,
    testing::Values(
        paste_case{"ctrl_v", [](const QString& window, QPoint) { return send_keys(window, QStringLiteral("ctrl+v")); }},
        paste_case{"shift_insert",
                   [](const QString& window, QPoint) { return send_keys(window, QStringLiteral("shift+Insert")); }},
        paste_case{"middle_click",
                   [](const QString& window, QPoint field) { return click(window, field.x(), field.y(), 2); }}),
    penwise::test::case_name());

} // namespace
