#pragma once

#include "penwise/app/application.hpp"
#include "penwise/ui/qt_settings_storage.hpp"

#include <boost/signals2/connection.hpp>

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QSettings;

namespace penwise {
class document;
class document_manager_ui;
class secret_storage;
} // namespace penwise

namespace penwise::ui {

class cloud_document_list_model;
class document_widget;
class font_model;
class text_actions_actions;
class qt_settings_storage;
class ui_app_settings;

/// The process's QApplication and the Qt side of the application: it gives the
/// core its Qt back ends, waits until the per-user settings are readable, chooses
/// the cloud client and the secret store, shows the account manager's messages,
/// and owns the session's shared view objects. Carrier of every
/// function posted to the event queue. The desktop application completes it.
class ui_application : public application, public QApplication {
public:
    /// Checks of the settings' readiness, 10 ms apart, before giving up.
    static constexpr int settings_check_interval_ms = 10;
    static constexpr int settings_check_limit = 500;

    ui_application(int& argc, char** argv);
    /// Destroys the session's view objects, the cloud client and the settings
    /// store, then the QApplication, then the core session.
    ~ui_application() override;

    /// Runs a copy of `function` on a later turn of the event loop, in posting
    /// order with other posted events. Events still pending when the application
    /// object is destroyed are discarded unrun.
    void post(const std::function<void()>& function);

    bool event(QEvent* event) override;
    /// Delivers every event of the process. An exception that leaves a handler
    /// (an action, a slot, a widget's event handler) is reported as by
    /// `report_exception` and the loop carries on; the event counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override;

    /// Calls `function`; an exception it throws is reported and does not reach the event loop.
    static void run_guarded(const std::function<void()>& function);
    /// Logs an exception that reached the event loop at error level and tells
    /// the user in the theme's critical box, with its reason as
    /// `failure_reason` words it; one box at a time, later ones are only logged.
    static void report_exception(const std::exception_ptr& failure);

    // account manager
    net::cloud_client& cloud_client() override;
    /// The settings store with its Qt type; opened by the first readiness check,
    /// and never when a settings file is not a regular file. Once it is ready, the
    /// first failure to write it is shown in an error box.
    qt_settings_storage& sett_storage() override;
    // The account dialogs (create_login_dialog and the rest) come from the
    // concrete application, which links the account views.
    /// Non-blocking error box of the active theme over the main widget (none before it exists).
    void display_error(const std::wstring& title, const std::wstring& text) override;
    void display_info(const std::wstring& title, const std::wstring& text) override;
    void clear_session() override;
    /// In memory for every fake-cloud run, so that it never touches a real stored key;
    /// the desktop's Secret Service otherwise. Exists from `start` on.
    secret_storage& secret_store() override;

    // application
    void complete_start() override;
    std::vector<text_action_info> default_action_infos() override;
    /// Chooses the cloud client and the secret store, then starts the account manager.
    void start() override;
    [[nodiscard]] std::filesystem::path documents_storage_path() const override;

    /// The UI settings (editor font).
    virtual ui_app_settings& sett() = 0;

    /// Gives the editor font model the font of `sett`.
    void apply_settings();
    /// The QSettings inside the settings store, for the main window's own keys.
    QSettings& qt_settings();
    /// Parent of the message boxes; set by the main window, forgotten at sign-out.
    void set_main_widget(QWidget* widget);
    [[nodiscard]] QWidget* main_widget() const { return main_widget_; }
    [[nodiscard]] const QIcon& app_icon() const { return app_icon_; }
    /// The editor font in effect; null outside a session.
    [[nodiscard]] font_model* editor_font() const { return font_model_.get(); }
    /// The session's text-action commands, kept by the concrete application;
    /// null outside a session and here.
    [[nodiscard]] virtual text_actions_actions* text_action_commands() const { return nullptr; }

    /// A new page for an open document, without parent and owned by the caller;
    /// null when the document has no page. The base makes none.
    virtual document_widget* create_document_widget(document& doc);
    /// The session's cloud document list model; null outside a session and in the base.
    [[nodiscard]] virtual cloud_document_list_model* cloud_documents_model() const { return nullptr; }
    /// The user opened the selected document: its page takes the keyboard
    /// focus, wherever it was. The base shows no pages.
    virtual void focus_selected_document() {}

private:
    void check_settings_ready(int attempt);
    /// Tells that the settings in `file_name` cannot be read, and ends the program once the box is closed.
    void give_up_on_settings(const QString& file_name, QSettings::Status status);

    std::unique_ptr<qt_settings_storage> settings_storage_;
    std::unique_ptr<net::cloud_client> cloud_client_;
    std::unique_ptr<secret_storage> secret_storage_;
    boost::signals2::scoped_connection document_list_error_connection_;
    std::unique_ptr<font_model> font_model_;
    QIcon app_icon_;
    std::unique_ptr<document_manager_ui> document_manager_ui_;
    QPointer<QWidget> main_widget_;

protected:
    /// The dialogs of the document manager, made when the session's work starts,
    /// before the document manager, with the main widget of that moment (none).
    /// The base makes none: an application that starts a session overrides it.
    virtual std::unique_ptr<document_manager_ui> create_document_manager_ui(QWidget* parent);
    /// The dialogs of the document manager; exists during a session.
    [[nodiscard]] document_manager_ui& doc_manager_ui();
};

} // namespace penwise::ui
