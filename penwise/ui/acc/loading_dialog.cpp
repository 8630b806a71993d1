/*
 * Builds two waiting windows without buttons and with closing turned off, one for signing in and
 * one for signing out. Neither follows the progress itself; the owner ends them through
 * delete_later. Only the sign-in window offers the user a way out, a link that leaves the event
 * loop with code 0.
 */
#include "penwise/ui/acc/loading_dialog.hpp"

#include "penwise/core/version.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace penwise::ui::acc {

ui_loading_dialog::ui_loading_dialog(QWidget* parent) : dialog(buttons::none, parent, false)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(50, 50, 50, 20);
    layout->setSpacing(0);

    auto* icon = new QLabel(body);
    // Fits the picture into the square without distortion: 256 by 512 would become 64 by 128.
    icon->setPixmap(QPixmap(QStringLiteral(":/images/icon-colored.png"))
                        .scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* name = new QLabel(QString::fromStdWString(product_name()), body);
    name->setFont(ui_theme::theme_->x_large_text_font());
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QObject::tr("Signing in\u2026"), body), 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    // The target only makes the word a link, since the handler ignores it. The markup stays
    // outside tr, so translators see just the word.
    auto* exit = new QLabel(QStringLiteral("<a href='#'>") + QObject::tr("Exit") + QStringLiteral("</a>"), body);
    // exit, not quit: quit asks every window to close first, and this dialog
    // refuses, so the request would be dropped while the check still runs.
    QObject::connect(exit, &QLabel::linkActivated, exit, [](const QString&) { QCoreApplication::exit(0); });
    layout->addWidget(exit, 0, Qt::AlignHCenter);

    set_body_widget(body);
    set_close_enabled(false);
}

ui_loading_dialog::~ui_loading_dialog() = default;

// Qualified so that it runs the base version and does not call itself; the logout dialog does the
// same.
void ui_loading_dialog::delete_later() { dialog::delete_later(); }

// Has no exit link: the user can only wait until the owner ends the dialog.
ui_logout_dialog::ui_logout_dialog(QWidget* parent) : dialog(buttons::none, parent, true)
{
    set_title(QObject::tr("Signing Out"));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QObject::tr("Signing out..."), body));
    set_body_widget(body);
    set_close_enabled(false);
}

ui_logout_dialog::~ui_logout_dialog() = default;

void ui_logout_dialog::delete_later() { dialog::delete_later(); }

} // namespace penwise::ui::acc
