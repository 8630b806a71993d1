/*
 * Checks the application's style as QApplication holds it, and the scroll bars that fade in and
 * out over it. Geometry and painting tests hand self-made options straight to the style, then
 * compare rectangles or single pixels of an image. The fading tests send events to a real list
 * widget. Both halves meet in the dynamic property penwise-scrollbar-opacity: the style scales the
 * thumb's alpha by it, and the fading tests read it off the scroll bars.
 */
#include "penwise/ui/desktop/desktop_style.hpp"
#include "penwise/ui/ui_style.hpp"
#include "case_name.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

namespace {

using penwise::ui::install_auto_hide_scrollbars;

QStyle& app_style() { return *QApplication::style(); }

// Fields not set here keep Qt's defaults, so no sub-control is active and the bar is not pressed
// until a test says so. Position and value are equal, as on a bar at rest.
QStyleOptionSlider slider_option(Qt::Orientation orientation, QRect rect, int minimum, int maximum, int page_step,
                                 int position, bool upside_down = false)
{
    QStyleOptionSlider option;
    option.orientation = orientation;
    option.rect = rect;
    option.minimum = minimum;
    option.maximum = maximum;
    option.pageStep = page_step;
    option.sliderPosition = position;
    option.sliderValue = position;
    option.upsideDown = upside_down;
    return option;
}

// One scroll bar and the rectangles expected of it. The groove is the bar less 2 pixels at either
// end of its length; sub page, slider and add page divide it without gap or overlap. Rows without
// a thumb expect null rectangles for those three.
struct geometry_row {
    const char* name;
    QStyleOptionSlider option;
    QRect groove;
    QRect slider;
    QRect sub_page;
    QRect add_page;
};

class scrollbar_geometry : public testing::TestWithParam<geometry_row> {};

TEST_P(scrollbar_geometry, sub_controls_follow_the_track_and_thumb_rule)
{
    const geometry_row& row = GetParam();
    // QRect equality compares position as well as size, so an empty page must still sit in the
    // right place: in vertical_top the sub page is {0, 2, 10, 0}, not a null rectangle.
    const auto rect = [&](QStyle::SubControl sc) {
        return app_style().subControlRect(QStyle::CC_ScrollBar, &row.option, sc, nullptr);
    };
    EXPECT_EQ(rect(QStyle::SC_ScrollBarGroove), row.groove);
    EXPECT_EQ(rect(QStyle::SC_ScrollBarSlider), row.slider);
    EXPECT_EQ(rect(QStyle::SC_ScrollBarSubPage), row.sub_page);
    EXPECT_EQ(rect(QStyle::SC_ScrollBarAddPage), row.add_page);
    for (const auto none : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                            QStyle::SC_ScrollBarLast}) {
        EXPECT_TRUE(rect(none).isEmpty()) << "arrow or end button " << none;
    }
}

// The thumb is track * page / (range + page) long, rounded down, at least 24 and at most the
// track. Its offset is (track - thumb) * (position - minimum) / range: in vertical_middle 176 * 50
// / 100 = 88, so it starts at 2 + 88 = 90. In negative_minimum it is 100 * 100 / 200 = 50 long and
// moved by 50 * 50 / 100 = 25. With upside_down the offset counts from the far end. In huge_range
// the product 100 * 1'000'000'000 exceeds 32 bits, so a length of 33 needs wider arithmetic.
INSTANTIATE_TEST_SUITE_P(
    rows, scrollbar_geometry,
    testing::Values(
        // 200-pixel track, range 0-100, page 10: 200 * 10 / 110 = 18, raised to 24.
        geometry_row{"vertical_top", slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 0), {0, 2, 10, 200},
                     {0, 2, 10, 24}, {0, 2, 10, 0}, {0, 26, 10, 176}},
        geometry_row{"vertical_middle", slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 50),
                     {0, 2, 10, 200}, {0, 90, 10, 24}, {0, 2, 10, 88}, {0, 114, 10, 88}},
        geometry_row{"vertical_bottom", slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 100),
                     {0, 2, 10, 200}, {0, 178, 10, 24}, {0, 2, 10, 176}, {0, 202, 10, 0}},
        geometry_row{"upside_down", slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 0, true),
                     {0, 2, 10, 200}, {0, 178, 10, 24}, {0, 2, 10, 176}, {0, 202, 10, 0}},
        // 296-pixel track, range 0-1000, page 100: 296 * 100 / 1100 = 26.
        geometry_row{"horizontal_offset", slider_option(Qt::Horizontal, {5, 3, 300, 10}, 0, 1000, 100, 0),
                     {7, 3, 296, 10}, {7, 3, 26, 10}, {7, 3, 0, 10}, {33, 3, 270, 10}},
        geometry_row{"negative_minimum", slider_option(Qt::Horizontal, {0, 0, 104, 10}, -50, 50, 100, 0),
                     {2, 0, 100, 10}, {2 + 25, 0, 50, 10}, {2, 0, 25, 10}, {77, 0, 25, 10}},
        // The thumb never exceeds a track shorter than the minimum thumb length.
        geometry_row{"short_track", slider_option(Qt::Vertical, {0, 0, 10, 20}, 0, 100, 10, 50), {0, 2, 10, 16},
                     {0, 2, 10, 16}, {0, 2, 10, 0}, {0, 18, 10, 0}},
        geometry_row{"zero_page_step", slider_option(Qt::Vertical, {0, 0, 10, 104}, 0, 9, 0, 9), {0, 2, 10, 100},
                     {0, 78, 10, 24}, {0, 2, 10, 76}, {0, 102, 10, 0}},
        geometry_row{"huge_range", slider_option(Qt::Vertical, {0, 0, 10, 104}, 0, 2'000'000'000, 1'000'000'000, 0),
                     {0, 2, 10, 100}, {0, 2, 10, 33}, {0, 2, 10, 0}, {0, 35, 10, 67}},
        geometry_row{"empty_range", slider_option(Qt::Vertical, {0, 0, 10, 204}, 5, 5, 10, 5), {0, 2, 10, 200},
                     {}, {}, {}},
        geometry_row{"no_track", slider_option(Qt::Vertical, {0, 0, 10, 4}, 0, 100, 10, 0), {0, 2, 10, 0}, {}, {},
                     {}}),
    penwise::test::case_name{});

struct metric_row {
    const char* name;
    QStyle::PixelMetric metric;
    int value;
};

// The extent and the slider minimum tie in with the geometry rows: 10 is the thickness of their
// bars and 24 the length that short thumbs are raised to.
class style_metric : public testing::TestWithParam<metric_row> {};

TEST_P(style_metric, is_fixed)
{
    EXPECT_EQ(app_style().pixelMetric(GetParam().metric), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(rows, style_metric,
                         testing::Values(metric_row{"scroll_bar_extent", QStyle::PM_ScrollBarExtent, 10},
                                         metric_row{"slider_min", QStyle::PM_ScrollBarSliderMin, 24},
                                         metric_row{"horizontal_spacing", QStyle::PM_LayoutHorizontalSpacing, 10},
                                         metric_row{"vertical_spacing", QStyle::PM_LayoutVerticalSpacing, 10}),
                         penwise::test::case_name{});

TEST(app_style, is_the_desktop_style_over_fusion)
{
    // The cast gives null if another style has replaced or wrapped this one; the assertion then
    // stops the test before the pointer is used.
    auto* style = dynamic_cast<penwise::ui::desktop::desktop_style*>(&app_style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
}

// Draws on a transparent background, so a pixel's alpha tells what the style painted there. The
// painter is not shifted and the image is just as large as the option's rectangle, which therefore
// has to start at (0, 0). A null widget means full opacity.
QImage draw_scrollbar(const QStyleOptionSlider& option, const QWidget* widget)
{
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    app_style().drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, widget);
    return image;
}

TEST(scrollbar_painting, draws_only_a_six_pixel_translucent_thumb)
{
    const QStyleOptionSlider option = slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 0);
    const QImage image = draw_scrollbar(option, nullptr);
    // The thumb spans y 2..25 and x 2..7; nothing else is painted.
    const QColor centre = image.pixelColor(5, 14);
    EXPECT_NEAR(centre.red(), 138, 1);
    EXPECT_NEAR(centre.alpha(), 176, 1);
    // Columns 1 and 8 lie just outside the thumb, 2 and 7 just inside, which fixes its width at
    // six pixels. The inner edges need only some alpha, so smoothing is allowed.
    EXPECT_EQ(image.pixelColor(1, 14).alpha(), 0);
    EXPECT_EQ(image.pixelColor(8, 14).alpha(), 0);
    EXPECT_GT(image.pixelColor(2, 14).alpha(), 0);
    EXPECT_GT(image.pixelColor(7, 14).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 100).alpha(), 0) << "no groove";
    EXPECT_EQ(image.pixelColor(5, 203).alpha(), 0) << "no arrow";
}

TEST(scrollbar_painting, pressed_wins_over_hover_and_opacity_scales_alpha)
{
    QStyleOptionSlider option = slider_option(Qt::Vertical, {0, 0, 10, 204}, 0, 100, 10, 0);
    option.activeSubControls = QStyle::SC_ScrollBarSlider;
    EXPECT_NEAR(draw_scrollbar(option, nullptr).pixelColor(5, 14).alpha(), 204, 1);
    // The slider stays the active sub-control while the sunken state is added, so 221 instead of
    // 204 shows which of the two wins.
    option.state |= QStyle::State_Sunken;
    EXPECT_NEAR(draw_scrollbar(option, nullptr).pixelColor(5, 14).alpha(), 221, 1);

    // Any widget can carry the opacity, since it is a dynamic property. At 0.5 the pressed alpha
    // of 221 becomes 110.5, hence the wider tolerance.
    QWidget carrier;
    carrier.setProperty("penwise-scrollbar-opacity", 0.5);
    EXPECT_NEAR(draw_scrollbar(option, &carrier).pixelColor(5, 14).alpha(), 110, 2);
    carrier.setProperty("penwise-scrollbar-opacity", 0.0);
    EXPECT_EQ(draw_scrollbar(option, &carrier).pixelColor(5, 14).alpha(), 0);
    carrier.setProperty("penwise-scrollbar-opacity", 7.0);
    EXPECT_NEAR(draw_scrollbar(option, &carrier).pixelColor(5, 14).alpha(), 221, 1) << "clamped to 1";
}

TEST(tab_bar_style, flat_tabs_outside_tab_widgets_only)
{
    QTabBar flat;
    flat.addTab(QStringLiteral("Documents"));
    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("Actions"));
    auto* framed = tabs.findChild<QTabBar*>();
    ASSERT_NE(framed, nullptr);

    QStyleOptionTab option;
    option.rect = QRect(0, 0, 80, 20);
    const QSize contents(77, 13);
    const QSize flat_size = app_style().sizeFromContents(QStyle::CT_TabBarTab, &option, contents, &flat);
    EXPECT_EQ(flat_size.width(), 77);
    const QStyleOptionToolButton tool_button;
    // A flat tab is as tall as a tool button with a 16-pixel icon plus the tool bar's item margin
    // and frame width on both sides. Taking these from the style keeps the test free of fixed
    // numbers; the contents' height of 13 plays no part.
    const int expected_height =
        app_style().sizeFromContents(QStyle::CT_ToolButton, &tool_button, QSize(16, 16), nullptr).height() +
        2 * app_style().pixelMetric(QStyle::PM_ToolBarItemMargin, &option, &flat) +
        2 * app_style().pixelMetric(QStyle::PM_ToolBarFrameWidth, &option, &flat);
    EXPECT_EQ(flat_size.height(), expected_height);
    // For a tab bar inside a QTabWidget the proxy has to give the same size as its base style.
    auto& style = dynamic_cast<QProxyStyle&>(app_style());
    EXPECT_EQ(app_style().sizeFromContents(QStyle::CT_TabBarTab, &option, contents, framed),
              style.baseStyle()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, framed));
}

TEST(tab_bar_style, base_line_is_one_border_coloured_row)
{
    QTabBar flat;
    QStyleOptionTabBarBase option;
    option.rect = QRect(0, 0, 50, 6);
    QImage image(50, 6, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&image);
        app_style().drawPrimitive(QStyle::PE_FrameTabBarBase, &option, &painter, &flat);
    }
    EXPECT_EQ(image.pixelColor(25, 5), QColor(204, 204, 204));
    EXPECT_EQ(image.pixelColor(0, 5), QColor(204, 204, 204));
    EXPECT_EQ(image.pixelColor(25, 4).alpha(), 0);
}

TEST(tab_bar_style, selected_flat_tab_gets_a_bar_under_its_text)
{
    QTabBar flat;
    QStyleOptionTab option;
    option.rect = QRect(0, 0, 120, 40);
    option.text = QStringLiteral("Untitled-1");
    option.palette.setColor(QPalette::ButtonText, Qt::black);
    // Draws the same option in either state, so the two images differ by the selection alone. The
    // painter needs the tab bar's font because the expected positions are computed from its
    // metrics.
    const auto draw = [&](bool selected) {
        option.state = selected ? QStyle::State_Selected : QStyle::State_None;
        QImage image(120, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(flat.font());
        app_style().drawControl(QStyle::CE_TabBarTab, &option, &painter, &flat);
        return image;
    };
    const QFontMetrics metrics(flat.font());
    const int w = metrics.horizontalAdvance(option.text);
    // The text is centred on (59, 19), the integer centre of the rectangle. If it were 60 pixels
    // wide in a font 16 high, x would be 29 and top 28, and the bar would cover x 27 to 90 in rows
    // 28 and 29, two pixels beyond the text on either side.
    const int x = 59 - w / 2; // centre (0 + 119) / 2
    const int top = 19 + metrics.height() / 2 + 1;
    const QImage selected = draw(true);
    EXPECT_EQ(selected.pixelColor(x - 2, top), QColor(Qt::black));
    EXPECT_EQ(selected.pixelColor(x + w + 1, top + 1), QColor(Qt::black));
    EXPECT_EQ(selected.pixelColor(x - 2, top + 2), QColor(Qt::white));
    EXPECT_EQ(selected.pixelColor(x - 3, top), QColor(Qt::white));
    EXPECT_EQ(draw(false).pixelColor(x - 2, top), QColor(Qt::white));
    EXPECT_EQ(selected.pixelColor(1, 1), QColor(Qt::white)) << "no tab shape";
}

// A list that can scroll vertically, shown, with the controller installed.
struct auto_hide_fixture : testing::Test {
    QListWidget list;

    // A hundred items in 120 pixels of height give the vertical bar something to scroll. Pending
    // events are handled before the install so that the first layout is over by then; contents
    // that grow later hide the bars.
    auto_hide_fixture()
    {
        for (int i = 0; i < 100; ++i) {
            list.addItem(QStringLiteral("item %1").arg(i));
        }
        list.resize(200, 120);
        list.show();
        penwise::test::process_pending_events();
        install_auto_hide_scrollbars(&list);
    }

    // A property that was never set converts to 0.0, so it reads the same here as a bar that has
    // faded out.
    double opacity() const { return list.verticalScrollBar()->property("penwise-scrollbar-opacity").toDouble(); }

    void wheel()
    {
        const QPointF pos(50, 50);
        QWheelEvent event(pos, list.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &event);
    }
};

TEST_F(auto_hide_fixture, wheel_shows_the_bars_and_they_fade_out_afterwards)
{
    EXPECT_EQ(opacity(), 0.0);
    wheel();
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_EQ(list.horizontalScrollBar()->property("penwise-scrollbar-opacity").toDouble(), 1.0);
    EXPECT_TRUE(penwise::test::wait_until([&] { return opacity() == 0.0; }, 5000));
}

TEST_F(auto_hide_fixture, pressed_slider_stays_visible_until_released)
{
    list.verticalScrollBar()->setSliderDown(true);
    EXPECT_EQ(opacity(), 1.0);
    // The hide timer would have fired after 700 ms.
    EXPECT_FALSE(penwise::test::wait_until([&] { return opacity() < 1.0; }, 1200));
    list.verticalScrollBar()->setSliderDown(false);
    EXPECT_TRUE(penwise::test::wait_until([&] { return opacity() == 0.0; }, 5000));
}

TEST_F(auto_hide_fixture, hovering_a_bar_shows_it_and_leaving_restarts_the_wait)
{
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(list.verticalScrollBar(), &enter);
    EXPECT_EQ(opacity(), 1.0);
    // Leaving must not hide the bar at once: the opacity is still 1.0 right after the event and
    // reaches zero later.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.verticalScrollBar(), &leave);
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_TRUE(penwise::test::wait_until([&] { return opacity() == 0.0; }, 5000));
}

TEST_F(auto_hide_fixture, growing_contents_hide_the_bars_at_once)
{
    wheel();
    ASSERT_EQ(opacity(), 1.0);
    // The list lays out added items from the event loop, and its scroll range changes only then.
    // The result is therefore polled for instead of checked right after the last insertion.
    for (int i = 0; i < 50; ++i) {
        list.addItem(QStringLiteral("more %1").arg(i));
    }
    EXPECT_TRUE(penwise::test::wait_until([&] { return opacity() == 0.0; }, 1000));
}

TEST_F(auto_hide_fixture, second_install_adds_no_controller)
{
    // The fixture has already installed a controller, so the number of children must stay as it
    // is. A null list is accepted and changes nothing.
    const auto children = list.children().size();
    install_auto_hide_scrollbars(&list);
    install_auto_hide_scrollbars(nullptr);
    EXPECT_EQ(list.children().size(), children);
    EXPECT_TRUE(list.property("penwise-auto-hide-scrollbar-controller").toBool());
}

TEST(auto_hide, contents_that_fit_never_show_a_thumb)
{
    // One item in a list 200 pixels high leaves nothing to scroll, so the wheel and hover events
    // that show the bars above must leave the opacity at zero.
    QListWidget list;
    list.addItem(QStringLiteral("one"));
    list.resize(200, 200);
    list.show();
    install_auto_hide_scrollbars(&list);
    const QPointF pos(50, 50);
    QWheelEvent event(pos, pos, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list.viewport(), &event);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(list.verticalScrollBar(), &enter);
    EXPECT_EQ(list.verticalScrollBar()->property("penwise-scrollbar-opacity").toDouble(), 0.0);
}

} // namespace
