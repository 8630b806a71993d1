#pragma once

#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/held_input.hpp"

#include <boost/signals2/connection.hpp>

#include <QEvent>
#include <QString>

#include <cstddef>
#include <string>

class QVBoxLayout;

namespace penwise {
class loadable_document;
}

namespace penwise::ui {

class ui_application;

/// The page of a document that is still loading: a spinner page while it loads,
/// then the page the application makes for the loaded document, or an error
/// page when the load fails. While the document loads (a large text until the
/// editor holds all of it) the widget takes the keyboard focus and holds what
/// is typed into it, key presses and input-method commits (shown where its
/// window's focus is nowhere, it takes it); the loaded page
/// gets them, in order, before any later key, and becomes the focus proxy. It
/// takes the focus on the next turn when it is shown and the focus was here or
/// nowhere. A failed load drops what was held. The tab of a
/// large text, going, has the memory the allocator then holds free given back
/// to the system, on a later turn, once the document has gone too, by the
/// thread that frees large texts (`give_back_free_memory`).
class loadable_document_widget : public document_widget {
public:
    loadable_document_widget(ui_application& app, loadable_document& doc, QWidget* parent);
    ~loadable_document_widget() override;

    /// The page shown now: loading page, error page or the loaded document's page.
    [[nodiscard]] QWidget* content_widget() const { return content_; }

    /// Key presses and input-method commits held for the loaded page.
    [[nodiscard]] std::size_t held_input() const { return held_.size(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void set_content_widget(QWidget* widget);
    void on_loaded(document* loaded);
    void on_load_error(const std::wstring& message);
    /// Shows the loaded document's page, focused on the next turn.
    void show_page(QWidget* page);
    /// Shows the share of the whole load done on the loading page, if it is shown.
    void show_progress(double share);
    /// Shows the document's name now on the loading page, if it is shown.
    void show_name();
    /// Holds a key press or commit typed while loading; after the load passes
    /// one that still comes here to the page. False: not taken.
    bool take_input(QEvent* event);
    /// Gives the held input to `page`'s editor, in order.
    void deliver_held(QWidget* page);
    /// Stops holding: no more focus or input of its own.
    void stop_holding();

    ui_application& app_;
    loadable_document& document_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    /// The loaded document's page while its editor still takes in the text.
    QWidget* pending_ = nullptr;
    /// A large text was read or shown here.
    bool large_ = false;
    /// Typed while loading, for the loaded page.
    ui::held_input held_;
    bool holding_ = true;
    /// Input is on its way to the page: if it comes back up unused, it goes on to the parents.
    bool passing_ = false;
    boost::signals2::scoped_connection loaded_connection_;
    boost::signals2::scoped_connection error_connection_;
    boost::signals2::scoped_connection progress_connection_;
    boost::signals2::scoped_connection name_connection_;
    boost::signals2::scoped_connection cloud_item_connection_;
    boost::signals2::scoped_connection fill_progress_connection_;
    boost::signals2::scoped_connection fill_failed_connection_;
};

class name_elided_label;

/// Spinner and "Loading document <name>...", with the share of the whole load
/// done once known: "Loading document <name>... 40%". On a page narrower
/// than that line the name is elided in the middle and the words and the share
/// stay whole: on one line while that leaves the name some room, else with the
/// words on a line of their own above the name.
class loadable_document_widget_placeholder : public QWidget {
public:
    loadable_document_widget_placeholder(const std::wstring& name, QWidget* parent);
    ~loadable_document_widget_placeholder() override;

    /// Shows the share done (0 to 1) after the name; a share below one shown already changes nothing.
    void set_progress(double share);
    void set_name(const std::wstring& name);
    /// The label's lines as painted at its width now, joined by '\n'.
    [[nodiscard]] QString shown_text() const;

private:
    name_elided_label* label_ = nullptr;
    int percent_ = -1; ///< the share shown, in percent
};

/// Critical icon, "Failed to load document" and the message, selectable.
class loadable_document_widget_error : public QWidget {
public:
    loadable_document_widget_error(const std::wstring& message, QWidget* parent);
    ~loadable_document_widget_error() override;
};

} // namespace penwise::ui
