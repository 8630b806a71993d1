#pragma once

#include "penwise/ui/document_widget.hpp"

#include <boost/signals2/connection.hpp>

#include <QString>

#include <string>

class QVBoxLayout;

namespace penwise {
class loadable_document;
}

namespace penwise::ui {

class ui_application;

/// The page of a document that is still loading: a spinner page while it loads,
/// then the page the application makes for the loaded document (which takes the
/// focus on the next turn), or an error page when the load fails. The tab of a
/// large text, going, has the memory the allocator then holds free given back
/// to the system, on a later turn, once the document has gone too, by the
/// thread that frees large texts (`give_back_free_memory`).
class loadable_document_widget : public document_widget {
public:
    loadable_document_widget(ui_application& app, loadable_document& doc, QWidget* parent);
    ~loadable_document_widget() override;

    /// The page shown now: loading page, error page or the loaded document's page.
    [[nodiscard]] QWidget* content_widget() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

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

    ui_application& app_;
    loadable_document& document_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    /// The loaded document's page while its editor still takes in the text.
    QWidget* pending_ = nullptr;
    /// A large text was read or shown here.
    bool large_ = false;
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
