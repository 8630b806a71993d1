#pragma once

#include <QMenu>
#include <QWidget>

class QAction;
class QStyleOptionMenuItem;

namespace penwise {
class document;
}

namespace penwise::ui {

/// Base of every widget that shows one open document as the page of a document tab.
/// The document is not owned; destroying the widget never touches it.
class document_widget : public QWidget {
public:
    explicit document_widget(document* doc, QWidget* parent = nullptr);
    ~document_widget() override;

    /// The document shown; for the page of a loading document, its placeholder.
    [[nodiscard]] document* doc() const { return document_; }

private:
    document* const document_;
};

/// Whether the keyboard focus of `area`'s window is nowhere, on a widget not
/// shown, or on `area` or inside it: then a page that takes `area`'s place
/// may take the focus. Asked before `area` is hidden, since hiding it moves the
/// focus on. A visible widget elsewhere (the chat input, the Documents list)
/// keeps the focus.
bool focus_within_or_nowhere(const QWidget* area);

/// The editor's context menu. Recognised by type (`qobject_cast`), so that the
/// text-action rows are added to it only, and painted with its item style.
class text_document_context_menu : public QMenu {
    Q_OBJECT
public:
    explicit text_document_context_menu(QWidget* parent = nullptr);
    ~text_document_context_menu() override;

    /// Fills `option` for `action` as the menu paints its own items.
    void init_item_style_option(QStyleOptionMenuItem* option, const QAction* action) const
    {
        initStyleOption(option, action);
    }
};

} // namespace penwise::ui
