#pragma once

#include <boost/signals2/signal.hpp>

#include <QFrame>

#include <functional>

class QToolBar;
class QWidget;

namespace penwise {
class ai_text_document;
}

namespace penwise::text {
class text_popup;
class text_action;
class text_modification;
} // namespace penwise::text

namespace penwise::ui {

/// Base of the small framed widgets floating over the editor's text while the
/// assistant works on it: window-coloured, a 1 px rounded border, an arrow
/// cursor and the application's default font (not the editor's). The editor
/// sizes, shows and places it; its parent is the editor's text widget.
class text_popup_widget : public QFrame {
public:
    explicit text_popup_widget(QWidget* parent);
    ~text_popup_widget() override;
};

/// "Processing text..." with a Cancel action, over a running text action.
class text_action_widget : public text_popup_widget {
public:
    /// Cancel was triggered; once per trigger.
    boost::signals2::signal<void()> cancel_clicked;
    /// Carried only, never dereferenced by the widget.
    text::text_action* const action;
    QToolBar* tool_bar;

    text_action_widget(QWidget* parent, text::text_action* running);
    ~text_action_widget() override;
};

/// Accept and Reject actions over an assistant's edit awaiting the user's decision.
class text_modification_widget : public text_popup_widget {
public:
    boost::signals2::signal<void()> accept_clicked;
    boost::signals2::signal<void()> reject_clicked;
    /// Carried only, never dereferenced by the widget.
    text::text_modification* const modification;
    QToolBar* tool_bar;

    text_modification_widget(QWidget* parent, text::text_modification* pending);
    ~text_modification_widget() override;
};

/// The document a popup belongs to, as it is now: null once it is gone.
using popup_document_lookup = std::function<ai_text_document*()>;

/// The widget for a popup of a document, with its buttons bound: Cancel of a
/// text action to `cancel_action`, Accept and Reject of an edit to
/// `accept_modification` and `reject_modification` of the document's assistant.
/// Null for any other kind of popup (it gets a highlight only).
///
/// Each press looks the document up and takes its assistant at that moment (a
/// chat reset replaces the assistant), and acts only while the document still
/// lists the popup; the widget hides itself in every case, so a button whose
/// popup, assistant or document is gone does nothing and goes away. The widget
/// keeps no pointer to the assistant.
text_popup_widget* create_popup_widget(QWidget* parent, text::text_popup* popup, popup_document_lookup lookup);

} // namespace penwise::ui
