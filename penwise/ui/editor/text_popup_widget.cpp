/*
 * Builds the small framed widgets that let the user cancel a running text action or decide on a
 * pending edit. create_popup_widget picks the widget by the popup's dynamic type and binds its
 * signals; a tool bar action triggers, fires the widget's signal, and the slot hides the widget
 * and then calls the agent. The slots hold raw popup pointers that may outlive the popup, so
 * find_owner checks them against the document's current list before the agent sees them. Both
 * steps run synchronously inside the trigger.
 */
#include "penwise/ui/editor/text_popup_widget.hpp"

#include "penwise/documents/ai_text_document.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/icons.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolBar>

#include <algorithm>
#include <utility>

namespace penwise::ui {

namespace {

QToolBar* add_tool_bar(QWidget* widget)
{
    // Passing the widget to the layout installs it there, so addWidget below makes the parentless
    // bar a child of that widget.
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar();
    layout->addWidget(bar);
    return bar;
}

// Captures `clicked` by reference, so the signal must live as long as the action can be triggered.
// Here it is a member of the widget that owns the bar.
QAction* add_action(QToolBar* bar, const QString& icon, const QString& text, boost::signals2::signal<void()>& clicked)
{
    auto* action = bar->addAction(load_icon(icon), text);
    QObject::connect(action, &QAction::triggered, action, [&clicked] { clicked(); }, Qt::DirectConnection);
    return action;
}

/// The document and its current assistant when the document still lists `popup`.
std::pair<text::text_document*, text::text_agent*> find_owner(const popup_document_lookup& lookup,
                                                             const text::text_popup* popup)
{
    // An empty lookup function counts the same as a document that is gone.
    ai_text_document* doc = lookup ? lookup() : nullptr;
    if (doc == nullptr) {
        return {};
    }
    text::text_document& text = doc->text_doc();
    // Compares addresses without dereferencing `popup`, which may already have been destroyed.
    const bool listed = std::any_of(text.popups.begin(), text.popups.end(),
                                    [popup](const auto& p) { return p.get() == popup; });
    return listed ? std::pair{&text, &doc->chat()} : std::pair<text::text_document*, text::text_agent*>{};
}

} // namespace

text_popup_widget::text_popup_widget(QWidget* parent) : QFrame(parent)
{
    setAutoFillBackground(true);
    // The leading dot matches the exact class name and leaves out subclasses, so the QLabel
    // inside, itself a QFrame, gets no border. The popup classes match because they have no
    // Q_OBJECT and report QFrame as their class name; adding the macro would lose the frame.
    setStyleSheet(QStringLiteral(
        ".QFrame { background-color: palette(window); border: 1px solid #CCCCCC; border-radius: 5px; }"));
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFont(QApplication::font());
}

text_popup_widget::~text_popup_widget() = default;

text_action_widget::text_action_widget(QWidget* parent, text::text_action* running)
    : text_popup_widget(parent), action(running), tool_bar(add_tool_bar(this))
{
    // The translation context is spelled out because, without Q_OBJECT, tr() would look the text
    // up under a base class.
    tool_bar->addWidget(new QLabel(QCoreApplication::translate("penwise::ui::text_action_widget", "Processing text...")));
    add_action(tool_bar, QStringLiteral("close"), QCoreApplication::translate("penwise::ui::text_action_widget", "Cancel"), cancel_clicked);
}

text_action_widget::~text_action_widget() { cancel_clicked.disconnect_all_slots(); }

text_modification_widget::text_modification_widget(QWidget* parent, text::text_modification* pending)
    : text_popup_widget(parent), modification(pending), tool_bar(add_tool_bar(this))
{
    add_action(tool_bar, QStringLiteral("check"), QCoreApplication::translate("penwise::ui::text_modification_widget", "Accept"), accept_clicked);
    add_action(tool_bar, QStringLiteral("close"), QCoreApplication::translate("penwise::ui::text_modification_widget", "Reject"), reject_clicked);
}

text_modification_widget::~text_modification_widget()
{
    reject_clicked.disconnect_all_slots();
    accept_clicked.disconnect_all_slots();
}

text_popup_widget* create_popup_widget(QWidget* parent, text::text_popup* popup, popup_document_lookup lookup)
{
    // A null popup fails both casts and ends in the null return.
    if (auto* running = dynamic_cast<text::text_action*>(popup)) {
        auto* widget = new text_action_widget(parent, running);
        widget->cancel_clicked.connect([widget, running, lookup = std::move(lookup)] {
            // Hiding comes first, so the slot does not touch the widget after the agent call,
            // which may change the document's popups.
            widget->hide();
            if (auto [text, agent] = find_owner(lookup, running); agent != nullptr) {
                agent->cancel_action(running);
            }
        });
        return widget;
    }
    if (auto* pending = dynamic_cast<text::text_modification*>(popup)) {
        auto* widget = new text_modification_widget(parent, pending);
        // Accept and Reject each need their own copy of the lookup, so it is copied here and not
        // moved as for Cancel.
        widget->accept_clicked.connect([widget, pending, lookup] {
            widget->hide();
            if (auto [text, agent] = find_owner(lookup, pending); agent != nullptr) {
                agent->accept_modification(pending);
            }
        });
        widget->reject_clicked.connect([widget, pending, lookup] {
            widget->hide();
            if (auto [text, agent] = find_owner(lookup, pending); agent != nullptr) {
                agent->reject_modification(pending);
            }
        });
        return widget;
    }
    return nullptr;
}

} // namespace penwise::ui
