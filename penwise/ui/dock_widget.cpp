/*
 * Gives a dock a toolbar with a thin line below it as its title bar, and a second, zero-height bar
 * to hide it. Both are built once as children of the dock, and `set_title_bar_visible` only swaps
 * which one is installed. The actions wait for the first show, because a virtual call from the
 * constructor would not reach a subclass's `setup_toolbar`.
 */
#include "penwise/ui/dock_widget.hpp"

#include "penwise/ui/icons.hpp"
#include "penwise/ui/panel_header_widget.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAction>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace penwise::ui {

const char* const dock_toolbar_style_sheet =
    "QToolBar { border: none; margin: 0px; padding: 0px; spacing: 1px; }QToolButton { margin: 0px; padding: 1px; }";

namespace {

QWidget* make_line(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain widget does not fill its background by default, and the colour set below would not
    // show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::All, QPalette::Window, ui_theme::theme_->border_color());
    line->setPalette(palette);
    return line;
}

} // namespace

dock_widget::dock_widget(const QString& title, QWidget* parent) : QDockWidget(title, parent)
{
    toolbar_ = new QToolBar(this);
    toolbar_->setFloatable(false);
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setStyleSheet(QString::fromLatin1(dock_toolbar_style_sheet));

    title_label_ = add_toolbar_title(*toolbar_, title, style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));

    title_bar_ = new QWidget(this);
    auto* layout = new QVBoxLayout(title_bar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(make_line(title_bar_));

    empty_title_bar_ = new QWidget(this);
    empty_title_bar_->setMaximumHeight(0);
    // An empty layout gives it a size hint of 0 x 0 instead of an invalid one,
    // which the dock layout would turn into a negative title height.
    (new QVBoxLayout(empty_title_bar_))->setContentsMargins(0, 0, 0, 0);

    // Matches the initial `title_bar_shown_`, which is true.
    setTitleBarWidget(title_bar_);
}

dock_widget::~dock_widget() = default;

void dock_widget::setup_toolbar(QToolBar* /*toolbar*/) {}

void dock_widget::set_title_bar_visible(bool visible)
{
    if (visible == title_bar_shown_) {
        return;
    }
    title_bar_shown_ = visible;
    // The bar being replaced is not deleted and can be installed again.
    setTitleBarWidget(visible ? title_bar_ : empty_title_bar_);
}

void dock_widget::showEvent(QShowEvent* event)
{
    if (!toolbar_ready_) {
        // Set before the call, so a show event nested in `setup_toolbar` cannot add the actions
        // twice. "Close" is added afterwards and ends up last.
        toolbar_ready_ = true;
        setup_toolbar(toolbar_);
        QAction* close_action = toolbar_->addAction(load_icon(QStringLiteral("close")), tr("Close"));
        connect(close_action, &QAction::triggered, this, [this] { close(); });
    }
    QDockWidget::showEvent(event);
}

} // namespace penwise::ui
