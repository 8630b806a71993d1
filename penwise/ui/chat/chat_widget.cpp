#include "penwise/ui/chat/chat_widget.hpp"

#include "penwise/text/text_agent.hpp"
#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/chat/chat_message_log_widget.hpp"
#include "penwise/ui/chat/selected_ai_chat.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/panel_header_widget.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::chat_widget", text); }

constexpr int default_log_height = 600;
constexpr int default_input_height = 180;

} // namespace

const char* const chat_widget::splitter_key = "ui/chat_widget/splitter2";

chat_widget::chat_widget(selected_ai_chat& selected_chat, QWidget* parent)
    : QWidget(parent), selected_chat(selected_chat)
{
    delete_action = new QAction(load_icon(QStringLiteral("delete-trash-16")), translated("Delete chat"), this);
    delete_action->setToolTip(translated("Delete chat"));
    connect(delete_action, &QAction::triggered, this, [this] { ask_delete_chat(); });

    before_connection = selected_chat.before_chat_selected.connect([this] { delete_action->setEnabled(false); });
    after_connection = selected_chat.after_chat_selected.connect([this] { update_delete_chat_action(); });
    update_delete_chat_action();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter);

    log_widget = new chat_message_log_widget(log_model);
    splitter->addWidget(log_widget);
    splitter->setStretchFactor(0, 1);

    auto* lower = new QWidget;
    splitter->addWidget(lower);
    splitter->setStretchFactor(1, 0);
    splitter->setCollapsible(1, false);

    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    splitter->setHandleWidth(spacing);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: palette(alternate-base); }"));

    auto* lower_layout = new QVBoxLayout(lower);
    lower->setBackgroundRole(QPalette::AlternateBase);
    lower->setAutoFillBackground(true);
    lower_layout->setContentsMargins(spacing, 0, spacing, spacing);

    input = new chat_input_widget(log_model, nullptr);
    lower_layout->addWidget(input);

    const QByteArray saved = QSettings().value(QLatin1String(splitter_key)).toByteArray();
    if (!splitter->restoreState(saved)) {
        splitter->setSizes({default_log_height, default_input_height});
        default_split_pending = true;
        splitter->installEventFilter(this);
    }
    // Saved once a move ends, not on every step of a drag.
    connect(splitter, &QSplitter::splitterMoved, this, [this](int, int) { splitter_moved = true; });
    splitter->handle(1)->installEventFilter(this);

    input->setEnabled(false);
    set_chat(nullptr);
}

chat_widget::~chat_widget()
{
    before_connection.disconnect();
    after_connection.disconnect();
    if (splitter_moved) {
        save_splitter_state();
    }
    // The log and the input refer to the model, a member that goes before the children.
    splitter->removeEventFilter(this);
    splitter->handle(1)->removeEventFilter(this);
    delete splitter;
    splitter = nullptr;
    log_widget = nullptr;
    input = nullptr;
}

bool chat_widget::eventFilter(QObject* watched, QEvent* event)
{
    if (default_split_pending && watched == splitter && event->type() == QEvent::Resize && splitter->height() > 0) {
        // The default sizes in their proportion over the splitter's real height.
        default_split_pending = false;
        splitter->removeEventFilter(this);
        const int total = splitter->height() - splitter->handleWidth();
        const int log_height = total * default_log_height / (default_log_height + default_input_height);
        splitter->setSizes({log_height, total - log_height});
    }
    if (splitter && watched == splitter->handle(1) && event->type() == QEvent::MouseButtonRelease && splitter_moved) {
        save_splitter_state();
    }
    return QWidget::eventFilter(watched, event);
}

void chat_widget::save_splitter_state()
{
    splitter_moved = false;
    QSettings().setValue(QLatin1String(splitter_key), splitter->saveState());
}

void chat_widget::ask_delete_chat()
{
    // The chat of the document selected now; a later selection is not reset.
    const std::uint64_t chosen = selected_chat.selection();
    ui_theme::theme_->show_question(this, translated("Delete chat"),
                                    translated("Delete all chat history and start a new chat?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                    [this, chosen](QMessageBox::StandardButton answer) {
                                        if (answer == QMessageBox::Yes && selected_chat.selection() == chosen) {
                                            selected_chat.reset_chat();
                                        }
                                    });
}

void chat_widget::update_delete_chat_action() { delete_action->setEnabled(selected_chat.chat() != nullptr); }

QSize chat_widget::sizeHint() const { return {300, QWidget::sizeHint().height()}; }

void chat_widget::set_chat(ai::agent* agent)
{
    log_widget->set_agent(dynamic_cast<text::text_agent*>(agent));
    input->set_agent(agent);
}

// ---- selected_chat_widget ----

selected_chat_widget::selected_chat_widget(selected_ai_chat& selected_chat, bool with_header, QWidget* parent)
    : QWidget(parent), selected_chat(selected_chat)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chat = new chat_widget(selected_chat, this);
    if (with_header) {
        layout->addWidget(create_toolbar().release());
    }
    layout->addWidget(chat);
    before_connection = selected_chat.before_chat_selected.connect([this] { on_before_chat_selected(); });
    after_connection = selected_chat.after_chat_selected.connect([this] { on_after_chat_selected(); });
    on_after_chat_selected();
}

selected_chat_widget::~selected_chat_widget()
{
    before_connection.disconnect();
    after_connection.disconnect();
}

QAction* selected_chat_widget::delete_chat_action() const { return chat->delete_action; }

std::unique_ptr<panel_header_widget> selected_chat_widget::create_toolbar()
{
    auto header = std::make_unique<panel_header_widget>(QCoreApplication::translate("penwise::ui::chat_widget", "Chat"),
                                                        nullptr);
    header->add_action(chat->delete_action);
    return header;
}

void selected_chat_widget::on_before_chat_selected() { chat->set_chat(nullptr); }

void selected_chat_widget::on_after_chat_selected() { chat->set_chat(selected_chat.chat()); }

// ---- selected_chat_dock_widget ----

selected_chat_dock_widget::selected_chat_dock_widget(selected_ai_chat& selected_chat, QWidget* parent)
    : dock_widget(QCoreApplication::translate("penwise::ui::chat_widget", "Chat"), parent)
{
    setObjectName(QStringLiteral("ui/selected_chat_dock_widget"));
    chat_view = new selected_chat_widget(selected_chat, false, this);
    setWidget(chat_view);
}

selected_chat_dock_widget::~selected_chat_dock_widget() = default;

void selected_chat_dock_widget::setup_toolbar(QToolBar* toolbar) { toolbar->addAction(chat_view->delete_chat_action()); }

} // namespace penwise::ui
