/*
 * Builds one context-menu row from a layout with two buttons at its right end and paints the rest
 * with the style's own menu-item drawing. Width, right margin and painting start from the style
 * option the menu fills for the row's action, so the row follows its menu's metrics. The buttons
 * report through their `clicked` signals; any other left release ends in `triggered`.
 */
#include "penwise/ui/actions/text_action_menu_widget.hpp"

#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/icons.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QToolButton>

namespace penwise::ui {

namespace {

QToolButton* row_button(const QString& icon)
{
    auto* button = new QToolButton;
    button->setIcon(load_icon(icon));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    return button;
}

} // namespace

text_action_menu_widget::text_action_menu_widget(QAction* action, text_document_context_menu* menu, QWidget* parent)
    : QWidget(parent), action_(action), menu_(menu)
{
    QStyleOptionMenuItem option;
    option.initFrom(this);
    const QSize item = style()->sizeFromContents(QStyle::CT_MenuItem, &option, QSize(0, QFontMetrics(font()).height()),
                                                 nullptr);
    setFixedHeight(item.height());

    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addStretch(0);

    edit_button_ = row_button(QStringLiteral("edit-16"));
    layout_->addWidget(edit_button_);
    connect(edit_button_, &QToolButton::clicked, this, [this] { edit_requested(); });

    delete_button_ = row_button(QStringLiteral("delete-trash-16"));
    layout_->addWidget(delete_button_);
    connect(delete_button_, &QToolButton::clicked, this, [this] { delete_requested(); });
}

text_action_menu_widget::~text_action_menu_widget()
{
    triggered.disconnect_all_slots();
    edit_requested.disconnect_all_slots();
    delete_requested.disconnect_all_slots();
}

QSize text_action_menu_widget::sizeHint() const
{
    QStyleOptionMenuItem option;
    menu_->init_item_style_option(&option, action_);
    // The width is rebuilt without the shortcut column. The text is measured with its mnemonic
    // marker hidden, so "&Fix" counts as "Fix"; a style size 200 wide gives a hint of 252.
    option.reservedShortcutWidth = 0;
    const int text_width =
        option.fontMetrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, action_->text()).width();
    const QSize size = style()->sizeFromContents(QStyle::CT_MenuItem, &option,
                                                 QSize(text_width, option.fontMetrics.height()), nullptr);
    return size + QSize(52, 0);
}

void text_action_menu_widget::mouseReleaseEvent(QMouseEvent* event)
{
    // Every release is handled here: passed on, it would make the menu trigger
    // the row's action (a second time, or for a right click).
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        event->accept();
        return;
    }
    // A press on the row can end over a button, and its release still arrives here. It counts as
    // neither a row click nor a button click.
    const QPoint at = event->position().toPoint();
    const bool on_button = edit_button_->geometry().contains(at) || delete_button_->geometry().contains(at);
    QWidget::mouseReleaseEvent(event);
    // The base handler ignores the event, so accepting it has to come afterwards.
    event->accept();
    if (!on_button) {
        // Emitted last, since a slot may close the menu that holds this row.
        triggered();
    }
}

void text_action_menu_widget::enterEvent(QEnterEvent* event)
{
    // The row receives the mouse in the menu's place, so it has to make its own action the active
    // one.
    menu_->setActiveAction(action_);
    QWidget::enterEvent(event);
}

void text_action_menu_widget::leaveEvent(QEvent* event) { QWidget::leaveEvent(event); }

void text_action_menu_widget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOptionMenuItem option;
    menu_->init_item_style_option(&option, action_);
    // The painter works in the row's coordinates, so the item fills the row's own rectangle.
    option.rect = rect();
    style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
}

void text_action_menu_widget::showEvent(QShowEvent* event)
{
    // The margin is read when the row is shown, because the constructor runs before the action is
    // added to the menu. A reserved width of 60 puts the buttons 85 pixels from the right edge.
    QStyleOptionMenuItem option;
    menu_->init_item_style_option(&option, action_);
    layout_->setContentsMargins(0, 0, option.reservedShortcutWidth + 25, 0);
    QWidget::showEvent(event);
}

} // namespace penwise::ui
