/*
 * Keeps a chosen font next to a fixed default and shows it in a read-only preview line. Select and
 * Reset both go through select_font and then emit `changed`, so a slot that calls selected_font
 * gets the new font. Calling select_font from code updates the display silently.
 */
#include "penwise/ui/font_select_widget.hpp"

#include "penwise/ui/ui_theme.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace penwise::ui {

font_select_widget::font_select_widget(const QFont& current, const QFont& default_font, QWidget* parent)
    : QWidget(parent), current_(current), default_(default_font)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    preview_ = new QLineEdit(this);
    preview_->setReadOnly(true);
    preview_->setFixedHeight(50);
    preview_->setAlignment(Qt::AlignCenter);
    // Wide enough for 40 zeros in the widget's own font, whatever font the preview shows later.
    preview_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QString(40, QLatin1Char('0'))));
    layout->addWidget(preview_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* select_button = new QPushButton(tr("Select..."), this);
    reset_button_ = new QPushButton(tr("Reset"), this);
    buttons->addWidget(select_button);
    buttons->addWidget(reset_button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(select_button, &QPushButton::clicked, this, [this] {
        ui_theme::theme_->show_font_dialog(current_, this, [this](const QFont& font) {
            select_font(font);
            changed();
        });
    });
    connect(reset_button_, &QPushButton::clicked, this, [this] {
        select_font(default_);
        changed();
    });

    // Fills the preview and sets the Reset state; it must follow the creation of both child
    // widgets.
    select_font(current_);
}

font_select_widget::~font_select_widget() = default;

QFont font_select_widget::selected_font() const
{
    return current_;
}

void font_select_widget::select_font(const QFont& font)
{
    current_ = font;
    preview_->setFont(font);
    // Family "Arial" at 12 points reads "Arial 12pt".
    preview_->setText(QStringLiteral("%1 %2pt").arg(font.family()).arg(font.pointSize()));
    // Reset is available only while the choice differs from the default.
    reset_button_->setEnabled(current_ != default_);
}

} // namespace penwise::ui
