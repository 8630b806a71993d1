#include "penwise/ui/chat/chat_widget_toolbar.hpp"

#include "penwise/ui/icons.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::chat_widget_toolbar", text); }

} // namespace

chat_widget_toolbar::chat_widget_toolbar() : QWidget(nullptr)
{
    setObjectName(QStringLiteral("chat_widget_toolbar"));
    // A plain QWidget draws its style-sheet border only with a styled background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#chat_widget_toolbar { border-top: 1px solid %1; }")
                      .arg(ui_theme::theme_->border_color().name(QColor::HexRgb)));

    const int m = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(m / 2, 0, m / 2, 0);
    layout->setSpacing(0);

    auto* bar = new QToolBar;
    bar->setIconSize(QSize(16, 16));
    layout->addWidget(bar, 1);

    access_button = new QToolButton;
    access_button->setAutoRaise(true);
    access_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    access_button->setFont(ui_theme::theme_->small_text_font());
    access_button->setIcon(load_icon(QStringLiteral("document-off")));
    access_button->setText(translated("No document access"));
    access_button->setToolTip(translated("Document access: No"));
    bar->addWidget(access_button);

    auto* menu = new QMenu(access_button);
    QAction* none = menu->addAction(load_icon(QStringLiteral("document-off")), translated("No document access"));
    connect(none, &QAction::triggered, this, [this] { access_mode_selected(text::doc_access_mode::none); });
    QAction* read = menu->addAction(load_icon(QStringLiteral("document-16")), translated("Read document"));
    connect(read, &QAction::triggered, this, [this] { access_mode_selected(text::doc_access_mode::read); });
    connect(access_button, &QToolButton::clicked, this, [this, menu] {
        menu->exec(access_button->mapToGlobal(QPoint(0, access_button->height() - 1)));
    });

    send_action = new QAction(load_icon(QStringLiteral("send")), translated("Send"), this);
    send_action->setEnabled(false);
    connect(send_action, &QAction::triggered, this, [this] { send_triggered(); });

    auto* send_button = new QToolButton;
    send_button->setDefaultAction(send_action);
    send_button->setAutoRaise(true);
    send_button->setIconSize(QSize(24, 24));
    layout->addWidget(send_button, 0);
}

chat_widget_toolbar::~chat_widget_toolbar() = default;

void chat_widget_toolbar::set_send_enabled(bool enabled) { send_action->setEnabled(enabled); }

void chat_widget_toolbar::trigger_send() { send_action->activate(QAction::Trigger); }

void chat_widget_toolbar::update_access_mode(text::doc_access_mode mode, bool enabled)
{
    access_button->setEnabled(enabled);
    const char* icon = nullptr;
    const char* label = nullptr;
    const char* tip = nullptr;
    switch (mode) {
    case text::doc_access_mode::none:
        icon = "document-off";
        label = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "No document access");
        tip = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "Document access: No");
        break;
    case text::doc_access_mode::read:
        icon = "document-16";
        label = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "Read document");
        tip = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "Document access: Read");
        break;
    case text::doc_access_mode::write:
        icon = "document-edit-16";
        label = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "Write document");
        tip = QT_TRANSLATE_NOOP("penwise::ui::chat_widget_toolbar", "Document access: Write");
        break;
    }
    if (!icon) {
        return;
    }
    access_button->setIcon(load_icon(QString::fromLatin1(icon)));
    access_button->setText(translated(label));
    access_button->setToolTip(translated(tip));
}

} // namespace penwise::ui
