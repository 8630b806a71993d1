/*
 * Lays out a splitter with the list and its toolbar on the left and the given editor on the right.
 * Toolbar clicks do no editing here: they go to add_clicked, remove_clicked, move_up_clicked and
 * move_down_clicked, or to the callback of an extra action. Two stretching spacers hold the
 * buttons in the middle, and end_spacer_action_ marks the place before which add_extra_action
 * inserts.
 */
#include "penwise/ui/desktop/desktop_list_edit_layout_widget.hpp"

#include "penwise/ui/icons.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

namespace penwise::ui::desktop {

namespace {

QWidget* make_spacer()
{
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

} // namespace

desktop_list_edit_layout_widget::desktop_list_edit_layout_widget(QWidget* editor)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(10);
    layout->addWidget(splitter);

    // Being created as a child of the splitter makes the pane its entry 0; the editor, added at
    // the end, becomes entry 1. The setCollapsible calls rely on this order.
    auto* container = new QWidget(splitter);
    container->setObjectName(QStringLiteral("listContainer"));
    container->setAutoFillBackground(true);
    container->setBackgroundRole(QPalette::Base);
    // The selector matches the object name set above, so the border is drawn on the pane alone and
    // not on the widgets inside it; the layout margins of 1 leave room for it.
    container->setStyleSheet(QStringLiteral("QWidget#listContainer { border: 1px solid palette(mid); }"));
    auto* pane = new QVBoxLayout(container);
    pane->setContentsMargins(1, 1, 1, 1);
    pane->setSpacing(0);

    list_ = new list_widget;
    list_->setFrameStyle(0);
    pane->addWidget(list_);

    toolbar_ = new QToolBar;
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setMovable(false);
    toolbar_->setAutoFillBackground(true);
    toolbar_->setBackgroundRole(QPalette::Window);
    toolbar_->setStyleSheet(QStringLiteral("QToolBar { border: none; border-top: 1px solid palette(mid); }"));
    pane->addWidget(toolbar_);

    toolbar_->addWidget(make_spacer());
    QAction* add_action = toolbar_->addAction(load_icon(QStringLiteral("add")), tr("Add"));
    remove_action_ = toolbar_->addAction(load_icon(QStringLiteral("remove")), tr("Remove"));
    move_up_action_ = toolbar_->addAction(load_icon(QStringLiteral("up")), tr("Move Up"));
    move_down_action_ = toolbar_->addAction(load_icon(QStringLiteral("down")), tr("Move Down"));
    end_spacer_action_ = toolbar_->addWidget(make_spacer());

    connect(add_action, &QAction::triggered, this, [this] { add_clicked(); });
    connect(remove_action_, &QAction::triggered, this, [this] { remove_clicked(); });
    connect(move_up_action_, &QAction::triggered, this, [this] { move_up_clicked(); });
    connect(move_down_action_, &QAction::triggered, this, [this] { move_down_clicked(); });

    splitter->addWidget(editor);
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);
}

desktop_list_edit_layout_widget::~desktop_list_edit_layout_widget() = default;

QListWidget* desktop_list_edit_layout_widget::list()
{
    return list_;
}

void desktop_list_edit_layout_widget::set_item_actions_enabled(bool enabled)
{
    remove_action_->setEnabled(enabled);
}

void desktop_list_edit_layout_widget::add_extra_action(const QIcon& icon, const QString& text,
                                                       std::function<void()> callback)
{
    // The separator goes in once, before the first extra action. After adding A and then B the
    // toolbar ends with separator, A, B, spacer, so the buttons stay centred and in call order.
    if (!has_extra_actions_) {
        toolbar_->insertSeparator(end_spacer_action_);
        has_extra_actions_ = true;
    }
    auto* action = new QAction(icon, text, toolbar_);
    connect(action, &QAction::triggered, this, [callback = std::move(callback)] {
        // Calling an empty std::function would throw.
        if (callback) {
            callback();
        }
    });
    toolbar_->insertAction(end_spacer_action_, action);
}

} // namespace penwise::ui::desktop
