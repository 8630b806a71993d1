// The cloud documents model, list view, panel and actions over the session's
// list of the fake backend.
#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/desktop/main_window.hpp"
#include "penwise/ui/docs/cloud_document_actions.hpp"
#include "penwise/ui/docs/cloud_document_list_model.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/cloud_documents_widget.hpp"
#include "penwise/ui/panel_header_widget.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QDockWidget>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolBar>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using penwise::cloud_document_list_item;
using penwise::test::docs_app;
using penwise::test::manager;
using penwise::ui::cloud_document_list_model;
using penwise::ui::cloud_document_list_view;
using penwise::ui::document_list_delegate;

// Checks that what the user sees of the cloud documents keeps up with one shared document list.
// The helpers create, remove and rename change that list and wait for the callback, so a test's
// next line sees the finished change. Model and view tests put a model of their own over the list,
// while the panel tests use the main window's dock. Mouse input is sent straight to the view's
// viewport, and painted names are caught by a device that records text only. The list, the
// manager's selection and the dock outlive each test, so tests remove the documents they create,
// and some need two or three documents already there.
penwise::cloud_document_list& list() { return *docs_app->documents(); }

// Returns the list's own item, not a copy. When the request fails the callback stores null, so the
// wait runs out, the expectation fails and the caller gets null. Callers use the pointer up to
// their remove call and not after it.
cloud_document_list_item* create(const std::wstring& name)
{
    cloud_document_list_item* item = nullptr;
    auto handle = list().create(name, {}, [&](const auto& r) { item = r.value.value_or(nullptr); });
    EXPECT_TRUE(penwise::test::wait_until([&] { return item != nullptr; }));
    return item;
}

// The callback ignores its result, so the wait shows only that the request has ended. Whether the
// document is gone is for the caller to check, as the tests do through the model's rows.
void remove(const cloud_document_list_item* item)
{
    bool done = false;
    auto handle = list().delete_document(item, [&](const auto&) { done = true; });
    EXPECT_TRUE(penwise::test::wait_until([&] { return done; }));
}

void rename(const cloud_document_list_item* item, const std::wstring& name)
{
    bool done = false;
    // update takes the name and the chat together, so the item's present chat_id is handed back
    // and only the name differs.
    auto handle = list().update(item, name, item->chat_id, [&](const auto&) { done = true; });
    EXPECT_TRUE(penwise::test::wait_until([&] { return done; }));
}

TEST(cloud_document_list_model_tests, rows_follow_the_list)
{
    cloud_document_list_model model(list(), nullptr);
    // The shared list may already hold documents, so rows are counted from here: with 3 documents
    // at the start, the first one created is expected at row 3 and the second at row 4.
    const int initial = model.rowCount();
    ASSERT_EQ(initial, static_cast<int>(list().items().size()));
    EXPECT_EQ(model.columnCount(), 1);
    // The spies are attached before the first change, and their counts run on through the test:
    // two insertions, one data change, and one removal at the first check.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    cloud_document_list_item* a = create(L"A-row");
    cloud_document_list_item* b = create(L"B-row");
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(model.document_at_row(initial), a);
    EXPECT_EQ(model.document_at_row(initial + 1), b);

    // The emoji lies outside the 16-bit range: one wchar_t where that type has 32 bits, as on
    // Linux, but two units in a QString. A conversion that went character by character would spoil
    // it.
    rename(a, L"A \U0001F600 renamed");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), initial);
    // The third argument of dataChanged is the list of roles. Naming just these two lets a view
    // skip work for the others, and the exact comparison also pins their order.
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), (QList<int>{Qt::DisplayRole, Qt::EditRole}));
    const QModelIndex index = model.index(initial, 0);
    EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), QStringLiteral("A \U0001F600 renamed"));
    EXPECT_EQ(model.data(index, Qt::EditRole).toString(), QStringLiteral("A \U0001F600 renamed"));
    EXPECT_FALSE(model.data(index, Qt::ToolTipRole).isValid());
    // 33 is Qt::ItemIsSelectable (1) plus Qt::ItemIsEnabled (32). Qt::ItemIsEditable (2) is
    // absent, so a row can't be edited in place although it has text for the edit role.
    EXPECT_EQ(int(model.flags(index)), 33);

    remove(a);
    ASSERT_EQ(removed.count(), 1);
    // rowsRemoved carries the parent, the first row and the last row, so argument 1 is the first
    // row removed.
    EXPECT_EQ(removed.at(0).at(1).toInt(), initial);
    EXPECT_EQ(model.document_at_row(initial), b) << "later rows move up";
    remove(b);
    EXPECT_EQ(model.rowCount(), initial);
}

TEST(cloud_document_list_model_tests, indices_and_rows_are_checked)
{
    cloud_document_list_model model(list(), nullptr);
    const int rows = model.rowCount();
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(rows, 0).isValid());
    // A valid first index needs at least one document in the list. The checks after it use that
    // index as a parent: the model is flat, so a row has no children, no columns and no parent of
    // its own.
    const QModelIndex first = model.index(0, 0);
    ASSERT_TRUE(first.isValid());
    EXPECT_FALSE(model.index(0, 0, first).isValid());
    EXPECT_EQ(model.rowCount(first), 0);
    EXPECT_EQ(model.columnCount(first), 0);
    EXPECT_FALSE(model.parent(first).isValid());
    EXPECT_EQ(model.document_at_row(rows), nullptr);
    EXPECT_EQ(model.document_at_row(-1), nullptr);
    // Null stands for no document and gives -1, the same value that document_at_row turns back
    // into null.
    EXPECT_EQ(model.row_for_document_ptr(nullptr), -1);
}

/// A shown list view of its own over a model of the session's list.
struct list_view_fixture : testing::Test {
    // Declared before the view, so it is destroyed after it: the view never holds a model that has
    // already gone.
    cloud_document_list_model model{list(), nullptr};
    cloud_document_list_view view;

    void SetUp() override
    {
        view.setModel(&model);
        view.resize(300, 300);
        view.show();
        // Showing a widget only queues part of the work. The layout has to be done before a test
        // asks for row rectangles or takes a picture.
        penwise::test::process_pending_events();
    }

    QRect row_rect(int row) { return view.visualRect(model.index(row, 0)); }
    QImage grab() { return view.viewport()->grab().toImage(); }
    // sendEvent delivers at once, so the view has handled the event when this returns. `button` is
    // the one that caused the event and `buttons` those still down, which is why a release passes
    // none.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(view.viewport()->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void hover(QPoint pos) { send(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }
    // Press and release points are separate so that a test can press on one icon and let go over
    // another. The move comes first, as it would with a real mouse, so the row is hovered before
    // it is pressed.
    void click(QPoint press, QPoint release, Qt::MouseButton button = Qt::LeftButton)
    {
        hover(press);
        send(QEvent::MouseButtonPress, press, button, button);
        send(QEvent::MouseButtonRelease, release, button, Qt::NoButton);
    }
};

TEST_F(list_view_fixture, row_colours_by_selection_and_hover)
{
    ASSERT_GE(model.rowCount(), 3);
    view.setCurrentIndex(model.index(1, 0));
    // The pointer crosses the selected row and comes back, so row 1 has to drop its hover state
    // and row 2 has to take it up again.
    hover(row_rect(2).center());
    hover(row_rect(1).center());
    hover(row_rect(2).center());
    const QImage image = grab();
    // At x 6 the sample lies left of the text, which starts at x 12, so no letter can change the
    // colour read. At x 1 it falls on the darker strip that a selected row has along its left
    // edge.
    const auto colour_at = [&](int row, int x) { return image.pixelColor(x, row_rect(row).center().y()).name(); };
    EXPECT_EQ(colour_at(0, 6), QStringLiteral("#ffffff"));
    EXPECT_EQ(colour_at(1, 1), QStringLiteral("#4a90e2"));
    EXPECT_EQ(colour_at(1, 6), QStringLiteral("#dcebff"));
    EXPECT_EQ(colour_at(2, 6), QStringLiteral("#f3f7ff"));

    hover(row_rect(1).center());
    EXPECT_EQ(grab().pixelColor(6, row_rect(1).center().y()).name(), QStringLiteral("#dcebff"))
        << "selection wins over hover";
}

TEST_F(list_view_fixture, row_geometry_and_height)
{
    // For this row the 20 px boxes are centred at y 8, (36 - 20) / 2. The delete box covers x 272
    // to 291 and the download box x 248 to 267. The text covers x 12 to 243, since QRect::right is
    // the last pixel inside, so it is 232 px wide and ends 4 px before the download box.
    const QRect row(0, 0, 300, 36);
    EXPECT_EQ(document_list_delegate::text_rect(row).left(), 12);
    EXPECT_EQ(document_list_delegate::text_rect(row).right(), 300 - 57);
    EXPECT_EQ(document_list_delegate::delete_box(row), QRect(300 - 28, 8, 20, 20));
    EXPECT_EQ(document_list_delegate::download_box(row), QRect(300 - 52, 8, 20, 20));
    EXPECT_EQ(document_list_delegate::icon_rect(QRect(0, 0, 20, 20)), QRect(2, 2, 16, 16));
    // The height has to grow with the font: a line of text and 16 px more, however the platform's
    // font measures.
    EXPECT_GE(row_rect(0).height(), view.fontMetrics().height() + 16);
}

TEST_F(list_view_fixture, icon_clicks_count_only_on_the_same_box)
{
    std::vector<const cloud_document_list_item*> downloads;
    std::vector<const cloud_document_list_item*> removals;
    view.download_requested.connect([&](const cloud_document_list_item* item) { downloads.push_back(item); });
    view.remove_requested.connect([&](const cloud_document_list_item* item) { removals.push_back(item); });
    const QRect row = row_rect(2);
    const QPoint download = document_list_delegate::download_box(row).center();
    const QPoint remove = document_list_delegate::delete_box(row).center();

    // Pressed on download and released on delete: neither signal may come, and the release still
    // has to clear the pressed row, or a later release could count as a click.
    click(download, remove);
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(removals.empty());
    EXPECT_EQ(view.delegate()->pressed_download_row, -1);

    click(remove, remove);
    ASSERT_EQ(removals.size(), 1U);
    EXPECT_EQ(removals[0], model.document_at_row(2));
    EXPECT_EQ(view.currentIndex().row(), 2) << "the row became current first";

    click(download, download);
    ASSERT_EQ(downloads.size(), 1U);
    EXPECT_EQ(downloads[0], model.document_at_row(2));

    // Sent by hand rather than through click(), so that the state between press and release can be
    // seen.
    hover(download);
    send(QEvent::MouseButtonPress, download, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view.delegate()->pressed_download_row, 2);
    // Two pixels above the bottom edge is below the last row as long as the rows don't fill the
    // 300 px view.
    send(QEvent::MouseButtonRelease, QPoint(5, view.viewport()->height() - 2), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view.delegate()->pressed_download_row, -1) << "released outside every row";
    EXPECT_EQ(downloads.size(), 1U);

    // Events sent by hand don't move the real pointer, so the view gets no leave event unless the
    // test sends one.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.viewport(), &leave);
    EXPECT_EQ(view.delegate()->hovered_row, -1);
}

/// A paint device that keeps the text painted on it, and nothing else.
class painted_text : public QPaintDevice {
public:
    QString text;
    std::vector<qreal> baselines; ///< of the lines of text painted, one each

    // QPainter asks a device for its engine through this const method but needs a pointer it can
    // write through, which is why engine_ is mutable.
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    // QPainter and the font code ask for these while painting. The fixed 96 dpi gives text its
    // usual size, and the size in pixels only has to be other than zero, since nothing is stored
    // as pixels.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return 1000;
        case PdmHeight:
            return 100;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 1 << 24;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt wants this ratio as an integer scaled by a fixed factor, so a ratio of 1 is the
            // factor itself.
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    // Claims every paint engine feature, so that QPainter hands its work over instead of emulating
    // what is lacking. Everything but text is then dropped.
    class recorder : public QPaintEngine {
    public:
        recorder(QString& out, std::vector<qreal>& out_baselines)
            : QPaintEngine(AllFeatures), text(out), baselines(out_baselines)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Clip changes are dropped as well, so text that a clip would hide on screen is still
        // recorded. The tests rely on this to see how far a name was laid out.
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            text += item.text();
            // One line may arrive as several text items, for example when a second font is needed,
            // so a baseline is noted only once. A count of 1 then means one line, however many
            // items it took.
            if (std::find(baselines.begin(), baselines.end(), at.y()) == baselines.end()) {
                baselines.push_back(at.y());
            }
        }
        Type type() const override { return User; }

    private:
        QString& text;
        std::vector<qreal>& baselines;
    };
    // Declared after text and baselines, to which it keeps references. Copying a device would
    // leave the copy's engine writing to the first device.
    mutable recorder engine_{text, baselines};
};

// A name too long for its row is cut 56 px before the row's right edge, not
// elided; rows stay as wide as the view whatever the names, so that every row
// under the mouse shows both icons inside the view.
TEST_F(list_view_fixture, a_long_name_is_clipped_before_the_icons_of_every_row)
{
    const QString long_name = QString(200, QLatin1Char('m'));
    const QString huge_name = QStringLiteral("Minutes ") + QString(100'000, QLatin1Char('n'));
    // The view sizes every row as one of them (the last, as it happens): the long names come last.
    std::vector<cloud_document_list_item*> items{create(L"Short"), create(long_name.toStdWString()),
                                                 create(huge_name.toStdWString())};
    penwise::test::process_pending_events();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
    const QRect visible = view.viewport()->rect();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QRect rect = row_rect(row);
        EXPECT_LE(rect.right(), visible.right()) << "row " << row;
        hover(rect.center());
        EXPECT_EQ(view.delegate()->hovered_row, row);
        // Row rectangles are in viewport coordinates, so this also needs each row to lie within
        // the view's height without scrolling.
        EXPECT_TRUE(visible.contains(document_list_delegate::download_box(rect))) << "row " << row;
        EXPECT_TRUE(visible.contains(document_list_delegate::delete_box(rect))) << "row " << row;
    }
    for (const auto* shown : items) {
        const QModelIndex index = model.index(model.row_for_document_ptr(shown), 0);
        const QString name = QString::fromStdWString(shown->name);
        QStyleOptionViewItem option;
        // initFrom takes font, palette and state from the viewport but also its whole rectangle,
        // so the rectangle is then replaced by the row's.
        option.initFrom(view.viewport());
        option.rect = view.visualRect(index);
        painted_text device;
        {
            // The inner scope ends the painter before the device is read, and a painter has to end
            // before its device is destroyed.
            QPainter painter(&device);
            view.itemDelegate()->paint(&painter, option, index);
        }
        const int room = document_list_delegate::text_rect(option.rect).width();
        EXPECT_FALSE(device.text.contains(QChar(0x2026))) << "not elided";
        EXPECT_TRUE(name.startsWith(device.text)) << device.text.toStdString();
        if (shown == items.front()) {
            EXPECT_EQ(device.text, name);
        } else {
            // Laid out up to the edge, where the painter's clip cuts it; no further.
            EXPECT_GE(QFontMetrics(option.font).horizontalAdvance(device.text), room);
            // With letters at least 1 px wide, a room of 232 px is filled by 233 characters at
            // most, so only that many of the 100,008 in the huge name may reach the painter.
            EXPECT_LE(device.text.size(), room + 1);
        }
    }
    for (auto* item : items) {
        remove(item);
    }
}

struct one_line_case {
    const char* name;
    QString document;
    QString shown; ///< what the row paints of the name, or empty when it is cut at the row's edge
};

void PrintTo(const one_line_case& c, std::ostream* os) { *os << c.name; }

// Joins the shown view with a table of names, so each case gets a fresh model and view over the
// shared list.
struct one_line_row : list_view_fixture, testing::WithParamInterface<one_line_case> {};

// A name with line breaks or tabs is shown on one line, each of them a space,
// in a row as high as any other.
TEST_P(one_line_row, shows_the_name_on_one_line)
{
    const one_line_case& c = GetParam();
    cloud_document_list_item* item = create(c.document.toStdWString());
    ASSERT_NE(item, nullptr);
    penwise::test::process_pending_events();
    const QModelIndex index = model.index(model.row_for_document_ptr(item), 0);
    ASSERT_TRUE(index.isValid());
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.font = view.font();
    option.rect = view.visualRect(index);

    // A second row to compare with: row 0, or row 1 if the new document is itself the first. The
    // name there must hold no line break, or equal heights would prove nothing.
    const QModelIndex other = model.index(index.row() == 0 ? 1 : 0, 0);
    ASSERT_TRUE(other.isValid());
    ASSERT_FALSE(other.data().toString().contains(QLatin1Char('\n')));
    EXPECT_EQ(view.itemDelegate()->sizeHint(option, index).height(), view.itemDelegate()->sizeHint(option, other).height())
        << "a row of one line";

    painted_text device;
    {
        QPainter painter(&device);
        view.itemDelegate()->paint(&painter, option, index);
    }
    EXPECT_EQ(device.baselines.size(), 1U) << "one line painted";
    if (!c.shown.isEmpty()) {
        EXPECT_EQ(device.text.toStdString(), c.shown.toStdString());
    } else {
        EXPECT_GE(QFontMetrics(option.font).horizontalAdvance(device.text),
                  document_list_delegate::text_rect(option.rect).width())
            << "up to the row's edge";
        // The line break and the tab after it each become a space, hence two spaces before the
        // second part.
        EXPECT_TRUE(device.text.startsWith(QStringLiteral("Head of the name  a line of it")))
            << device.text.toStdString();
    }
    remove(item);
}

// Each break character gives one space, so a carriage return with a line feed gives two. The last
// case is 30 characters repeated 1,000 times; its expected text is left empty because only its
// start can reach the row.
INSTANTIATE_TEST_SUITE_P(
    tables, one_line_row,
    testing::Values(
        one_line_case{"short", QStringLiteral("Plan"), QStringLiteral("Plan")},
        one_line_case{"line_break", QStringLiteral("Plan\nfor May"), QStringLiteral("Plan for May")},
        one_line_case{"tab", QStringLiteral("Plan\tfor May"), QStringLiteral("Plan for May")},
        one_line_case{"windows_line_ends", QStringLiteral("Plan\r\nfor\r\nMay"), QStringLiteral("Plan  for  May")},
        one_line_case{"paragraph_separators", QStringLiteral("Plan\u2029for\u2028May"), QStringLiteral("Plan for May")},
        one_line_case{"30000_characters_of_lines",
                      QStringLiteral("Head of the name\n\ta line of it").repeated(1'000), QString()}),
    penwise::test::case_name());

/// The documents dock of the main window.
penwise::ui::cloud_documents_dock_widget* dock()
{
    // The dock class has no meta-object of its own: find it by its object name.
    return dynamic_cast<penwise::ui::cloud_documents_dock_widget*>(
        docs_app->window()->findChild<QDockWidget*>(QStringLiteral("ui/cloud_documents_dock_widget")));
}

TEST(cloud_documents_panel_tests, dock_title_bar_actions_and_no_header)
{
    ASSERT_NE(dock(), nullptr);
    EXPECT_EQ(dock()->windowTitle(), QStringLiteral("Documents"));
    QToolBar bar;
    // The dock fills whatever bar it is given, so a bar made by the test shows the actions without
    // touching the window's own.
    dock()->setup_toolbar(&bar);
    ASSERT_EQ(bar.actions().size(), 2);
    EXPECT_EQ(bar.actions()[0]->text(), QStringLiteral("New Document"));
    EXPECT_EQ(bar.actions()[1]->text(), QStringLiteral("Upload Document"));
    for (QWidget* child : dock()->panel()->findChildren<QWidget*>()) {
        EXPECT_EQ(dynamic_cast<penwise::ui::panel_header_widget*>(child), nullptr) << "the panel in the dock has no header";
    }
}

// Selecting a row sets the manager's document, and setting the manager's document moves the row.
// Both ends are shared with other tests, so the rows used here are set first and not assumed.
TEST(cloud_documents_panel_tests, current_row_and_selected_document_follow_each_other)
{
    cloud_document_list_view* view = dock()->panel()->view();
    auto* model = view->list_model();
    ASSERT_GE(model->rowCount(), 2);
    view->setCurrentIndex(model->index(1, 0));
    EXPECT_EQ(manager().selected_cloud_document(), model->document_at_row(1));
    manager().set_selected_cloud_document(model->document_at_row(0));
    EXPECT_EQ(view->currentIndex().row(), 0);
    manager().set_selected_cloud_document(nullptr);
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(view->currentIndex().row(), 0) << "the current row stays";

    cloud_document_list_item* doomed = create(L"Selected then removed");
    manager().set_selected_cloud_document(doomed);
    EXPECT_EQ(view->currentIndex().row(), model->row_for_document_ptr(doomed));
    // Deleting the selected document selects the first one. The new document was added after at
    // least two others, so the row above it is not row 0, and the check tells the first row from a
    // neighbour.
    remove(doomed);
    EXPECT_EQ(manager().selected_cloud_document(), model->document_at_row(0));
    EXPECT_EQ(view->currentIndex().row(), 0);
}

TEST(cloud_documents_panel_tests, double_click_opens_the_document_with_its_text)
{
    // The counts below are of all open documents, so anything left open earlier has to go first.
    penwise::test::close_all_documents();
    cloud_document_list_view* view = dock()->panel()->view();
    const QModelIndex first = view->list_model()->index(0, 0);
    Q_EMIT view->doubleClicked(first);
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
    ASSERT_NE(loadable, nullptr);
    // The tab opens before its content has arrived: document() is null until the load ends, so the
    // text is looked at only after the wait.
    ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
    auto* text = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->text_doc().plain_text().empty());
    Q_EMIT view->doubleClicked(first);
    EXPECT_EQ(manager().open_documents().size(), 1U) << "an open document is brought forward, not reopened";
    // An invalid index, which names no row, has to be ignored.
    Q_EMIT view->doubleClicked(QModelIndex());
    EXPECT_EQ(manager().open_documents().size(), 1U);
    penwise::test::close_all_documents();
}

TEST(cloud_document_actions_tests, selection_bound_actions_follow_the_selected_document)
{
    penwise::ui::cloud_document_actions* actions = docs_app->cloud_doc_actions();
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ(actions->actions().size(), 6U);
    EXPECT_TRUE(actions->actions()[2]->isSeparator());
    EXPECT_EQ(actions->actions()[0]->text(), QStringLiteral("New Document"));
    EXPECT_EQ(actions->actions()[5]->text(), QStringLiteral("Delete document"));
    // With nothing selected, the three actions that need a document are disabled, while New
    // Document at position 0 stays enabled. Selecting a document enables all three again; that
    // step needs a list that is not empty.
    manager().set_selected_cloud_document(nullptr);
    EXPECT_FALSE(actions->download_action()->isEnabled());
    EXPECT_FALSE(actions->rename_action()->isEnabled());
    EXPECT_FALSE(actions->delete_action()->isEnabled());
    EXPECT_TRUE(actions->actions()[0]->isEnabled());
    manager().set_selected_cloud_document(list().items().front().get());
    EXPECT_TRUE(actions->download_action()->isEnabled());
    EXPECT_TRUE(actions->rename_action()->isEnabled());
    EXPECT_TRUE(actions->delete_action()->isEnabled());
}

} // namespace
