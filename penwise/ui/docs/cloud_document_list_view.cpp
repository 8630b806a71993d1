/*
 * Draws cloud documents as rows with a name and, on the hovered row, icons for download and
 * delete. The icons are painted, not widgets: static functions derive their boxes from the row
 * rectangle, and painting, hit tests and tooltips share them. The view's event handler stores the
 * hovered and pressed rows in the delegate, with -1 for none, and asks for a repaint, during which
 * the delegate reads them. Icon clicks and the context menu look the item up in the model and pass
 * it to the matching request.
 */
#include "penwise/ui/docs/cloud_document_list_view.hpp"

#include "penwise/ui/docs/cloud_document_list_model.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_style.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolTip>

#include <algorithm>

namespace penwise::ui {

namespace {

const QColor selected_color(QStringLiteral("#dcebff"));
const QColor selected_bar_color(QStringLiteral("#4a90e2"));
const QColor hovered_color(QStringLiteral("#f3f7ff"));
const QColor plain_color(QStringLiteral("#ffffff"));

void paint_box(QPainter* painter, const QRect& box, bool hovered, bool pressed, const QIcon& icon)
{
    // The tool button panel appears only under the pointer or while pressed. It is drawn before
    // the icon, which would otherwise be covered.
    if (hovered || pressed) {
        QStyleOptionToolButton option;
        option.rect = box;
        option.features = QStyleOptionToolButton::None;
        option.state = QStyle::State_Enabled;
        if (hovered) {
            option.state |= QStyle::State_MouseOver;
        }
        if (pressed) {
            option.state |= QStyle::State_Sunken;
        }
        QApplication::style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, painter, nullptr);
    }
    if (!icon.isNull()) {
        icon.paint(painter, document_list_delegate::icon_rect(box), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
}

} // namespace

document_list_delegate::document_list_delegate(QAbstractItemView* list_view)
    : QStyledItemDelegate(nullptr),
      view(list_view),
      download_icon(load_icon(QStringLiteral("document-download-16"))),
      delete_icon(load_icon(QStringLiteral("document-delete-16")))
{
}

document_list_delegate::~document_list_delegate() = default;

// The 56 pixels on the right hold an 8 pixel margin, two 20 pixel boxes with 4 between them, and 4
// to spare. In a row 300 wide starting at 0, the text covers x 12 to 243.
QRect document_list_delegate::text_rect(const QRect& row) { return row.adjusted(12, 0, -56, 0); }

// The box is centred vertically and ends 8 pixels before the row's right edge: in a row 300 wide
// and 40 high it covers x 272 to 291 and y 10 to 29.
QRect document_list_delegate::delete_box(const QRect& row)
{
    const QRect strip = row.adjusted(12, 0, -8, 0);
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignRight | Qt::AlignVCenter, QSize(20, 20), strip);
}

// Moves left by the 20 pixel box plus a 4 pixel gap, so x 272 becomes 248.
QRect document_list_delegate::download_box(const QRect& row) { return delete_box(row).translated(-24, 0); }

QRect document_list_delegate::icon_rect(const QRect& box)
{
    // A 16 pixel icon in a 20 pixel box leaves 2 pixels on each side.
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(16, 16), box);
}

void document_list_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    painter->save();
    const QRect& r = opt.rect;
    const int row = index.row();
    // Selection takes precedence over hovering for the background, but a selected row still shows
    // its icons under the pointer. The bar is 3 pixels wide and stays within the 12 pixel text
    // margin.
    if (opt.state & QStyle::State_Selected) {
        painter->fillRect(r, selected_color);
        painter->fillRect(QRect(r.left(), r.top(), 3, r.height()), selected_bar_color);
    } else {
        painter->fillRect(r, row == hovered_row ? hovered_color : plain_color);
    }

    // A disabled view takes precedence over an active one when the palette group is chosen.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    painter->setPen(opt.palette.color(group, QPalette::Text));
    painter->setFont(opt.font);
    const QString text = index.model() ? index.data(Qt::DisplayRole).toString() : QString();
    const QRect text_area = text_rect(r);
    // A name too long for the row is cut at the text area's edge, leaving room
    // for the icons; its line breaks are spaces. No more characters are laid
    // out than pixels in the area (a surrogate pair kept whole), so a huge name
    // costs what a short one does.
    qsizetype room = std::max(text_area.width(), 0);
    // With room for 5 characters and a high surrogate at position 4, the cut moves to 6 so that
    // the pair is not split.
    if (room < text.size() && room > 0 && text.at(room - 1).isHighSurrogate()) {
        ++room;
    }
    // The inner save confines the clip to the name; without the matching restore the icons, which
    // lie outside the text area, would not be painted.
    painter->save();
    painter->setClipRect(text_area);
    painter->drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter, one_line(text.left(room)));
    painter->restore();

    if (row == hovered_row) {
        // A row number equal to the stored one selects the look of each box. A pressed icon
        // remains sunken when the pointer slides off it within the same row.
        paint_box(painter, download_box(r), row == hovered_download_row, row == pressed_download_row, download_icon);
        paint_box(painter, delete_box(r), row == hovered_delete_row, row == pressed_delete_row, delete_icon);
    }
    painter->restore();
}

QSize document_list_delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style's size of the row with the start of its name, on one line: the
    // height is that of one line however long the name, and the width is not used.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    constexpr qsizetype measured = 64;
    opt.text = one_line(opt.text.left(measured));
    const QWidget* widget = opt.widget;
    QSize size = (widget ? widget->style() : QApplication::style())
                     ->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    // The height is the larger of the style's and the font's plus 16: a font height of 17 asks for
    // 33, which replaces a style height of 22.
    const int wanted = QFontMetrics(option.font).height() + 16;
    if (wanted > size.height()) {
        size.setHeight(wanted);
    }
    // The rows take the view's width whatever the names: a row as wide as a
    // long name would widen every row and move their icons out of sight.
    size.setWidth(0);
    return size;
}

bool document_list_delegate::is_over_download_icon(const QModelIndex& index, const QPoint& point) const
{
    // The point must be in viewport coordinates, as `visualRect` is. An invalid index is never
    // over an icon.
    return index.isValid() && download_box(view->visualRect(index)).contains(point);
}

bool document_list_delegate::is_over_delete_icon(const QModelIndex& index, const QPoint& point) const
{
    return index.isValid() && delete_box(view->visualRect(index)).contains(point);
}

cloud_document_list_view::cloud_document_list_view()
{
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets the list view measure one item for the whole list, which works because `sizeHint` gives
    // one-line heights that do not grow with the name.
    setUniformItemSizes(true);
    setAttribute(Qt::WA_MouseTracking);
    // Without tracking, move events would come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QListView { background: palette(base); border: none; outline: none; }"));
    install_auto_hide_scrollbars(this);
    delegate_ = new document_list_delegate(this);
    // `setItemDelegate` does not take ownership, so the view is made the parent and deletes the
    // delegate with itself.
    delegate_->setParent(this);
    setItemDelegate(delegate_);
    // Remembered so that `update_click_focus` can restore it when the pointer leaves an icon.
    focus_policy_ = focusPolicy();
}

cloud_document_list_view::~cloud_document_list_view() = default;

void cloud_document_list_view::setModel(QAbstractItemModel* model)
{
    QListView::setModel(model);
    // Null for a model of another type; icon clicks and the context menu then do nothing.
    model_ = dynamic_cast<cloud_document_list_model*>(model);
}

void cloud_document_list_view::update_click_focus()
{
    // The toolkit gives the focus on a press before the view sees the press:
    // the policy follows the pointer, which is over an icon when it is pressed.
    const bool over_icon = delegate_->hovered_download_row >= 0 || delegate_->hovered_delete_row >= 0;
    // Tab focus alone means a press on an icon does not take the focus from another widget, while
    // the keyboard can still reach the list.
    setFocusPolicy(over_icon ? Qt::TabFocus : focus_policy_);
}

void cloud_document_list_view::on_download_icon_clicked(int row)
{
    // The row is looked up at the time of the click; if the model no longer has it, no request is
    // made.
    if (const cloud_document_list_item* item = model_ ? model_->document_at_row(row) : nullptr) {
        download_requested(item);
    }
}

void cloud_document_list_view::on_remove_icon_clicked(int row)
{
    if (const cloud_document_list_item* item = model_ ? model_->document_at_row(row) : nullptr) {
        remove_requested(item);
    }
}

bool cloud_document_list_view::viewportEvent(QEvent* event)
{
    // An event may arrive before the constructor has made the delegate.
    if (!delegate_) {
        return QAbstractItemView::viewportEvent(event);
    }
    document_list_delegate& d = *delegate_;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex idx = indexAt(pos);
        int hovered = -1;
        int download = -1;
        int remove = -1;
        if (idx.isValid()) {
            hovered = idx.row();
            if (d.is_over_download_icon(idx, pos)) {
                download = hovered;
            } else if (d.is_over_delete_icon(idx, pos)) {
                remove = hovered;
            }
        }
        // A repaint is requested only when something changed, not on each move. It covers the
        // whole viewport, and so both the row left and the row entered.
        if (hovered != d.hovered_row || download != d.hovered_download_row || remove != d.hovered_delete_row) {
            d.hovered_row = hovered;
            d.hovered_download_row = download;
            d.hovered_delete_row = remove;
            update_click_focus();
            viewport()->update();
        }
        break;
    }
    case QEvent::Leave:
        if (d.hovered_row != -1 || d.hovered_download_row != -1 || d.hovered_delete_row != -1) {
            // The pressed rows are left alone here; the release clears them.
            d.hovered_row = d.hovered_download_row = d.hovered_delete_row = -1;
            update_click_focus();
            viewport()->update();
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && d.hovered_row >= 0) {
            const QModelIndex idx = indexAt(mouse->position().toPoint());
            // The hovered row dates from the last move, and the list may have scrolled since. If
            // row 4 was hovered and row 6 is now under the pointer, the press does not count for
            // an icon.
            if (idx.isValid() && idx.row() == d.hovered_row) {
                bool set = false;
                // `hovered_row` is at least 0 here, so it cannot match an icon row of -1.
                if (d.hovered_row == d.hovered_download_row) {
                    d.pressed_download_row = d.hovered_row;
                    set = true;
                } else if (d.hovered_row == d.hovered_delete_row) {
                    d.pressed_delete_row = d.hovered_row;
                    set = true;
                }
                if (set) {
                    viewport()->update();
                }
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (d.pressed_download_row == -1 && d.pressed_delete_row == -1) {
            break;
        }
        // Copied and cleared before a request goes out, so the press is over whatever the
        // request's handler does. Releasing another button ends the press as well, without a
        // click.
        const int pressed_download = d.pressed_download_row;
        const int pressed_delete = d.pressed_delete_row;
        d.pressed_download_row = d.pressed_delete_row = -1;
        viewport()->update();
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex idx = indexAt(pos);
        if (!idx.isValid()) {
            break;
        }
        // A click needs press and release on the same icon of the same row: pressing delete on row
        // 2 and releasing over row 3 requests nothing.
        if (pressed_download == idx.row() && d.is_over_download_icon(idx, pos)) {
            on_download_icon_clicked(idx.row());
        } else if (pressed_delete == idx.row() && d.is_over_delete_icon(idx, pos)) {
            on_remove_icon_clicked(idx.row());
        }
        break;
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex idx = indexAt(help->pos());
        if (idx.isValid()) {
            const QRect row = visualRect(idx);
            if (document_list_delegate::download_box(row).contains(help->pos())) {
                // The rectangle makes Qt hide the tip once the pointer leaves the box. Returning
                // true keeps the base class from handling the event as well.
                QToolTip::showText(help->globalPos(), QListView::tr("Download"), viewport(),
                                   document_list_delegate::download_box(row));
                return true;
            }
            if (document_list_delegate::delete_box(row).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QListView::tr("Delete"), viewport(),
                                   document_list_delegate::delete_box(row));
                return true;
            }
        }
        // An empty text hides a tip that is still showing from an icon.
        QToolTip::showText(help->globalPos(), QString());
        break;
    }
    default:
        break;
    }
    // The cases that break also reach the base class, so a press on an icon still takes part in
    // normal row selection.
    return QAbstractItemView::viewportEvent(event);
}

void cloud_document_list_view::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex idx = indexAt(event->pos());
    if (!idx.isValid() || !model_) {
        return;
    }
    // The list may drop the row while the menu is open: keep a persistent index.
    const QPersistentModelIndex row(idx);
    QMenu menu(this);
    QAction* download = menu.addAction(load_icon(QStringLiteral("document-download-16")), QListView::tr("Download"));
    QAction* rename = menu.addAction(load_icon(QStringLiteral("document-edit-16")), QListView::tr("Rename"));
    menu.addSeparator();
    QAction* remove = menu.addAction(load_icon(QStringLiteral("document-delete-16")), QListView::tr("Delete"));
    // Runs a nested event loop until the menu closes, during which list signals can still change
    // the model. It returns null when the menu is dismissed.
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen) {
        return;
    }
    // The item is looked up only now, through the adjusted index: if the menu was opened on row 2
    // and row 0 has gone since, this reads row 1. A pointer taken before the menu opened could
    // refer to a removed item.
    const cloud_document_list_item* item = row.isValid() && model_ ? model_->document_at_row(row.row()) : nullptr;
    if (!item) {
        ui_theme::theme_->show_critical(this, QListView::tr("Error"), QListView::tr("The document no longer exists."));
        return;
    }
    if (chosen == download) {
        download_requested(item);
    } else if (chosen == rename) {
        rename_requested(item);
    } else if (chosen == remove) {
        remove_requested(item);
    }
}

} // namespace penwise::ui
