#include "penwise/ui/text_segments.hpp"
#include "case_name.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QToolTip>

#include <algorithm>
#include <ostream>

namespace {

using penwise::ui::elided_middle;
using penwise::ui::ends_of;
using penwise::ui::name_tip;
using penwise::ui::quoted_name;

const QChar ellipsis(0x2026);

struct elision_case {
    const char* name;
    QString text;
    int width;
    bool elided;
};

void PrintTo(const elision_case& c, std::ostream* os) { *os << c.name; }

class middle_elision : public testing::TestWithParam<elision_case> {};

// However long the text, what is shown fits the width, begins and ends as the
// text does, marks the cut once and splits no character.
TEST_P(middle_elision, fits_and_keeps_both_ends)
{
    const elision_case& c = GetParam();
    const QFontMetrics metrics(QApplication::font());
    const QString shown = elided_middle(c.text, metrics, c.width);
    if (!c.elided) {
        EXPECT_EQ(shown, c.text);
        return;
    }
    EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
    ASSERT_EQ(shown.count(ellipsis), 1) << shown.toStdString();
    const qsizetype cut = shown.indexOf(ellipsis);
    EXPECT_GT(cut, 0);
    EXPECT_TRUE(c.text.startsWith(shown.left(cut)));
    EXPECT_TRUE(c.text.endsWith(shown.mid(cut + 1)));
    EXPECT_TRUE(shown.isValidUtf16()) << "no surrogate pair split";
}

INSTANTIATE_TEST_SUITE_P(
    tables, middle_elision,
    testing::Values(elision_case{"short_text_fits", QStringLiteral("Meeting notes.txt"), 400, false},
                    elision_case{"long_text", QStringLiteral("Quarterly report ").repeated(20), 200, true},
                    elision_case{"a_million_characters", QString(1'000'000, QLatin1Char('n')), 300, true},
                    elision_case{"characters_beyond_the_basic_plane",
                                 QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50'000) + QStringLiteral("end"), 300,
                                 true},
                    // Cut to its ends, the rest would fit: the cut is still marked.
                    elision_case{"characters_without_width",
                                 QStringLiteral("a") + QString(10'000, QChar(0x200B)) + QStringLiteral("b"), 300,
                                 true}),
    penwise::test::case_name());

TEST(text_ends, keep_each_end_whole_and_put_the_mark_between)
{
    const QString mark(ellipsis);
    EXPECT_EQ(ends_of(QStringLiteral("abcdef"), 3, mark), QStringLiteral("abcdef")) << "no longer than both ends";
    EXPECT_EQ(ends_of(QStringLiteral("abcdefg"), 3, mark), QStringLiteral("abc") + mark + QStringLiteral("efg"));
    EXPECT_EQ(ends_of(QStringLiteral("abcdefg"), 0, mark), mark);
    EXPECT_EQ(ends_of(QStringLiteral("abcdefg"), 2), QStringLiteral("abfg"));
    // A pair that the count would split stays out whole.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = QStringLiteral("a") + face + QStringLiteral("bcdef") + face + QStringLiteral("g");
    EXPECT_EQ(ends_of(text, 2, mark), QStringLiteral("a") + mark + QStringLiteral("g"));
    EXPECT_EQ(ends_of(text, 3, mark), QStringLiteral("a") + face + mark + face + QStringLiteral("g"));
}

struct quoted_name_case {
    const char* name;
    QString text;
    bool whole; ///< shown as it is
};

void PrintTo(const quoted_name_case& c, std::ostream* os) { *os << c.name; }

class quoted_names : public testing::TestWithParam<quoted_name_case> {};

/// Whether `text` holds a character that starts a new line where it is shown.
bool breaks_lines(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
               c == QChar(0x2029);
    });
}

// Whatever the name, it is quoted on one line no wider than its room, beginning
// and ending as the name does; a name that fits is quoted whole.
TEST_P(quoted_names, fit_one_line_of_their_room)
{
    const quoted_name_case& c = GetParam();
    const QFontMetrics metrics(QApplication::font());
    constexpr int characters = 40;
    const int width = metrics.averageCharWidth() * characters;
    const QString shown = quoted_name(c.text, metrics, characters);
    if (c.whole) {
        EXPECT_EQ(shown, c.text);
        return;
    }
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_LE(shown.size(), 2 * width + 1) << "no more of the name looked at than its room has pixels";
    EXPECT_FALSE(breaks_lines(shown)) << "one line";
    EXPECT_FALSE(shown.contains(u'\t'));
    EXPECT_TRUE(shown.isValidUtf16()) << "no surrogate pair split";
    if (shown.count(ellipsis) == 1) {
        const qsizetype cut = shown.indexOf(ellipsis);
        QString one_line = c.text;
        for (QChar& ch : one_line) {
            ch = breaks_lines(QString(ch)) || ch == u'\t' ? QChar(u' ') : ch;
        }
        EXPECT_TRUE(one_line.startsWith(shown.left(cut)));
        EXPECT_TRUE(one_line.endsWith(shown.mid(cut + 1)));
    } else {
        ADD_FAILURE() << "one ellipsis marks the cut: " << shown.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    tables, quoted_names,
    testing::Values(
        quoted_name_case{"short_name", QStringLiteral("Meeting notes.txt"), true},
        quoted_name_case{"markup_as_it_is", QStringLiteral("<b>bold</b> & more"), true},
        quoted_name_case{"one_word_of_100000_characters", QString(100'000, QLatin1Char('n')), false},
        quoted_name_case{"words_of_100000_characters", QStringLiteral("Quarterly report ").repeated(6'000), false},
        quoted_name_case{"line_feeds", QStringLiteral("ab\n").repeated(40'000), false},
        quoted_name_case{"line_separators_without_width",
                         QStringLiteral("a") + QString(50'000, QChar(0x2028)) + QStringLiteral("b"), false},
        quoted_name_case{"paragraph_separators_and_tabs", QString(QStringLiteral("x\u2029\t\r\n\f\v") + QChar(0x85)).repeated(9'000),
                         false},
        quoted_name_case{"characters_beyond_the_basic_plane", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50'000),
                         false}),
    penwise::test::case_name());

TEST(quoted_names, a_short_name_with_a_line_break_is_whole_on_one_line)
{
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(quoted_name(QStringLiteral("Plan\nfor\tMay"), metrics, 40), QStringLiteral("Plan for May"));
}

// A tool tip of a name takes a few short lines, however long the name; one that
// fits them is shown whole.
TEST(name_tips, are_a_few_bounded_lines)
{
    const QFontMetrics metrics(QToolTip::font());
    const int line_width = metrics.averageCharWidth() * penwise::ui::name_line_characters;
    EXPECT_EQ(name_tip(QStringLiteral("Check Grammar")), QStringLiteral("Check Grammar"));
    const QString file_name = QStringLiteral("Minutes_of_the_board_meeting-").repeated(8) + QStringLiteral("final.txt");
    EXPECT_EQ(QString(name_tip(file_name)).remove(u'\n'), file_name) << "a file name's length is shown whole";
    for (const QString& name : {QString(100'000, QLatin1Char('n')), QStringLiteral("Quarterly report ").repeated(6'000)}) {
        const QString tip = name_tip(name);
        const QStringList lines = tip.split(u'\n');
        EXPECT_LE(lines.size(), 2 * penwise::ui::name_lines_characters / penwise::ui::name_line_characters);
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), line_width) << line.toStdString();
        }
        const QString joined = QString(tip).remove(u'\n'); // lines broken after a space
        EXPECT_TRUE(joined.startsWith(name.left(10)));
        EXPECT_TRUE(joined.endsWith(name.right(10)));
        EXPECT_EQ(tip.count(ellipsis), 1);
    }
}

struct tab_tip_case {
    const char* name;
    QString title;
    QString shown; ///< the title as the tab shows it, or empty when it is elided
};

void PrintTo(const tab_tip_case& c, std::ostream* os) { *os << c.name; }

class tab_tips : public testing::TestWithParam<tab_tip_case> {};

// A tab shows its title on one line, line breaks and tabs as spaces. A title so
// shown whole needs no tip; the tip of an elided one has none of the name's line
// breaks, only those of its own width.
TEST_P(tab_tips, keep_no_line_break_of_the_name)
{
    const tab_tip_case& c = GetParam();
    const penwise::ui::document_tab_widget tab(c.title, nullptr);
    const auto* label = tab.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(breaks_lines(label->text()) || label->text().contains(u'\t'));
    if (!c.shown.isEmpty()) {
        EXPECT_EQ(label->text().toStdString(), c.shown.toStdString());
        EXPECT_EQ(tab.toolTip().toStdString(), "") << "the title is shown whole";
        return;
    }
    const QString tip = tab.toolTip();
    ASSERT_FALSE(tip.isEmpty());
    EXPECT_FALSE(tip.contains(u'\t'));
    const QFontMetrics metrics(QToolTip::font());
    const QStringList lines = tip.split(u'\n');
    EXPECT_LE(lines.size(), 12);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // A line break of the name would end a line after a few words.
        EXPECT_GT(metrics.horizontalAdvance(lines[i]), tab.max_title_width()) << lines[i].toStdString();
        // Measured a character at a time, a line may come out a pixel wider whole.
        EXPECT_LE(metrics.horizontalAdvance(lines[i].trimmed()), 2 * tab.max_title_width() + 2)
            << lines[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    tables, tab_tips,
    testing::Values(
        tab_tip_case{"short", QStringLiteral("Meeting notes.txt"), QStringLiteral("Meeting notes.txt")},
        tab_tip_case{"line_break", QStringLiteral("Plan\nfor May"), QStringLiteral("Plan for May")},
        tab_tip_case{"tab", QStringLiteral("Plan\tfor May"), QStringLiteral("Plan for May")},
        tab_tip_case{"windows_line_end", QStringLiteral("Plan\r\nfor May"), QStringLiteral("Plan  for May")},
        tab_tip_case{"30000_characters_of_lines",
                     QStringLiteral("Head of the name\n\ta line of it").repeated(1'000), QString()},
        tab_tip_case{"lines_of_a_few_words", QStringLiteral("Minutes of the meeting\n").repeated(8), QString()}),
    penwise::test::case_name());

} // namespace
