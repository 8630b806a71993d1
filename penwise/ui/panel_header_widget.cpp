/*
 * Builds a panel's header as a toolbar over a thin line. The toolbar is filled from the left with
 * a lead, the title and a stretching spacer, so actions added afterwards land at the right end.
 */
#include "penwise/ui/panel_header_widget.hpp"

#include "penwise/ui/ui_theme.hpp"

#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace penwise::ui {

QLabel* add_toolbar_title(QToolBar& toolbar, const QString& title, int indent)
{
    auto* lead = new QWidget;
    lead->setFixedWidth(indent);
    toolbar.addWidget(lead);
    auto* label = new QLabel(title);
    toolbar.addWidget(label);
    auto* spacer = new QWidget;
    // The Expanding width takes up the spare room. Without it the actions would sit directly after
    // the title.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar.addWidget(spacer);
    return label;
}

panel_header_widget::panel_header_widget(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QToolBar;
    toolbar_->setBackgroundRole(QPalette::AlternateBase);
    toolbar_->setAutoFillBackground(true);
    toolbar_->setFloatable(false);
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(24, 24));
    layout->addWidget(toolbar_);

    // This has to come before any add_action call, since the toolbar keeps its items in the order
    // they were added.
    title_label_ = add_toolbar_title(*toolbar_, title, style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));

    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    // Auto-fill paints a plain widget with its Window colour, so that role carries the line's
    // colour.
    palette.setColor(QPalette::All, QPalette::Window, ui_theme::theme_->border_color());
    line->setPalette(palette);
    layout->addWidget(line);
}

panel_header_widget::~panel_header_widget() = default;

void panel_header_widget::add_action(QAction* action)
{
    toolbar_->addAction(action);
}

} // namespace penwise::ui
