/*
 * Shows the manager's open documents as tabs over a stack of pages. The order of documents_
 * mirrors the order of the tabs, so a tab index is also an index into it, while pages_ finds a
 * page by its document and is untouched by moves. Opening, closing and selecting are decided by
 * the manager and come back as signals; a tab the user picks is shown at once and then reported to
 * it. The selecting_ flag marks changes made by this widget to the tab bar, so that they are not
 * reported back. Keyboard focus follows to a new page when it was in the page shown before.
 */
#include "penwise/ui/docs/document_list_widget.hpp"

#include "penwise/app/application.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace penwise::ui {

namespace {

QString tab_title(const std::wstring& name)
{
    if (name.empty()) {
        return QCoreApplication::translate("penwise::ui::document_list_widget", "Untitled");
    }
    return QString::fromStdWString(name);
}

/// Raises a flag for the life of the guard and restores its former value.
class flag_guard {
public:
    explicit flag_guard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    // Restoring the former value rather than false lets guards nest: an inner one that found the
    // flag raised leaves it raised.
    ~flag_guard() { flag_ = old_; }
    flag_guard(const flag_guard&) = delete;
    flag_guard& operator=(const flag_guard&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace

document_list_widget::document_list_widget(application& app, multi_document_manager& manager, QWidget* parent)
    : QWidget(parent), app_(app), manager_(manager)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tab_bar_ = new document_tab_bar(this);
    page_stack_ = new QStackedWidget(this);
    layout->addWidget(tab_bar_);
    layout->addWidget(page_stack_, 1);

    added_connection_ = manager_.document_added.connect([this](document* doc) { on_document_added(doc); });
    removed_connection_ = manager_.document_removed.connect([this](document* doc) { on_document_removed(doc); });
    selected_connection_ = manager_.after_document_selected.connect([this] { on_document_selected(); });
    if (cloud_document_list* list = app_.documents()) {
        cloud_item_connection_ = list->item_changed.connect(
            [this](const cloud_document_list_item* item) { on_cloud_item_changed(item); });
    }

    connect(tab_bar_, &document_tab_bar::current_changed, this, [this](int index) { on_current_tab_changed(index); });
    connect(tab_bar_, &document_tab_bar::tab_close_requested, this, [this](int index) {
        // Only asks the manager to close; the tab and page go when document_removed arrives, so a
        // document that stays open keeps its tab.
        if (index >= 0 && index < static_cast<int>(documents_.size())) {
            manager_.close_document(documents_[static_cast<std::size_t>(index)], false);
        }
    });
    connect(tab_bar_, &document_tab_bar::tab_activated, this, [this](int index) { on_tab_activated(index); });
    connect(tab_bar_, &document_tab_bar::tab_moved, this, [this](int from, int to) { on_tab_moved(from, to); });
    connect(tab_bar_, &document_tab_bar::close_all_requested, this, [this] { manager_.close_all({}); });

    // Documents opened before this widget existed sent their signal to nobody here, so they are
    // added by hand, and the selection is applied once their tabs exist.
    for (const auto& doc : manager_.open_documents()) {
        on_document_added(doc.get());
    }
    on_document_selected();
}

// The slots use the child widgets, so they are cut before the base destructor deletes those.
document_list_widget::~document_list_widget()
{
    added_connection_.disconnect();
    removed_connection_.disconnect();
    selected_connection_.disconnect();
    cloud_item_connection_.disconnect();
    pages_.clear();
}

int document_list_widget::index_of(const document* doc) const
{
    const auto it = std::find(documents_.begin(), documents_.end(), doc);
    return it == documents_.end() ? -1 : static_cast<int>(it - documents_.begin());
}

// Null means either an unknown document or one that has a tab but no page; callers treat both
// alike.
document_widget* document_list_widget::page_of(document* doc) const
{
    const auto it = pages_.find(doc);
    return it == pages_.end() ? nullptr : it->second.page;
}

void document_list_widget::on_document_added(document* doc)
{
    // Under an application that is not a ui_application there are no pages, and the document gets
    // a tab alone.
    auto* ui_app = dynamic_cast<ui_application*>(&app_);
    document_widget* page = ui_app ? ui_app->create_document_widget(*doc) : nullptr;
    const QString title = tab_title(doc->name());

    document_widget_info info;
    info.page = page;
    // The index is looked up at each change instead of captured, because moving or closing tabs
    // shifts it.
    info.name_connection = doc->name_changed.connect([this, doc](const std::wstring& name) {
        const int index = index_of(doc);
        if (index >= 0) {
            tab_bar_->set_tab_text(index, tab_title(name));
        }
    });
    info.modified_connection = doc->modified_changed.connect([this, doc](bool modified) {
        const int index = index_of(doc);
        if (index >= 0) {
            tab_bar_->set_tab_modified(index, modified);
        }
    });
    // Recorded before add_tab, so that an index the tab bar reports while adding already leads to
    // this document.
    documents_.push_back(doc);
    pages_[doc] = std::move(info);
    if (page) {
        // The stack shows its first page at once.
        const bool take_focus = page_stack_->count() == 0 && focus_in_shown_page();
        page_stack_->addWidget(page);
        if (take_focus) {
            page->setFocus(Qt::OtherFocusReason);
        }
    }
    tab_bar_->add_tab(title);
}

void document_list_widget::on_document_removed(document* doc)
{
    const int index = index_of(doc);
    const auto it = pages_.find(doc);
    if (index < 0 || it == pages_.end()) {
        return;
    }
    // Kept in a local because the entry is erased below while the page is still needed. Whether it
    // is shown and holds the focus must be asked before removeWidget, which changes the stack's
    // current page.
    document_widget* page = it->second.page;
    const bool shown = page != nullptr && page == page_stack_->currentWidget();
    const bool take_focus = shown && focus_in_shown_page();
    if (take_focus) {
        // Hiding the page would move its focus on to the next widget of the
        // window (the chat). The stack keeps it until a page takes its place;
        // with none left, for the next page to come.
        page_stack_->setFocus(Qt::OtherFocusReason);
    }
    if (page) {
        page_stack_->removeWidget(page);
    }
    // Until remove_tab returns, the list is one shorter than the tab bar. Closing B at index 1 of
    // A, B, C leaves A, C, and if the bar then reports 1 as current, C's page is shown.
    documents_.erase(documents_.begin() + index);
    pages_.erase(it);
    {
        // The manager chooses the next selection once the document is gone;
        // the tab bar's provisional choice is not sent back to it.
        flag_guard guard(selecting_);
        tab_bar_->remove_tab(index);
    }
    const int current = tab_bar_->current_index();
    if (current >= 0) {
        show_page(page_of(documents_[static_cast<std::size_t>(current)]), take_focus);
    }
    // Last, once the next page has been shown and given the focus. The stack's removeWidget does
    // not delete a page, and deleting null does nothing.
    delete page;
}

// A loadable document is looked through to the one it holds; when it holds none, the cast of null
// fails and the tab is passed over. The title still comes from the outer document.
void document_list_widget::on_cloud_item_changed(const cloud_document_list_item* item)
{
    for (std::size_t i = 0; i < documents_.size(); ++i) {
        document* doc = documents_[i];
        const document* shown = doc;
        if (const auto* loadable = dynamic_cast<const loadable_document*>(doc)) {
            shown = loadable->document();
        }
        const auto* cloud = dynamic_cast<const cloud_document*>(shown);
        if (cloud && cloud->item == item) {
            tab_bar_->set_tab_text(static_cast<int>(i), tab_title(doc->name()));
        }
    }
}

void document_list_widget::on_document_selected()
{
    document* selected = manager_.selected_document();
    if (!selected) {
        return;
    }
    const int index = index_of(selected);
    if (index < 0) {
        return;
    }
    document_widget* page = page_of(selected);
    // Has to be asked before the tab and page change, since focus_in_shown_page looks at whichever
    // page is current at that moment.
    const bool take_focus = page != nullptr && page != page_stack_->currentWidget() && focus_in_shown_page();
    {
        flag_guard guard(selecting_);
        tab_bar_->set_current_index(index);
    }
    show_page(page, take_focus);
}

// The way from the tab bar to the manager. The page is switched first, so if the manager answers
// with after_document_selected, that slot finds the page already current and leaves the focus
// alone.
void document_list_widget::on_current_tab_changed(int index)
{
    if (selecting_ || index < 0 || index >= static_cast<int>(documents_.size())) {
        return;
    }
    document* doc = documents_[static_cast<std::size_t>(index)];
    document_widget* page = page_of(doc);
    show_page(page, page != nullptr && page != page_stack_->currentWidget() && focus_in_shown_page());
    manager_.set_selected_document(doc);
}

void document_list_widget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A focus the window has already given to some widget is respected; with an empty stack the
    // stack itself takes it.
    if (window()->focusWidget() == nullptr) {
        QWidget* shown = page_stack_->currentWidget();
        (shown != nullptr ? shown : page_stack_)->setFocus(Qt::OtherFocusReason);
    }
}

void document_list_widget::on_tab_activated(int index)
{
    if (index < 0 || index >= static_cast<int>(documents_.size())) {
        return;
    }
    document_widget* page = page_of(documents_[static_cast<std::size_t>(index)]);
    // Covers a click on the tab that is already current, which changes no page but still brings
    // the keys to it. A page not on show is left alone.
    if (page != nullptr && page == page_stack_->currentWidget()) {
        page->setFocus(Qt::MouseFocusReason);
    }
}

void document_list_widget::focus_selected_page()
{
    document* selected = manager_.selected_document();
    document_widget* page = selected != nullptr ? page_of(selected) : nullptr;
    // A selected document whose page is not the one shown gets no focus, so the keys never go to a
    // hidden page.
    if (page != nullptr && page == page_stack_->currentWidget()) {
        page->setFocus(Qt::OtherFocusReason);
    }
}

bool document_list_widget::focus_in_shown_page() const
{
    const QWidget* shown = page_stack_->currentWidget();
    // With no page left the stack stands in for one, matching on_document_removed, which parks the
    // focus there for the next page to pick up.
    return focus_within_or_nowhere(shown != nullptr ? shown : page_stack_);
}

void document_list_widget::show_page(document_widget* page, bool take_focus)
{
    if (page == nullptr) {
        return;
    }
    // Shown before it is focused, because Qt does not hand the focus to a widget that is still
    // hidden.
    page_stack_->setCurrentWidget(page);
    if (take_focus) {
        page->setFocus(Qt::OtherFocusReason);
    }
}

void document_list_widget::on_tab_moved(int from, int to)
{
    const int count = static_cast<int>(documents_.size());
    if (from < 0 || from >= count || to < 0 || to >= count) {
        return;
    }
    document* moved = documents_[static_cast<std::size_t>(from)];
    documents_.erase(documents_.begin() + from);
    // The target counts positions after the removal, so it needs no correction. Moving 0 to 2 in
    // A, B, C, D first leaves B, C, D and then gives B, C, A, D; a move to the last index inserts
    // at the end.
    documents_.insert(documents_.begin() + to, moved);
}

} // namespace penwise::ui
