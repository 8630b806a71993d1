/*
 * Shows a scrolling strip of document tabs and turns mouse input on them into signals for the
 * owner. Each tab filters its toolbar's events and reports a click, a close or the start of a
 * drag; the bar translates the tab into its present index and signals that. Once a drag starts the
 * bar grabs the mouse, so the moves and the release come to it. `tabs_`, the items of `tab_row_`,
 * `current_index_` and `drag_index_` describe one order and must agree before a signal goes out,
 * because a handler may call back into the bar.
 */
#include "penwise/ui/docs/document_tab_bar.hpp"

#include "penwise/ui/icons.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

namespace penwise::ui {

namespace {

/// The widest shown title, in average characters of the tab's font.
constexpr int title_characters = 32;
/// How many times the widest shown title a line of a tab's tool tip may be.
constexpr int tip_line_widths = 2;

// Mouse events pass through the spacer to the toolbar beneath, so a press on the gap beside the
// title chooses or drags the tab like a press on the title.
QWidget* transparent_spacer(int width)
{
    auto* spacer = new QWidget;
    spacer->setFixedWidth(width);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    return spacer;
}

} // namespace

document_tab_widget::document_tab_widget(const QString& title, QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setFloatable(false);
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setAutoFillBackground(true);
    toolbar_->setBackgroundRole(QPalette::Window);
    toolbar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    toolbar_->installEventFilter(this);
    layout->addWidget(toolbar_);

    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    toolbar_->addWidget(transparent_spacer(spacing));
    title_label_ = new QLabel;
    // A document name is free text: one that contains markup must appear as typed, not be
    // rendered.
    title_label_->setTextFormat(Qt::PlainText);
    title_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    title_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toolbar_->addWidget(title_label_);
    toolbar_->addWidget(transparent_spacer(spacing / 2));
    close_button_ = new QToolButton;
    close_button_->setAutoRaise(true);
    // Closing a tab with the mouse leaves the keyboard focus where it was.
    close_button_->setFocusPolicy(Qt::NoFocus);
    close_button_->setIcon(load_icon(QStringLiteral("close")));
    toolbar_->addWidget(close_button_);
    connect(close_button_, &QToolButton::clicked, this, [this] { Q_EMIT close_requested(); });
    // Comes after the label is made, since `update_title` writes to it. An empty title equals the
    // initial `title_` and returns early, which leaves the label blank as created.
    set_title(title);
}

document_tab_widget::~document_tab_widget() = default;

void document_tab_widget::set_selected(bool selected)
{
    // The tab and its toolbar each fill their own background, so both need the role; with one
    // alone, the tab would show two colours.
    const QPalette::ColorRole role = selected ? QPalette::Base : QPalette::Window;
    setBackgroundRole(role);
    toolbar_->setBackgroundRole(role);
    update();
    toolbar_->update();
}

void document_tab_widget::set_title(const QString& title)
{
    if (title == title_) {
        return; // shown as it is: a long name's tip is not wrapped again
    }
    title_ = title;
    update_title();
}

int document_tab_widget::max_title_width() const
{
    // With an average character 7 pixels wide this gives 7 * 32 = 224, and a tool tip line may
    // then be 448 wide.
    return title_label_->fontMetrics().averageCharWidth() * title_characters;
}

void document_tab_widget::update_title()
{
    const QString shown = quoted_name(title_, title_label_->fontMetrics(), title_characters);
    title_label_->setText(shown);
    // A title shown whole, its line breaks as spaces, needs no tip.
    setToolTip(quotes_whole(shown, title_) ? QString() : name_tip(title_, max_title_width() * tip_line_widths));
}

void document_tab_widget::changeEvent(QEvent* event)
{
    // The title is cut to fit the font's metrics, so a new font or style means cutting it again.
    // The null check covers a change event that arrives before the constructor has made the label.
    if (title_label_ != nullptr && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        update_title();
    }
    QWidget::changeEvent(event);
}

void document_tab_widget::set_modified(bool modified)
{
    modified_ = modified;
    update_button();
}

void document_tab_widget::update_button()
{
    // The dot shows only while the pointer is off the tab; over any part of it the close icon
    // returns. The icon alone changes: a click on the button asks to close in either state.
    const bool dot = modified_ && !hovered_;
    close_button_->setIcon(load_icon(dot ? QStringLiteral("dot-filled") : QStringLiteral("close")));
}

void document_tab_widget::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update_button();
    QWidget::enterEvent(event);
}

void document_tab_widget::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update_button();
    QWidget::leaveEvent(event);
}

bool document_tab_widget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != toolbar_) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            press_point_ = mapFromGlobal(mouse->globalPosition().toPoint());
            // Cleared on the press as well as on the release: during a drag the bar holds the
            // mouse, so the release that ends it goes there and this flag stays set.
            dragging_ = false;
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && !dragging_) {
            const QPoint global = mouse->globalPosition().toPoint();
            const QPoint delta = mapFromGlobal(global) - press_point_;
            // The distance is the sum of both axes: with a start distance of 10, a move by (6, 5)
            // gives 11 and starts the drag, while (5, 5) gives 10 and does not.
            if (delta.manhattanLength() > QApplication::startDragDistance()) {
                dragging_ = true;
                Q_EMIT drag_started(global);
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The tab is chosen on the release, not the press, so that a press can still become a drag
        // without changing the current tab.
        const bool activate = mouse->button() == Qt::LeftButton && !dragging_;
        dragging_ = false;
        if (activate) {
            Q_EMIT activated();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

document_tab_bar::document_tab_bar(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row);

    scroll_area_ = new QScrollArea(this);
    scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area_->setFrameShape(QFrame::NoFrame);
    // The scroll area's height hint is ignored, which leaves the close-all toolbar to set the
    // height of the row.
    scroll_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The strip never takes the keyboard focus (a scroll area takes it from a
    // press by default, and keys do nothing there): a press on it that chooses
    // no tab leaves the keys where they were.
    scroll_area_->setFocusPolicy(Qt::NoFocus);

    tab_container_ = new QWidget(scroll_area_);
    tab_container_->setAutoFillBackground(true);
    tab_container_->setBackgroundRole(QPalette::Window);
    tab_row_ = new QHBoxLayout(tab_container_);
    tab_row_->setContentsMargins(0, 0, 0, 0);
    tab_row_->setSpacing(0);
    // The container keeps the size its tabs ask for, as the scroll area does not resize it. What
    // exceeds the view is reached through the scroll bar, which works though it is hidden.
    tab_row_->setSizeConstraint(QLayout::SetFixedSize);
    // The stretch stays the last item, so tab i is also layout item i.
    tab_row_->addStretch();
    scroll_area_->setWidget(tab_container_);
    scroll_area_->viewport()->installEventFilter(this);

    close_all_toolbar_ = new QToolBar(this);
    close_all_toolbar_->setFloatable(false);
    close_all_toolbar_->setMovable(false);
    close_all_toolbar_->setIconSize(QSize(16, 16));
    QAction* close_all = close_all_toolbar_->addAction(load_icon(QStringLiteral("playlist-remove")), QString());
    close_all->setToolTip(tr("Close All"));
    connect(close_all, &QAction::triggered, this, [this] { Q_EMIT close_all_requested(); });

    row->addWidget(scroll_area_, 1);
    row->addWidget(close_all_toolbar_, 0);

    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(ui_theme::theme_->border_color()));
    line->setPalette(palette);
    column->addWidget(line);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

document_tab_bar::~document_tab_bar()
{
    // Destroyed in the middle of a drag, the bar still holds the mouse and must give it back.
    if (drag_index_ >= 0) {
        releaseMouse();
    }
}

document_tab_widget* document_tab_bar::tab(int index) const
{
    return index >= 0 && index < tabs_.size() ? tabs_[index] : nullptr;
}

int document_tab_bar::add_tab(const QString& title)
{
    auto* tab = new document_tab_widget(title, tab_container_);
    tabs_.append(tab);
    const int index = static_cast<int>(tabs_.size()) - 1;
    tab_row_->insertWidget(index, tab);
    // Shown now rather than on a later turn, so that the row counts it at once.
    tab->show();
    // The current tab is kept in view whenever the row moves or resizes it.
    tab->installEventFilter(this);
    connect_tab(tab);
    // The first tab becomes current by itself; later ones wait for `set_current_index`.
    if (tabs_.size() == 1) {
        set_current_index(0);
    }
    return index;
}

void document_tab_bar::connect_tab(document_tab_widget* tab)
{
    // The handlers capture the tab and not its index, because drags and removals shift the
    // indexes. `tab_activated` follows a click alone, whereas `current_changed` also reports
    // changes made by code.
    connect(tab, &document_tab_widget::activated, this, [this, tab] {
        if (const int index = static_cast<int>(tabs_.indexOf(tab)); index >= 0) {
            set_current_index(index);
        }
        // Looked up again: what follows `current_changed` may have closed it.
        if (const int index = static_cast<int>(tabs_.indexOf(tab)); index >= 0) {
            Q_EMIT tab_activated(index);
        }
    });
    connect(tab, &document_tab_widget::close_requested, this, [this, tab] {
        const int index = static_cast<int>(tabs_.indexOf(tab));
        if (index >= 0) {
            Q_EMIT tab_close_requested(index);
        }
    });
    connect(tab, &document_tab_widget::drag_started, this, [this, tab](QPoint) { start_drag(tab); });
}

void document_tab_bar::remove_tab(int index)
{
    document_tab_widget* removed = tab(index);
    if (!removed) {
        return;
    }
    // `drag_index_` would point at the wrong tab, or past the end, once the list shrinks.
    end_drag();
    tabs_.removeAt(index);
    tab_row_->removeWidget(removed);
    removed->hide();
    // Until it is deleted the tab could still emit, and it no longer has an index to report.
    removed->disconnect(this);
    // The removal may come from the tab's own close button: delete on a later turn.
    removed->deleteLater();

    // With four tabs and tab 2 current, removing tab 0 makes the current index 1, still the same
    // tab. Removing tab 2 itself keeps the index, and the next tab moves into it.
    if (index < current_index_) {
        --current_index_;
    }
    // The current tab was the last one: with 3 current out of four, three remain and the index
    // becomes 2. When the only tab goes, it becomes -1.
    if (current_index_ >= tabs_.size()) {
        current_index_ = static_cast<int>(tabs_.size()) - 1;
    }
    if (tabs_.isEmpty()) {
        Q_EMIT current_changed(-1);
        return;
    }
    tabs_[current_index_]->set_selected(true);
    ensure_current_visible();
    // Sent even when the number is unchanged, since another tab may now stand at that index; a
    // handler must not take a repeated index for no change.
    Q_EMIT current_changed(current_index_);
}

void document_tab_bar::set_tab_text(int index, const QString& text)
{
    if (document_tab_widget* t = tab(index)) {
        t->set_title(text);
    }
}

void document_tab_bar::set_tab_modified(int index, bool modified)
{
    if (document_tab_widget* t = tab(index)) {
        t->set_modified(modified);
    }
}

void document_tab_bar::set_current_index(int index)
{
    if (index == current_index_) {
        return;
    }
    if (document_tab_widget* previous = tab(current_index_)) {
        previous->set_selected(false);
    }
    // Stored before the signal, so a handler that asks for the current tab gets the new one. An
    // index of -1 leaves no tab selected.
    current_index_ = index;
    if (document_tab_widget* current = tab(index)) {
        current->set_selected(true);
        ensure_current_visible();
    }
    Q_EMIT current_changed(index);
}

void document_tab_bar::ensure_current_visible()
{
    document_tab_widget* current = tab(current_index_);
    if (!current) {
        return;
    }
    // A tab added on this turn has no place in the row yet: lay the row out
    // first, which also gives the scroll area the row's new width.
    tab_row_->activate();
    scroll_area_->ensureWidgetVisible(current, 50, 50);
}

void document_tab_bar::post_ensure_current_visible()
{
    // A layout pass can move and resize many times in one turn; the flag folds these into a single
    // scroll on the next.
    if (ensure_posted_) {
        return;
    }
    ensure_posted_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before scrolling, so that a move or resize caused by the scroll can post again.
        ensure_posted_ = false;
        ensure_current_visible();
    });
}

bool document_tab_bar::eventFilter(QObject* watched, QEvent* event)
{
    // The view changed size, or the current tab moved within the row or
    // changed its width (a new title): once the layout and the scroll range
    // have followed, the current tab is brought back into view.
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == scroll_area_->viewport()) {
        post_ensure_current_visible();
    } else if ((type == QEvent::Move || type == QEvent::Resize) && watched == tab(current_index_)) {
        post_ensure_current_visible();
    }
    return QWidget::eventFilter(watched, event);
}

int document_tab_bar::tab_index_at(QPoint point) const
{
    for (int i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i]->geometry().contains(point)) {
            return i;
        }
    }
    // The point is over no tab, such as past the last one; a drag there changes nothing.
    return -1;
}

void document_tab_bar::start_drag(document_tab_widget* tab)
{
    const int index = static_cast<int>(tabs_.indexOf(tab));
    if (drag_index_ >= 0 || index < 0) {
        return;
    }
    drag_index_ = index;
    grabMouse();
}

void document_tab_bar::end_drag()
{
    if (drag_index_ < 0) {
        return;
    }
    releaseMouse();
    drag_index_ = -1;
}

void document_tab_bar::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_index_ < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Tab geometry is relative to the container, which shifts as the strip scrolls, so the point
    // is mapped into it first.
    const QPoint in_container = tab_container_->mapFrom(this, event->position().toPoint());
    const int to = tab_index_at(in_container);
    const int from = drag_index_;
    if (to < 0 || to == from) {
        return;
    }
    document_tab_widget* dragged = tabs_.takeAt(from);
    // `to` is a place in the finished order: moving tab 1 of A B C D to 3 takes B out and inserts
    // it at 3, giving A C D B.
    tabs_.insert(to, dragged);
    tab_row_->removeWidget(dragged);
    tab_row_->insertWidget(to, dragged);
    // The current index follows its tab. In that move from 1 to 3, C was current at 2 and is now
    // at 1; a move from 3 to 1 would push it from 2 to 3.
    if (current_index_ == from) {
        current_index_ = to;
    } else if (from < current_index_ && current_index_ <= to) {
        --current_index_;
    } else if (to <= current_index_ && current_index_ < from) {
        ++current_index_;
    }
    // The next move event starts from the new place, so one drag can emit `tab_moved` several
    // times, a step each.
    drag_index_ = to;
    Q_EMIT tab_moved(from, to);
}

void document_tab_bar::mouseReleaseEvent(QMouseEvent* event)
{
    end_drag();
    QWidget::mouseReleaseEvent(event);
}

void document_tab_bar::wheelEvent(QWheelEvent* event)
{
    QScrollBar* bar = scroll_area_->horizontalScrollBar();
    // A vertical wheel scrolls the strip sideways: a delta of -120 takes the value from 200 to
    // 320, further right. `setValue` keeps the result within the bar's range.
    bar->setValue(bar->value() - event->angleDelta().y());
    event->accept();
}

} // namespace penwise::ui
