#pragma once

#include "penwise/core/application_config.hpp"
#include "penwise/ui/ui_app_settings.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QPointer>

#include <filesystem>
#include <memory>
#include <vector>

namespace penwise {
class multi_document_manager;
}

namespace penwise::ui {
class cloud_document_actions;
class document_edit_actions;
class qt_document_manager_ui;
class text_actions_actions;
class selected_ai_chat;
}

namespace penwise::ui::desktop {

class main_window;

/// The configuration of the desktop program, as the command line gives it.
class desktop_application_config : public application_config {};

/// The UI settings of the desktop program.
class desktop_app_settings : public ui_app_settings {};

/// The desktop program's application object: names, icon theme and window icon,
/// the configuration and UI settings, the multi-document manager with its
/// document factories, and the main window of the session.
class desktop_application : public ui_application {
public:
    /// Application name of a normal run: names its settings file and data folder.
    static constexpr const char* application_name = "quorvel-desktop";
    /// Application name of a `--fake-cloud` run, so that a demo keeps its settings,
    /// caches and local documents apart from the real account's.
    static constexpr const char* fake_cloud_application_name = "quorvel-desktop-fake-cloud";

    desktop_application(int& argc, char** argv);
    /// Deletes the main window first.
    ~desktop_application() override;

    /// Takes the configuration; a fake-cloud one switches to the fake run's
    /// application name. Call it before the event loop runs, so before any setting is read.
    void set_config(const desktop_application_config& config);
    application_config& config() override;
    desktop_app_settings& sett() override;

    void start() override;
    /// Opens the first untitled document and shows a new main window.
    void complete_start() override;
    /// Deletes the main window before anything else of the session.
    void clear_session() override;
    std::unique_ptr<document_manager> create_document_manager() override;
    /// The three built-in text actions.
    std::vector<text_action_info> default_action_infos() override;
    text_actions_actions* text_action_commands() const override { return text_action_commands_.get(); }
    /// The account views, made without parent and shown at once; each ends
    /// through its `delete_later`, or with the application object.
    penwise::acc::loading_dialog* create_loading_dialog() override;
    penwise::acc::login_dialog* create_login_dialog() override;
    penwise::acc::email_verification_dialog* create_email_verification_dialog() override;
    penwise::acc::logout_dialog* create_logout_dialog() override;

    /// The session's document manager; null outside a session.
    [[nodiscard]] multi_document_manager* multi_doc_manager() const;
    [[nodiscard]] main_window* window() const { return main_window_.get(); }
    /// The chat of the selected document; null outside a session.
    [[nodiscard]] selected_ai_chat* selected_chat() const { return selected_chat_.get(); }

    /// The page of an open document: the loading page for a loadable document,
    /// the editor page for a text document with an assistant.
    document_widget* create_document_widget(document& doc) override;
    [[nodiscard]] cloud_document_list_model* cloud_documents_model() const override { return list_model_.get(); }
    /// The selected document's page in the main window takes the keyboard
    /// focus: after File › New, Open and Open Recent, and a double click on a
    /// Documents row.
    void focus_selected_document() override;
    /// The session's edit actions and cloud document actions; null outside a session.
    [[nodiscard]] document_edit_actions* edit_actions() const { return edit_actions_.get(); }
    [[nodiscard]] cloud_document_actions* cloud_doc_actions() const { return cloud_actions_.get(); }

    void new_document();
    /// Lets the user pick a file in a modal dialog that the main window keeps
    /// (`open_file_dialog`), then opens it.
    void open();
    /// Opens a local file, or selects it when it is open already; its page
    /// takes the keys.
    void open_file(const std::filesystem::path& path);
    /// Keeps, writes and applies the settings.
    void save_and_apply_settings(const desktop_app_settings& settings);

protected:
    std::unique_ptr<document_manager_ui> create_document_manager_ui(QWidget* parent) override;

private:
    /// Closes the document dialogs and destroys the session's views, window first.
    void clear_views();

    desktop_app_settings settings_;
    desktop_application_config config_;
    qt_document_manager_ui* document_ui_ = nullptr; ///< owned by the base, during a session
    std::unique_ptr<cloud_document_list_model> list_model_;
    std::unique_ptr<cloud_document_actions> cloud_actions_;
    std::unique_ptr<document_edit_actions> edit_actions_;
    /// Made after the document manager, gone after the main window and before
    /// the session's core objects.
    std::unique_ptr<text_actions_actions> text_action_commands_;
    std::unique_ptr<selected_ai_chat> selected_chat_;
    std::unique_ptr<main_window> main_window_;
    /// Windows of the account dialogs made so far; those still open when the
    /// program ends take their dialogs with them.
    std::vector<QPointer<QWidget>> account_windows_;

    template <class Dialog>
    Dialog* show_account_dialog();
};

} // namespace penwise::ui::desktop
