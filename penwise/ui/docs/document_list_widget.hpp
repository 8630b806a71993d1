#pragma once

#include <boost/signals2/connection.hpp>

#include <QWidget>

#include <map>
#include <vector>

class QStackedWidget;

namespace penwise {
class application;
class document;
class multi_document_manager;
struct cloud_document_list_item;
} // namespace penwise

namespace penwise::ui {

class document_tab_bar;
class document_widget;

/// What the document tabs keep per open document.
struct document_widget_info {
    document_widget* page = nullptr; ///< null when the application makes no page for it
    boost::signals2::scoped_connection name_connection;
    boost::signals2::scoped_connection modified_connection;
};

/// The central area of the main window: the tab bar over a stack of pages, one
/// tab and page per open document of the manager, the manager's selected
/// document current. Tab i shows `documents()[i]`; drags reorder only the tabs.
/// A tab the user chooses, or a document the user opens, gives its page the
/// keyboard focus; a page that comes forward by itself (a load ending, a tab
/// closed) takes it only from the page it replaces or from nowhere, never from
/// a widget outside the pages (the chat input, the Documents list).
class document_list_widget : public QWidget {
public:
    /// `app` must be the UI application, which makes the pages.
    document_list_widget(application& app, multi_document_manager& manager, QWidget* parent);
    ~document_list_widget() override;

    [[nodiscard]] document_tab_bar* tab_bar() const { return tab_bar_; }
    [[nodiscard]] QStackedWidget* page_stack() const { return page_stack_; }
    [[nodiscard]] const std::vector<document*>& documents() const { return documents_; }
    /// The page of an open document; null when it has none.
    [[nodiscard]] document_widget* page_of(document* doc) const;
    /// The user opened the selected document: its page, when shown, takes the
    /// keyboard focus wherever it was (the chat input, the Documents list).
    void focus_selected_page();

protected:
    /// Shown with its window, before the window takes the keyboard focus: the
    /// page shown takes it then when nothing else has, as the first widget of
    /// the window's focus chain (the chat) would.
    void showEvent(QShowEvent* event) override;

private:
    void on_document_added(document* doc);
    void on_document_removed(document* doc);
    void on_document_selected();
    void on_current_tab_changed(int index);
    /// A tab the user chose: its page takes the keyboard focus.
    void on_tab_activated(int index);
    void on_tab_moved(int from, int to);
    /// Whether the focus is in the page shown now, in no page when none is, or
    /// nowhere: a page taking its place then takes the focus. Asked before the
    /// page shown is hidden, which moves the focus on.
    [[nodiscard]] bool focus_in_shown_page() const;
    /// Makes `page` the page shown; it takes the focus when `take_focus`.
    void show_page(document_widget* page, bool take_focus);
    /// A cloud document takes its name from its list item and announces no
    /// change of its own: its tab follows the list.
    void on_cloud_item_changed(const cloud_document_list_item* item);
    [[nodiscard]] int index_of(const document* doc) const;

    application& app_;
    multi_document_manager& manager_;
    document_tab_bar* tab_bar_ = nullptr;
    QStackedWidget* page_stack_ = nullptr;
    std::vector<document*> documents_;
    std::map<document*, document_widget_info> pages_;
    bool selecting_ = false;
    boost::signals2::scoped_connection added_connection_;
    boost::signals2::scoped_connection removed_connection_;
    boost::signals2::scoped_connection selected_connection_;
    boost::signals2::scoped_connection cloud_item_connection_;
};

} // namespace penwise::ui
