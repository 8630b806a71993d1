#include "penwise/ui/text_segments.hpp"
#include "case_name.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

namespace {

using penwise::ui::elided_middle;
using penwise::ui::ends_of;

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

} // namespace
